#include "measure/longframe/diagnostic_export.h"

#include <string_view>

#include "config/access_table.h"
#include "json/writer.h"
#include "measure/sorted_json.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "storage/atomic_writer.h"
#include "storage/presence.h"

namespace kova::measure {
namespace {

// Exactly "json" after the file name's last dot; a name that only starts with a
// dot has no extension.
bool names_json_file(const std::string& path) {
  const auto name = platform::paths::file_name(path);
  if (!name) return false;
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(*name).substr(dot + 1) == "json";
}

}  // namespace

Result<std::string> export_diagnostic_report(const DiagnosticExportTarget& target,
                                             const json::Value& report, const std::string& path) {
  if (!report.is_object()) return fail(kExportNotObject);
  if (!names_json_file(path)) return fail(kExportNotJsonFile);
  // The export runs elevated: it writes only where the user chose in the save dialog.
  if (!target.picked.check(path)) return fail(kExportPathInvalid);
  const auto folder = platform::paths::parent(path);
  if (!folder || folder->empty()) return fail(kExportPathInvalid);
  const auto metadata = storage::metadata_if_present(target.files, *folder);
  if (!metadata) return fail(std::string(kExportFolderUnreadable) + platform::os_error_text(metadata.error()));
  if (!*metadata || !(*metadata)->is_directory) return fail(kExportFolderMissing);
  const std::string text = json::write_pretty(with_sorted_keys(report));
  if (text.size() > kMaxDiagnosticExportBytes) return fail(kExportTooLarge);
  if (auto written = target.writer.write_picked_text(path, text); !written)
    return fail("保存诊断报告失败: " + written.error().message);
  return path;
}

}  // namespace kova::measure
