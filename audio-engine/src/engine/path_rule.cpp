// The engine's path rule and its one way one level down.
#include "engine/checked_path.h"
#include "platform/win_path.h"

namespace kova::audio {
namespace {

namespace win_path = platform::win_path;

constexpr const char* kNotAbsolute = "需要不含父目录跳转的绝对路径";
constexpr const char* kNotLocal = "只允许本地磁盘路径，不访问网络或设备路径";
constexpr const char* kReparse = "拒绝经过重解析点的路径";
constexpr const char* kBadEntry = "工具目录项必须是单一固定名称或 UUID";

bool is_single_entry(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

EngineResult<CheckedPath> check_safe_path(platform::FileSystem& files, std::string path) {
  const win_path::ParsedPath parsed = win_path::parse(path);
  if (!win_path::is_absolute(parsed) || win_path::has_parent_step(parsed)) return engine_fail("unsafe_path", kNotAbsolute);
  if (!win_path::is_local_drive(parsed)) return engine_fail("unsafe_path", kNotLocal);
  // Every level from the drive down, each read as the entry itself.
  for (const std::string& level : win_path::walk_prefixes(path)) {
    auto attributes = files.attributes_no_follow(level);
    if (!attributes) {
      if (platform::is_not_found(attributes.error())) continue;
      return engine_fail(engine_error_from_io(attributes.error()));
    }
    if (attributes->is_reparse_point()) return engine_fail("reparse_point", kReparse);
  }
  return CheckedPath(std::move(path));
}

EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, std::string base, std::string_view name) {
  if (!is_single_entry(name)) return engine_fail("unsafe_path", kBadEntry);
  auto checked_base = check_safe_path(files, std::move(base));
  if (!checked_base) return checked_base;
  return check_safe_path(files, win_path::join(checked_base->text(), name));
}

EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, const CheckedPath& base,
                                          std::string_view name) {
  return join_safe_entry(files, base.text(), name);
}

}  // namespace kova::audio
