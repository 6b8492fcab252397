#include "platform/sim/processes/sim_children.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "platform/paths.h"
#include "platform/posix/children.h"
#include "platform/sim/machine/process_liveness.h"
#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/processes/sim_python.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/files/sim_files.h"
#include "platform/sim/live_player/sim_live_player_host.h"
#include "platform/sim/live_player/sim_webview2_installer.h"
#include "platform/sim/processes/sim_images.h"
#include "platform/sim/presentmon/sim_presentmon.h"
#include "platform/sim/presentmon/sim_presentmon_console.h"

namespace kova::platform::sim {
namespace {

std::optional<std::string> read_whole(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file when it is an image of the machine; a real program (the executable itself,
// hundreds of megabytes in a sanitized build) is told apart by its first bytes alone.
std::optional<std::string> read_sim_image_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(kSimImageHeadSize, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (!begins_sim_image(head)) return std::nullopt;
  std::ostringstream out;
  out << head;
  out << in.rdbuf();
  return out.str();
}

// A started program of the machine. Under virtual time a look at a child that still
// runs lets real time pass too, so the child gets as far as the watcher's clock says;
// a program the machine plays reports its whole 32-bit exit code through a file.
class SimStartedChild final : public StartedChild {
 public:
  SimStartedChild(std::unique_ptr<StartedChild> real, std::uint32_t machine_pid, bool virtual_time,
                  std::string exit_code_file)
      : real_(std::move(real)),
        machine_pid_(machine_pid),
        virtual_time_(virtual_time),
        exit_code_file_(std::move(exit_code_file)) {}
  ~SimStartedChild() override {
    if (!exit_code_file_.empty()) std::remove(exit_code_file_.c_str());
  }
  std::uint32_t pid() const override { return machine_pid_ ? machine_pid_ : real_->pid(); }
  SysResult<void> terminate(std::uint32_t exit_code) override {
    terminated_ = true;
    return real_->terminate(exit_code);
  }
  SysResult<void> wait(std::chrono::milliseconds limit) override { return real_->wait(limit); }
  SysResult<std::optional<std::uint32_t>> exit_code() override {
    auto code = real_->exit_code();
    // Up to 100 ms of real time for each look, less when the child ends sooner: a
    // watcher that polls every 100 ms of its clock never runs ahead of the child, so a
    // sanitized child on a loaded machine still meets the watcher's deadline.
    // A child that has said it stalls for good gets no real time: none would help it.
    const bool paced = virtual_time_ && !(code && !*code && reported_exit() == kSimHungMark);
    for (int waited_ms = 0; code && !*code && paced && waited_ms < 100; waited_ms += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      code = real_->exit_code();
    }
    if (!code || !*code || terminated_ || exit_code_file_.empty()) return code;
    const std::string reported = reported_exit();
    if (!reported.empty() && std::isdigit(static_cast<unsigned char>(reported.front())))
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::strtoul(reported.c_str(), nullptr, 10)));
    return code;
  }
  SysResult<std::string> read_stderr_to_end() override { return real_->read_stderr_to_end(); }
  SysResult<ChildUsage> usage() override { return real_->usage(); }
  std::unique_ptr<ChildStream> take_stdin() override { return real_->take_stdin(); }
  std::unique_ptr<ChildStream> take_stdout() override { return real_->take_stdout(); }
  std::unique_ptr<ChildStream> take_stderr() override { return real_->take_stderr(); }

 private:
  std::string reported_exit() const {
    if (exit_code_file_.empty()) return "";
    return read_whole(exit_code_file_).value_or("");
  }

  std::unique_ptr<StartedChild> real_;
  std::uint32_t machine_pid_;
  bool virtual_time_;
  std::string exit_code_file_;
  bool terminated_ = false;
};

std::atomic<std::uint64_t> next_exit_code_file{0};

// The programs the machine plays: the name an image gives in its "program" resource,
// the host binary beside this one that plays it, and the variable that may name that
// binary elsewhere.
struct PlayedProgram {
  const char* program;
  const char* binary;
  const char* binary_variable;
};
constexpr PlayedProgram kPlayedPrograms[] = {
    {kPresentMonConsoleProgram, kSimPresentMonConsoleBinary, kSimPresentMonConsoleVariable},
    {kLivePlayerHostProgram, kSimLivePlayerHostBinary, nullptr},
    {kWebView2InstallerProgram, kSimWebView2InstallerBinary, nullptr},
};

const PlayedProgram* played_program(const json::Value* program) {
  if (!program || !program->as_string()) return nullptr;
  for (const PlayedProgram& played : kPlayedPrograms)
    if (*program->as_string() == played.program) return &played;
  return nullptr;
}

}  // namespace

// The resources of the machine image at `program`; nullopt for any other file.
std::optional<json::Value> SimChildPrograms::image_resources(const std::string& program) const {
  const auto host = host_path_of(root_, program);
  if (!host) return std::nullopt;
  const auto bytes = read_sim_image_file(*host);
  if (!bytes) return std::nullopt;
  auto image = read_sim_image(*bytes);
  if (!image) return std::nullopt;
  return std::move(image->resources);
}

// A program a vendor installed on the machine runs as the host program that plays
// it; any other file is started as it is.
SysResult<ChildRequest> SimChildPrograms::program_of(const ChildRequest& request, const json::Value& resources) {
  const PlayedProgram* program = played_program(resources.find("program"));
  if (!program) return sys_fail(win32::kBadExeFormat);
  ChildRequest played = request;
  const char* given = program->binary_variable ? std::getenv(program->binary_variable) : nullptr;
  if (given && *given) {
    played.program = given;
  } else {
    auto own = real_.current_executable();
    if (!own) return std::unexpected(own.error());
    // The host's own path of the program beside this one.
    played.program = std::filesystem::path(*own).replace_filename(program->binary).string();
  }
  played.env.emplace_back(kSimImagePathVariable, request.program);
  // The folder may not be there yet on a machine where nothing has used a pipe.
  std::error_code ignored;
  std::filesystem::create_directories(root_ + "/run", ignored);
  played.env.emplace_back(kSimExitCodeFileVariable, root_ + "/run/exit-code-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(next_exit_code_file++));
  return played;
}

ChildRequest SimChildPrograms::on_machine(const ChildRequest& request) {
  ChildRequest on_machine = request;
  on_machine.env.emplace_back(kSimRootVariable, root_);
  on_machine.env.emplace_back(kSimParentVariable, std::to_string(starter_pid_()));
  if (virtual_time_) on_machine.env.emplace_back(kSimClockVariable, kSimVirtualClock);
  return on_machine;
}

std::string SimChildPrograms::machine_image() const {
  if (!machine_) return {};
  return machine_->program_image();
}

SysResult<ChildRequest> SimChildPrograms::on_host(const ChildRequest& request) {
  const std::string image = machine_image();
  if (image.empty() || !text::equal_ignoring_ascii_case(request.program, image)) return request;
  auto own = host_executable();
  if (!own) return std::unexpected(own.error());
  ChildRequest host = request;
  host.program = *own;
  return host;
}

SysResult<ChildOutcome> SimChildPrograms::run(const ChildRequest& request) {
  auto host = on_host(request);
  if (!host) return std::unexpected(host.error());
  return real_.run(on_machine(*host));
}

std::uint32_t SimChildPrograms::parent_process_id() {
  if (machine_parent_) return machine_parent_;
  return machine_pid_of_host_(real_.parent_process_id()).value_or(0);
}

// The started program is a real process that joins the machine under the id the
// machine gave it here, as CreateProcess hands back the id the new process has.
SysResult<std::unique_ptr<StartedChild>> SimChildPrograms::start(const ChildRequest& request,
                                                                 std::uint32_t creation_flags) {
  auto on_host_request = on_host(request);
  if (!on_host_request) return std::unexpected(on_host_request.error());
  ChildRequest program = std::move(*on_host_request);
  if (const auto resources = image_resources(program.program)) {
    const json::Value* kind = resources->find("program");
    if (kind && kind->as_string() && *kind->as_string() == kSimPythonProgram)
      return start_python(request, *resources, creation_flags);
    auto played = program_of(request, *resources);
    if (!played) return std::unexpected(played.error());
    program = std::move(*played);
  }
  std::string exit_code_file;
  for (const auto& [name, value] : program.env)
    if (name == kSimExitCodeFileVariable) exit_code_file = value;
  ChildRequest started_request = on_machine(program);
  if (request.unelevated) started_request.env.emplace_back(kSimUnelevatedVariable, "1");
  // The working folder is a folder of the machine, which lives under its root.
  if (!started_request.working_folder.empty()) {
    auto folder = host_path_of(root_, started_request.working_folder);
    if (!folder) return std::unexpected(folder.error());
    started_request.working_folder = *folder;
  }
  const std::uint32_t machine_pid = reserve_pid_ ? reserve_pid_() : 0;
  if (machine_pid) started_request.env.emplace_back(kSimPidVariable, std::to_string(machine_pid));
  auto started = real_.start(started_request, creation_flags);
  if (!started) return std::unexpected(started.error());
  return std::unique_ptr<StartedChild>(std::make_unique<SimStartedChild>(std::move(*started), machine_pid,
                                                                         virtual_time_, std::move(exit_code_file)));
}

// The host interpreter cannot join the machine by itself: its entry is made here,
// under the id reserved for it, and stays while the host process holds the entry's
// liveness byte, which it takes over from the starter at its start and drops when it
// ends however it ends.
SysResult<std::unique_ptr<StartedChild>> SimChildPrograms::start_python(const ChildRequest& request,
                                                                        const json::Value& resources,
                                                                        std::uint32_t creation_flags) {
  auto played = played_python_request(root_, resources, request, creation_flags);
  if (!played) return std::unexpected(played.error());
  const ChildRequest host_request = on_machine(*played);
  const std::uint32_t machine_pid = machine_ ? machine_->reserve_process_id() : 0;
  std::unique_ptr<ProcessLiveness> liveness;
  if (machine_pid) {
    auto opened = ProcessLiveness::open(root_ + "/" + kSimLivenessFile);
    if (!opened || !(*opened)->hold(machine_pid)) return sys_fail(win32::kAccessDenied);
    liveness = std::move(*opened);
  }
  const int kept[] = {liveness ? liveness->descriptor() : -1};
  auto started = posix::start_host_child(host_request, liveness ? std::span<const int>(kept) : std::span<const int>());
  // The child holds the byte now; this description goes with the object.
  liveness.reset();
  if (!started) return std::unexpected(started.error());
  if (machine_pid) {
    const std::uint32_t parent = starter_pid_();
    const std::uint32_t host_pid = (*started)->pid();
    std::string exe_name = request.program.substr(request.program.find_last_of("\\/") + 1);
    const std::uint64_t now = machine_->clock().precise_filetime();
    machine_->mutate(MachineArea::processes, [&](MachineState& s) {
      SimProcess entry{.pid = machine_pid,
                       .parent_pid = parent,
                       .exe_name = exe_name,
                       .image_path = request.program,
                       .host_process = true,
                       .host_pid = host_pid};
      for (const auto& p : s.processes)
        if (p.pid == parent) {
          entry.session_id = p.session_id;
          entry.elevated = p.elevated && !request.unelevated;
        }
      (void)add_process(s, std::move(entry), now);
      std::erase(s.starting_pids, machine_pid);
    });
  }
  return std::unique_ptr<StartedChild>(
      std::make_unique<SimStartedChild>(std::move(*started), machine_pid, virtual_time_, std::string()));
}

// GetModuleFileNameW: the path the machine lists this program's process under
// ("C:\Program Files\Kova\kova.exe"), whatever the host file behind it is called, so
// the program knows its own process by name; the host's path when the machine has none.
SysResult<std::string> SimChildPrograms::current_executable() {
  if (std::string image = machine_image(); !image.empty()) return image;
  return host_executable();
}

SysResult<std::string> SimChildPrograms::host_executable() {
  if (!executable_.empty()) return executable_;
  return real_.current_executable();
}

}  // namespace kova::platform::sim
