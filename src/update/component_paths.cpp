#include "update/component_paths.h"

#include <algorithm>

#include "platform/win_path.h"

namespace kova::update {

bool same_path(std::string_view a, std::string_view b) {
  const auto left = platform::win_path::parse(a);
  const auto right = platform::win_path::parse(b);
  return left.prefix == right.prefix && left.prefix_text == right.prefix_text && left.has_root == right.has_root &&
         std::ranges::equal(left.components, right.components);
}

std::optional<std::string> folder_parent(std::string_view path) {
  auto parent = platform::win_path::parent(path);
  if (!parent || parent->empty()) return std::nullopt;
  return parent;
}

platform::SysResult<EntryLook> look_at_entry(platform::FileSystem& files, const std::string& path) {
  auto attributes = files.attributes_no_follow(path);
  if (!attributes) {
    if (platform::is_not_found(attributes.error())) return EntryLook::missing;
    return std::unexpected(attributes.error());
  }
  return attributes->is_directory() && !attributes->is_reparse_point() ? EntryLook::plain_directory
                                                                       : EntryLook::other;
}

}  // namespace kova::update
