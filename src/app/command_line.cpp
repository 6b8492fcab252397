#include "app/command_line.h"

#include <cstdio>

#include "app/stderr_line.h"
#include "core/text.h"
#include "json/value.h"
#include "json/writer.h"

namespace kova::app {

std::optional<std::uint64_t> parse_unsigned(std::string_view raw, std::uint64_t max) {
  const std::string decoded = text::sanitize_utf8(raw);
  std::string_view s(decoded);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

std::uint64_t max_of(ValueType type) {
  return type == ValueType::U32 ? UINT32_MAX : UINT64_MAX;
}

// The standard-error line of a mode whose error record could not be written: the
// output path as given, where a person finds it when that differs, the reason and
// the mode's own message.
std::string unwritten_record_line(std::string_view mode, std::string_view output, std::string_view location,
                                  const platform::SysError& reason, std::string_view message) {
  std::string line = std::string(mode) + ": the error record cannot be written to " + std::string(output);
  if (location != output) line += " (" + std::string(location) + ")";
  line += ": " + platform::os_error_text(reason) + "; the mode failed: " + std::string(message);
  // One line, whatever the texts hold.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace

EntryChoice choose_entry(const std::vector<std::string>& args, const std::vector<ModeSwitch>& table) {
  EntryChoice choice;
  for (const auto& a : args)
    if (a == kRuntimeSidecarSwitch) {
      choice.kind = EntryChoice::Kind::Sidecar;
      return choice;
    }
  for (const ModeSwitch& mode : table) {
    std::size_t at = 0;
    while (at < args.size() && args[at] != mode.text) ++at;
    if (at == args.size()) continue;

    choice.mode = &mode;
    const std::size_t first = at + 1;
    if (args.size() - first < mode.values.size()) {
      choice.kind = EntryChoice::Kind::MissingValue;
      return choice;
    }
    for (std::size_t i = 0; i < mode.values.size(); ++i) {
      const std::string& value = args[first + i];
      choice.arguments.values.push_back(value);
      if (mode.values[i] == ValueType::Text) continue;
      const auto number = parse_unsigned(value, max_of(mode.values[i]));
      if (!number) {
        choice.kind = EntryChoice::Kind::MissingValue;
        return choice;
      }
      choice.arguments.numbers.push_back(*number);
    }
    if (mode.optional_number_default) {
      const std::size_t next = first + mode.values.size();
      std::optional<std::uint64_t> given;
      if (next < args.size()) given = parse_unsigned(args[next], UINT64_MAX);
      choice.arguments.optional_number = given.value_or(*mode.optional_number_default);
    }
    choice.kind = EntryChoice::Kind::Mode;
    return choice;
  }
  return choice;
}

int run_entry(platform::Platform& platform, const std::vector<std::string>& args,
              const std::vector<ModeSwitch>& table, const SidecarOperation& sidecar, const DesktopStart& desktop) {
  const EntryChoice choice = choose_entry(args, table);
  switch (choice.kind) {
    case EntryChoice::Kind::Sidecar: {
      auto done = sidecar(platform, args);
      if (done) return kExitOk;
      write_stderr_line("Runtime sidecar failed: " + done.error().message);
      return kExitFailed;
    }
    case EntryChoice::Kind::MissingValue:
      return kExitBadValue;
    case EntryChoice::Kind::Desktop:
      return desktop(platform, args);
    case EntryChoice::Kind::Mode:
      break;
  }
  const ModeSwitch& mode = *choice.mode;
  auto done = mode.operation(platform, choice.arguments);
  if (done) return kExitOk;
  if (mode.has_output_file && !choice.arguments.values.empty()) {
    const std::string& output = choice.arguments.values.back();
    // A starter that finds no output file still has the exit code; a person who
    // started the mode reads on standard error where the record was to go and why it
    // is not there.
    if (auto written = platform.files.write_whole(output, error_record(done.error().message)); !written)
      write_stderr_line(unwritten_record_line(mode.text, output, platform.files.location_for_people(output),
                                              written.error(), done.error().message));
  }
  return kExitFailed;
}

std::string error_record(std::string_view message) {
  return json::write_compact(json::Value::object({{"error", json::Value(message)}}));
}

Result<void> retired_hardware_mode(platform::Platform&, const ModeArguments&) {
  return fail(kHardwareTuningRetiredMessage);
}

}  // namespace kova::app
