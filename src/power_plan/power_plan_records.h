#pragma once
// The folder every power-plan document lives in, and the one way those documents
// are read and removed. A document that is not there is no record, never an error:
// the transactions read "nothing pending" from it. A query that fails for another
// reason (a scanner holding the file, an ACL) is the error, never "no record".
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kova::power_plan {

inline constexpr const char* kRecordReadPrefix = "读取电源计划记录失败: ";
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// The data folder joined with "power-plan"; an unusable APPDATA is refused rather
// than replaced by the working folder, since the elevated process replays these
// journals and deletes schemes after them.
Result<std::string> power_plan_dir(platform::Environment& environment);
// power_plan_dir joined with `file_name`.
Result<std::string> power_plan_record_path(platform::Environment& environment, const std::string& file_name);

namespace detail {
// The file's text: nullopt when no file is there, else the text or the message of the
// failed query or read (a text that is not UTF-8 included).
Result<std::optional<std::string>> read_record_text(platform::FileSystem& files, const std::string& path);
std::string record_parse_message(const Error& error);
}  // namespace detail

// The record a file's text holds, or the message a record that does not read gets.
template <class T>
Result<T> decode_power_plan_record(const std::string& text) {
  auto record = json::decode_text<T>(text);
  if (!record) return fail(detail::record_parse_message(record.error()));
  return record;
}

// The record in `path`, nullopt when there is no file there, or a message.
template <class T>
Result<std::optional<T>> read_power_plan_record(platform::FileSystem& files, const std::string& path) {
  auto text = detail::read_record_text(files, path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<T>{};
  auto record = decode_power_plan_record<T>(**text);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<T>(std::move(*record));
}

// Deletes the file; nothing to do when it is not there, the query's message when
// whether it is there cannot be told.
Result<void> remove_record_file(platform::FileSystem& files, const std::string& path);

}  // namespace kova::power_plan
