/*
 * Installs a Python interpreter on the simulated drive and later turns a start of it into a
 * request for the host's Python. The installing function writes a small resources object into an
 * image file; the playing function gets such resources back and uses their "run_instead" entry.
 * Both map machine paths to host paths under the same drive root.
 */
#include "platform/sim/processes/sim_python.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/posix/files.h"
#include "platform/sim/files/sim_files.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {
namespace {

using json::Value;

// "C:\..." and the like: an argument that names a file of the machine. Options and
// plain words stay as they are.
bool machine_path_argument(const std::string& arg) {
  // The length test guards the indexing after it. "C:\a.py" and "d:/x" match, while "C:" and
  // "C:a.py" do not. The cast matters because isalpha is undefined for negative char values.
  return arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
         (arg[2] == '\\' || arg[2] == '/');
}

}  // namespace

Result<Value> apply_python_interpreter_request(const std::string& drive_root, const Value& request) {
  if (drive_root.empty()) return fail("interpreters are installed where the machine's drive is at hand");
  const Value* path = request.find("path");
  if (!path || !path->as_string()) return fail("missing \"path\"");
  const Value* run_instead = request.find("run_instead");
  if (run_instead && !run_instead->as_string()) return fail("\"run_instead\" must be a host path");
  auto host = host_path_of(drive_root, *path->as_string());
  if (!host) return fail("path: " + os_error_text(host.error()));
  Value resources = Value::object({{"program", kSimPythonProgram}});
  // This is already a host path, so it is stored as given and not mapped under the drive root.
  if (run_instead) resources.push("run_instead", *run_instead);
  std::error_code ec;
  // `ec` keeps a failure from throwing; a directory that is still missing shows up as an error of
  // the write below.
  std::filesystem::create_directories(std::filesystem::path(*host).parent_path(), ec);
  const std::string image = write_sim_image(resources, std::nullopt);
  posix::PosixFileSystem host_files;
  if (auto written = host_files.write_whole(*host, image); !written)
    return fail("the interpreter cannot be placed: " + os_error_text(written.error()));
  return Value::object({{"path", *path}, {"run_instead", run_instead ? *run_instead : Value()}});
}

SysResult<ChildRequest> played_python_request(const std::string& drive_root, const Value& resources,
                                              const ChildRequest& request, std::uint32_t creation_flags) {
  ChildRequest played = request;
  const char* given = std::getenv(kSimPythonVariable);
  // A variable that is set but empty counts as unset.
  played.program = given && *given ? given : "/usr/bin/python3";
  const Value* run_instead = resources.find("run_instead");
  bool script_seen = false;
  for (auto& arg : played.args) {
    // The first argument that is no option is the script; the rest are its own.
    const bool script = !script_seen && !arg.starts_with("-");
    script_seen = script_seen || script;
    // With "run_instead" H, the arguments -u, C:\a.py, D:\in become -u, H and the host path of
    // D:\in. The replacement skips the mapping below, being a host path already.
    if (script && run_instead && run_instead->as_string()) {
      arg = *run_instead->as_string();
      continue;
    }
    if (!machine_path_argument(arg)) continue;
    auto host = host_path_of(drive_root, arg);
    // One argument that cannot be mapped refuses the whole start.
    if (!host) return std::unexpected(host.error());
    arg = *host;
  }
  char flags[16];
  // "0x", eight digits and the terminator take 11 of the 16 bytes; flags of 16 read "0x00000010".
  std::snprintf(flags, sizeof flags, "0x%08X", creation_flags);
  played.env.emplace_back(kSimCreationFlagsVariable, flags);
  return played;
}

}  // namespace kova::platform::sim
