#pragma once
// The entry point's switch table: which mode a process runs, with which values, and
// the exit codes 0 (done), 1 (failed, error record written, or a line on standard
// error where it cannot be) and 2 (a value missing or unparsable, nothing written).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/platform.h"
#include "tuning/paused_message.h"

namespace kova::app {

inline constexpr const char* kHardwareTuningRetiredMessage = tuning::kHardwareTuningPaused;
inline constexpr const char* kModeNotAvailableMessage = "该模式尚未在此版本中提供";
inline constexpr const char* kRuntimeSidecarSwitch = "--runtime-sidecar";

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadValue = 2;

enum class ValueType { Text, U32, U64 };

// The values of one switch: every required value as passed (file values are paths
// exactly as given), the parsed numbers in order, and the optional number after
// defaulting.
struct ModeArguments {
  std::vector<std::string> values;
  std::vector<std::uint64_t> numbers;
  std::optional<std::uint64_t> optional_number;
};

using ModeOperation = std::function<Result<void>(platform::Platform&, const ModeArguments&)>;

struct ModeSwitch {
  int number = 0;  // search order and precedence
  std::string_view text;
  std::vector<ValueType> values;
  // An optional unsigned 64-bit number after the required values, with its default.
  std::optional<std::uint64_t> optional_number_default;
  // Whether the last required value is an output file that gets the error record.
  bool has_output_file = true;
  ModeOperation operation;
};

// Decimal unsigned integer: an optional single "+", then digits, within range.
// The text is decoded as UTF-8 first (invalid sequences become U+FFFD).
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// `{"error":"<message>"}`, compact, non-ASCII written as itself.
std::string error_record(std::string_view message);

// The modes of the executable, in search order (numbers 1 to 22).
std::vector<ModeSwitch> mode_switches();

struct EntryChoice {
  enum class Kind { Sidecar, Mode, MissingValue, Desktop } kind = Kind::Desktop;
  const ModeSwitch* mode = nullptr;
  ModeArguments arguments;
};

// Decides from the whole argument list (program path included) what the process runs.
EntryChoice choose_entry(const std::vector<std::string>& args, const std::vector<ModeSwitch>& table);

using SidecarOperation = std::function<Result<void>(platform::Platform&, const std::vector<std::string>&)>;
using DesktopStart = std::function<int(platform::Platform&, const std::vector<std::string>&)>;

// Runs what choose_entry picked and returns the process's exit code. Nothing goes to
// standard output; the lines on standard error are the sidecar's failure and a mode's
// error record that could not be written.
int run_entry(platform::Platform& platform, const std::vector<std::string>& args,
              const std::vector<ModeSwitch>& table, const SidecarOperation& sidecar, const DesktopStart& desktop);

// Fails with the retired hardware message, whatever the values.
Result<void> retired_hardware_mode(platform::Platform& platform, const ModeArguments& arguments);

}  // namespace kova::app
