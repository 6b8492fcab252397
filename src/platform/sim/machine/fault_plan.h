#pragma once
// Faults the tests arm on the simulated machine: the next call of an operation fails
// with a code, a write moves fewer bytes, a read comes back altered, or the process
// dies between two steps (as a power cut or a kill would end it).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform::sim {

// Exit code of a process that died at an armed crash point.
inline constexpr int kCrashExitCode = 86;

class FaultPlan {
 public:
  // The call of `operation` after `skip` successful ones fails with `code`.
  void fail_next(const std::string& operation, std::uint32_t code, int skip = 0);
  // The next WriteFile moves at most `bytes` bytes.
  void short_write_next(std::size_t bytes);
  // The next read of a file returns what `alter` makes of its content.
  void alter_next_read(std::function<std::string(std::string)> alter);
  // The next ReadFile on an open handle returns what `alter` makes of the bytes it
  // read (cut to the caller's buffer); with `file_name`, the next one on a handle of a
  // file of that name (case-blind), as another program that changed that file alone.
  void alter_next_handle_read(std::function<std::string(std::string)> alter, std::string file_name = {});
  // The process ends with kCrashExitCode when `operation` is about to run (after
  // `skip` calls that pass).
  void crash_at(const std::string& operation, int skip = 0);
  // The call of `operation` after `skip` that pass does not return: a failure escapes
  // from it (std::runtime_error) and unwinds the calling thread's work, as a fault in
  // code loaded into the process would.
  void throw_at(const std::string& operation, int skip = 0);
  // Another program acts just before the call of `operation` after `skip` that pass
  // (it turns a folder into a junction, say), on the calling thread and once. The
  // action may arm more of the plan.
  void act_before(const std::string& operation, std::function<void()> action, int skip = 0);
  void clear();

  // Reads faults from text such as "MoveFileExW=5,WriteFile=112@1,crash:ReadFile,throw:Op"
  // (the form the KOVA_SIM_FAULTS variable carries to child processes). Some operations
  // also take a qualified name that reaches one of their targets alone, such as
  // "CreateProcessW:powercfg.exe" (the runs of that program; file name in lower case).
  void arm_from_text(const std::string& spec);

  // Called by the simulated areas at each operation: the code to fail with, if armed.
  // May not return when a crash point or an escaping failure is armed for the operation.
  std::optional<std::uint32_t> check(const std::string& operation);
  std::optional<std::size_t> take_short_write();
  std::optional<std::function<std::string(std::string)>> take_read_alteration();
  // `file_name`: the name of the file the handle reads (empty when unknown).
  std::optional<std::function<std::string(std::string)>> take_handle_read_alteration(std::string_view file_name);

 private:
  struct Armed {
    std::uint32_t code;
    int skip;
  };
  std::mutex mutex_;
  std::map<std::string, std::vector<Armed>> failures_;
  std::map<std::string, int> crashes_;
  std::map<std::string, int> throws_;
  struct Action {
    std::function<void()> run;
    int skip;
  };
  std::map<std::string, std::vector<Action>> actions_;
  std::optional<std::size_t> short_write_;
  std::optional<std::function<std::string(std::string)>> alter_read_;
  std::optional<std::function<std::string(std::string)>> alter_handle_read_;
  std::string alter_handle_read_of_;
};

}  // namespace kova::platform::sim
