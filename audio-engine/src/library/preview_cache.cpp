#include "library/preview_cache.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/text.h"
#include "engine/checked_path.h"
#include "engine/disk_budget.h"
#include "engine/owned_paths.h"
#include "platform/win_path.h"
#include "separation/derived_files.h"
#include "storage/uuid.h"

namespace kova::audio {
namespace {

constexpr std::uint64_t kReserveBytes = 1'048'576;
constexpr std::size_t kKeptPreviews = 3;
constexpr std::size_t kMostLeftPreviews = 7;

struct Preview {
  std::string name;
  std::uint64_t last_write = 0;
};

bool is_named_preview(std::string_view name, std::string_view suffix) {
  constexpr std::string_view prefix = "preview-";
  if (!text::is_valid_utf8(name) || name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  return parse_uuid(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())).has_value();
}
bool is_preview_name(std::string_view name) { return is_named_preview(name, ".wav"); }
// What a writer that crashed before its commit left: one writer works on a folder at
// a time, so none of them is still being written.
bool is_leftover_partial(std::string_view name) { return is_named_preview(name, ".wav.partial"); }

}  // namespace

EngineResult<std::string> prepare_preview_file(LibraryServices services, platform::Random& random,
                                               const std::string& base, const std::string& key, std::uint64_t size) {
  platform::FileSystem& fs = services.files;
  const std::uint64_t budget =
      size > std::numeric_limits<std::uint64_t>::max() - kReserveBytes ? std::numeric_limits<std::uint64_t>::max()
                                                                       : size + kReserveBytes;
  if (auto room = check_disk_budget(fs, base, budget); !room) return std::unexpected(room.error());
  auto path = derived_file_path(fs, base, key, "preview-" + storage::new_uuid_v4(random) + ".wav");
  if (!path) return std::unexpected(path.error());
  auto parent = platform::win_path::parent(path->text());
  auto folder_path = check_safe_path(fs, parent.value_or(""));
  if (!folder_path) return std::unexpected(folder_path.error());
  // One hold of the key folder for the whole pruning: every look, listing and delete
  // is by name in it.
  auto folder = OwnedFolder::hold(fs, *folder_path);
  if (!folder) return engine_fail(engine_error_from_io(folder.error()));
  auto listed = folder->list();
  if (!listed) return engine_fail(engine_error_from_io(listed.error()));
  std::vector<Preview> previews;
  for (const auto& entry : *listed) {
    if (entry.is_directory) continue;
    if (is_leftover_partial(entry.name)) {
      (void)folder->remove(entry.name);
      continue;
    }
    if (!is_preview_name(entry.name)) continue;
    auto info = folder->metadata(entry.name);
    if (!info) continue;  // gone since the listing
    previews.push_back({entry.name, info->last_write_filetime});
  }
  std::stable_sort(previews.begin(), previews.end(),
                   [](const Preview& a, const Preview& b) { return a.last_write < b.last_write; });
  for (std::size_t i = 0; i + kKeptPreviews < previews.size(); ++i)
    (void)folder->remove(previews[i].name);  // one still played stays
  std::size_t left = 0;
  for (const auto& preview : previews) left += folder->attributes(preview.name).has_value();
  if (left > kMostLeftPreviews)
    return engine_fail("preview_cache_busy", "试听缓存仍被占用，请停止播放后再调整；拒绝无限增加派生文件");
  return path->text();
}

}  // namespace kova::audio
