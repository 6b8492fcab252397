// The engine's path rule and its one way one level down.
#include "engine/checked_path.h"

#include <algorithm>
#include <vector>

#include "platform/win_path.h"

namespace kova::audio {
namespace {

namespace win_path = platform::win_path;

constexpr const char* kNotAbsolute = "需要不含父目录跳转的绝对路径";
constexpr const char* kNotLocal = "只允许本地磁盘路径，不访问网络或设备路径";
constexpr const char* kReparse = kReparsePointRefused;
constexpr const char* kBadEntry = "工具目录项必须是单一固定名称或 UUID";

bool is_single_entry(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}


EngineResult<void> check_path_form(const win_path::ParsedPath& parsed) {
  if (!win_path::is_absolute(parsed) || win_path::has_parent_step(parsed)) return engine_fail("unsafe_path", kNotAbsolute);
  if (!win_path::is_local_drive(parsed)) return engine_fail("unsafe_path", kNotLocal);
  return {};
}

// Every level from the drive down, each read as the entry itself.
EngineResult<void> walk_levels(platform::FileSystem& files, const std::vector<std::string>& levels) {
  for (const std::string& level : levels) {
    auto attributes = files.attributes_no_follow(level);
    if (!attributes) {
      if (platform::is_not_found(attributes.error())) continue;
      return engine_fail(engine_error_from_io(attributes.error()));
    }
    if (attributes->is_reparse_point()) return engine_fail("reparse_point", kReparse);
  }
  return {};
}

}  // namespace

EngineResult<CheckedPath> check_safe_path(platform::FileSystem& files, std::string path) {
  if (auto form = check_path_form(win_path::parse(path)); !form) return std::unexpected(form.error());
  if (auto walked = walk_levels(files, win_path::walk_prefixes(path)); !walked) return std::unexpected(walked.error());
  return CheckedPath(std::move(path));
}

EngineResult<CheckedPath> join_safe_entries(platform::FileSystem& files, std::string base,
                                            std::span<const std::string_view> names) {
  for (std::string_view name : names)
    if (!is_single_entry(name)) return engine_fail("unsafe_path", kBadEntry);
  if (auto form = check_path_form(win_path::parse(base)); !form) return std::unexpected(form.error());
  std::string joined = base;
  for (std::string_view name : names) joined = win_path::join(joined, name);
  // The joined path's walk reads the base's levels first and in the same order, so it
  // answers as a walk of the base before it would; the base is walked on its own only
  // where joining regrouped its last level (a verbatim base ending in "/").
  const std::vector<std::string> base_levels = win_path::walk_prefixes(base);
  const std::vector<std::string> levels = win_path::walk_prefixes(joined);
  if (levels.size() < base_levels.size() || !std::equal(base_levels.begin(), base_levels.end(), levels.begin()))
    if (auto walked = walk_levels(files, base_levels); !walked) return std::unexpected(walked.error());
  if (auto walked = walk_levels(files, levels); !walked) return std::unexpected(walked.error());
  return CheckedPath(std::move(joined));
}

EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, std::string base, std::string_view name) {
  return join_safe_entries(files, std::move(base), std::span<const std::string_view>(&name, 1));
}

EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, const CheckedPath& base,
                                          std::string_view name) {
  return join_safe_entry(files, base.text(), name);
}

}  // namespace kova::audio
