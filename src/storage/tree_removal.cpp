#include "storage/tree_removal.h"

#include <vector>

#include "platform/paths.h"

namespace kova::storage {
namespace {

// A link to a folder carries the directory attribute on Windows and goes with
// RemoveDirectoryW; a link to a file, or a link as the POSIX host reports it, goes
// with DeleteFileW. Neither call follows the link.
platform::SysResult<void> remove_link(platform::FileSystem& files, const std::string& path,
                                      const platform::FileAttributes& attributes) {
  if (attributes.is_directory()) return files.remove_directory(path);
  return files.delete_file(path);
}

}  // namespace

platform::SysResult<void> remove_tree(platform::FileSystem& files, platform::Directories& directories,
                                      const std::string& path) {
  // Depth first without recursion: a folder is visited once to empty it and once,
  // after its entries are gone, to remove it.
  struct Pending {
    std::string path;
    bool emptied;
  };
  std::vector<Pending> stack{{path, false}};
  while (!stack.empty()) {
    Pending top = std::move(stack.back());
    stack.pop_back();
    if (top.emptied) {
      if (auto removed = files.remove_directory(top.path); !removed) return removed;
      continue;
    }
    auto attributes = files.attributes_no_follow(top.path);
    if (!attributes) return std::unexpected(attributes.error());
    if (attributes->is_reparse_point()) {
      if (auto removed = remove_link(files, top.path, *attributes); !removed) return removed;
      continue;
    }
    if (!attributes->is_directory()) {
      if (auto removed = files.delete_file(top.path); !removed) return removed;
      continue;
    }
    auto entries = directories.list(top.path);
    if (!entries) return std::unexpected(entries.error());
    stack.push_back({top.path, true});
    for (const platform::DirectoryEntry& entry : *entries)
      stack.push_back({platform::paths::join(top.path, entry.name), false});
  }
  return {};
}

}  // namespace kova::storage
