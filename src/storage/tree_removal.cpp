#include "storage/tree_removal.h"

#include <vector>

#include "platform/held_folders.h"
#include "platform/paths.h"
#include "storage/own_folders.h"

namespace kova::storage {
namespace {

// A folder being emptied: its held handle, what it held when it was listed, and its
// name in the folder above, from which it is removed once empty.
struct Emptying {
  platform::FileHandle handle;
  std::vector<platform::DirectoryEntry> entries;
  std::size_t next = 0;
  platform::FileHandle above;
  std::string name;
};

// A link to a folder carries the directory attribute on Windows; either kind goes as
// the link itself.
platform::SysResult<void> remove_link(platform::FileSystem& files, platform::FileHandle folder,
                                      const std::string& name, const platform::FileAttributes& attributes) {
  if (attributes.is_directory()) return files.remove_directory_at(folder, name);
  return files.delete_at(folder, name);
}

class TreeRemoval {
 public:
  explicit TreeRemoval(platform::FileSystem& files) : files_(files) {}
  ~TreeRemoval() {
    for (auto& level : stack_) (void)files_.close(level.handle);
  }

  platform::SysResult<void> run(platform::FileHandle folder, const std::string& name) {
    if (auto top = take(folder, name, true); !top) return top;
    while (!stack_.empty()) {
      Emptying& level = stack_.back();
      if (level.next < level.entries.size()) {
        const std::string entry = level.entries[level.next++].name;
        if (auto step = take(level.handle, entry, false); !step) return step;
        continue;
      }
      // Its handle shares no delete: it is let go before the folder is removed. A
      // link put in its place meanwhile goes as the link.
      const platform::FileHandle above = level.above;
      const std::string emptied = std::move(level.name);
      (void)files_.close(level.handle);
      stack_.pop_back();
      if (auto removed = files_.remove_directory_at(above, emptied); !removed) return removed;
    }
    return {};
  }

 private:
  // The entry `name` of the held `folder`: a file or a link removed, a plain folder
  // entered and held, to be emptied.
  platform::SysResult<void> take(platform::FileHandle folder, const std::string& name, bool top) {
    auto attributes = files_.attributes_at(folder, name);
    if (!attributes) {
      if (!top && platform::is_not_found(attributes.error())) return {};
      return std::unexpected(attributes.error());
    }
    if (attributes->is_reparse_point()) return remove_link(files_, folder, name, *attributes);
    if (!attributes->is_directory()) return gone_or(files_.delete_at(folder, name), top);
    auto held = files_.hold_folder_at(folder, name);
    if (!held) {
      if (!top && platform::is_not_found(held.error())) return {};
      return std::unexpected(held.error());
    }
    // What was opened is what is there now: a folder swapped for a link since the look
    // is removed as the link, never entered.
    auto opened = files_.handle_attributes(*held);
    if (!opened || opened->is_reparse_point() || !opened->is_directory()) {
      (void)files_.close(*held);
      if (!opened) return std::unexpected(opened.error());
      if (opened->is_reparse_point()) return remove_link(files_, folder, name, *opened);
      return gone_or(files_.delete_at(folder, name), top);
    }
    auto entries = files_.list_at(*held);
    if (!entries) {
      (void)files_.close(*held);
      return std::unexpected(entries.error());
    }
    stack_.push_back({*held, std::move(*entries), 0, folder, name});
    return {};
  }

  static platform::SysResult<void> gone_or(platform::SysResult<void> removed, bool top) {
    if (!removed && !top && platform::is_not_found(removed.error())) return {};
    return removed;
  }

  platform::FileSystem& files_;
  std::vector<Emptying> stack_;
};

}  // namespace

platform::SysResult<void> remove_tree_at(platform::FileSystem& files, platform::FileHandle folder,
                                         const std::string& name) {
  if (!platform::is_single_name(name)) return platform::sys_fail(platform::win32::kInvalidName);
  return TreeRemoval(files).run(folder, name);
}

Result<void> remove_tree(platform::FileSystem& files, const std::string& path) {
  const auto parent = platform::paths::parent(path);
  const auto name = platform::paths::file_name(path);
  if (!parent || !name) return fail(platform::os_error_text(platform::sys_error(platform::win32::kInvalidName)));
  auto held = platform::HeldFolders::hold_root(files, *parent, false, kOwnFolderLinked);
  if (!held) return std::unexpected(held.error());
  if (auto removed = remove_tree_at(files, held->folder(), *name); !removed)
    return fail(platform::os_error_text(removed.error()));
  return {};
}

}  // namespace kova::storage
