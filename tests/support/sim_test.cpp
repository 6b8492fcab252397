#include "support/sim_test.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/files/sim_files.h"
#include "platform/sim/machine/sim_control.h"

namespace kova::testing {

std::string make_scratch_folder(const std::string& hint) {
  const char* base = std::getenv("KOVA_TEST_SCRATCH");
  std::string root = base && *base ? base : (std::filesystem::current_path() / "test-scratch").string();
  std::filesystem::create_directories(root);
  std::string pattern = root + "/" + hint + "-XXXXXX";
  for (char& c : pattern)
    if (c == '/' && &c > pattern.data() + root.size()) c = '_';
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  return pattern;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

std::string fixture_file(const std::string& relative) {
  return (std::filesystem::path(__FILE__).parent_path() / "../fixtures" / relative).string();
}

namespace {

// The root of the machine the running test set up: a test reads and leaves the
// machine's files by the names the program was given for them ("C:\Users\...") as
// well as by their host names.
std::string& current_machine_root() {
  static std::string root;
  return root;
}

std::string on_host(const std::string& path) {
  const bool machine_form = path.starts_with("\\\\") || (path.size() >= 2 && path[1] == ':');
  if (!machine_form || current_machine_root().empty()) return path;
  return platform::sim::host_path_of(current_machine_root(), path).value_or(path);
}

}  // namespace

std::string host_file_under(const std::string& root, const std::string& machine_path) {
  return platform::sim::host_path_of(root, machine_path).value_or("");
}

std::set<std::string> host_names_starting(const std::string& root, const std::string& machine_folder,
                                          std::string_view prefix) {
  std::set<std::string> out;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(host_file_under(root, machine_folder), ignored)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) out.insert(std::move(name));
  }
  return out;
}

std::string read_host_file(const std::string& machine_or_host_path) {
  const std::string path = on_host(machine_or_host_path);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_host_file(const std::string& machine_or_host_path, const std::string& content) {
  const std::string path = on_host(machine_or_host_path);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool host_file_exists(const std::string& path) { return std::filesystem::exists(on_host(path)); }

void make_host_symlink(const std::string& target, const std::string& machine_or_host_link) {
  const std::string link = on_host(machine_or_host_link);
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  std::filesystem::create_symlink(target, link);
}

platform::sim::MachineState read_machine(const std::string& root) {
  auto host = platform::sim::SimHost::open({.root = root});
  if (!host) {
    ADD_FAILURE() << host.error().message;
    return {};
  }
  return (*host)->machine().state();
}

void SimTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  root_ = make_scratch_folder(std::string(info->test_suite_name()) + "." + info->name());
  current_machine_root() = root_;
  restart();
}

void SimTest::restart() {
  host_.reset();
  platform::sim::SimHostOptions options;
  options.root = root_;
  options.clock = &clock_;
  // A child of "the executable" on the test's machine is the built kova.
  options.executable = KOVA_EXECUTABLE;
  auto host = platform::sim::SimHost::open(std::move(options));
  ASSERT_TRUE(host) << host.error().message;
  host_ = std::move(*host);
  // The test is the program running on the machine, started before the test acts.
  (void)host_->machine().self_pid();
}

void SimTest::control_machine(std::string_view request) {
  platform::sim::SimControl control(machine(), &faults());
  control.attach_drive(root_);
  const std::string answer = control.handle(request);
  EXPECT_FALSE(platform::sim::is_control_error(answer)) << request << " -> " << answer;
}

void SimTest::TearDown() {
  host_.reset();
  current_machine_root().clear();
  if (!HasFailure()) remove_tree(root_);
}

}  // namespace kova::testing
