#pragma once
// Saves a diagnostic report the user holds as a JSON file, only to a path the save
// dialog handed out in this run: an object, to a ".json" file in an existing
// folder, at most 2 MiB pretty-printed with its keys in byte order, written
// atomically over whatever was there. Every refusal writes nothing.
#include <cstddef>
#include <string>

#include "core/result.h"
#include "json/value.h"

namespace kova::config {
class PickedPaths;
}
namespace kova::platform {
class FileSystem;
}
namespace kova::storage {
class AtomicWriter;
}

namespace kova::measure {

inline constexpr std::size_t kMaxDiagnosticExportBytes = 2'097'152;
inline constexpr const char* kExportNotObject = "诊断报告格式无效";
inline constexpr const char* kExportNotJsonFile = "诊断报告必须保存为 .json 文件";
inline constexpr const char* kExportPathInvalid = "诊断报告保存路径无效";
inline constexpr const char* kExportFolderMissing = "诊断报告保存目录不存在";
inline constexpr const char* kExportFolderUnreadable = "读取诊断报告保存目录失败: ";
inline constexpr const char* kExportTooLarge = "诊断报告超过 2 MB 安全上限";

struct DiagnosticExportTarget {
  platform::FileSystem& files;
  storage::AtomicWriter& writer;
  const config::PickedPaths& picked;
};

// The saved path, or why nothing was written.
Result<std::string> export_diagnostic_report(const DiagnosticExportTarget& target,
                                             const json::Value& report, const std::string& path);

}  // namespace kova::measure
