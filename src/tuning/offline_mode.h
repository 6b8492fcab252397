#pragma once
// The one driver of the offline tool modes that turn one input file into one JSON
// output file without touching hardware: read the whole input, parse it as the
// mode's input record, run the mode's work, write the result pretty-printed into
// memory, then replace the output file with it. The first failing step decides the
// message; nothing is written to the output before the last step.
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform/files.h"
#include "platform/sys_error.h"

namespace kova::tuning {

// The words put before a failed read (the system's error text follows), a failed
// parse (the JSON reader's message with line and column) and a failed write.
struct OfflineModeMessages {
  std::string_view read;
  std::string_view parse;
  std::string_view write;
};

inline constexpr OfflineModeMessages kSearchSimulateMessages = {
    "读取搜索模拟输入失败: ", "解析搜索模拟输入失败: ", "写入搜索模拟报告失败: "};

// One mode's row: how its input is read, its work (which may refuse the input with a
// message of its own, passed on without a prefix) and how its result is written.
template <class Input, class Output>
struct OfflineMode {
  OfflineModeMessages messages;
  Result<Input> (*read)(std::string_view text);
  Result<Output> (*work)(Input input);
  json::Value (*write)(const Output& output);
};

// The read step alone, for a mode that reads more than one file: the whole file at
// `path` handed to `parse`; a failed read is the read words and the system's text, a
// refusal the parse words and the parser's message (empty words pass it unchanged).
// The bytes go as soon as the record is read.
template <class Parse>
auto read_offline_input(platform::FileSystem& files, const OfflineModeMessages& messages,
                        const std::string& path, Parse&& parse)
    -> decltype(parse(std::string_view())) {
  auto bytes = files.read_file(path);
  if (!bytes) return fail(std::string(messages.read) + platform::os_error_text(bytes.error()));
  auto read = parse(std::string_view(*bytes));
  if (!read) return fail(std::string(messages.parse) + read.error().message);
  return read;
}

// The write step alone: the value pretty-printed, then the output file replaced with it.
inline Result<void> write_offline_output(platform::FileSystem& files,
                                         const OfflineModeMessages& messages,
                                         const std::string& path, const json::Value& output) {
  const std::string text = json::write_pretty(output);
  if (auto written = files.write_whole(path, text); !written)
    return fail(std::string(messages.write) + platform::os_error_text(written.error()));
  return {};
}

template <class Input, class Output>
Result<void> run_offline_mode(platform::FileSystem& files, const OfflineMode<Input, Output>& mode,
                              const std::string& input_path, const std::string& output_path) {
  auto input = read_offline_input(files, mode.messages, input_path, mode.read);
  if (!input) return std::unexpected(std::move(input.error()));
  auto output = mode.work(std::move(*input));
  if (!output) return std::unexpected(std::move(output.error()));
  return write_offline_output(files, mode.messages, output_path, mode.write(*output));
}

}  // namespace kova::tuning
