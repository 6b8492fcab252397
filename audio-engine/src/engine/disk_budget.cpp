#include "engine/disk_budget.h"

#include <optional>

#include "engine/checked_path.h"
#include "platform/win_path.h"

namespace kova::audio {

EngineResult<void> check_disk_budget(platform::FileSystem& files, std::string path, std::uint64_t required_bytes) {
  auto checked = check_safe_path(files, std::move(path));
  if (!checked) return std::unexpected(checked.error());
  // The nearest entry whose metadata can be read (links followed); any failure moves
  // one level up.
  std::optional<std::string> entry = checked->text();
  while (entry && !files.metadata(*entry)) entry = platform::win_path::parent(*entry);
  if (!entry) return engine_fail("disk_unavailable", "没有可查询的本地磁盘目录");
  auto free_bytes = files.free_bytes_for_caller(*entry);
  if (!free_bytes) {
    const std::string& text = free_bytes.error().message;
    return engine_fail("disk_unavailable", text.empty() ? platform::os_error_text(free_bytes.error()) : text);
  }
  if (*free_bytes < required_bytes)
    return engine_fail("disk_space_low", "磁盘可用空间不足录音预算/保留余量，拒绝或停止写入");
  return {};
}

}  // namespace kova::audio
