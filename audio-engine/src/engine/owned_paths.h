#pragma once
// File operations in the engine's folders. The engine runs elevated, and any program
// of the user can write these folders: between a check of a path and its use it could
// turn one of them into a link to a system folder. So nothing here acts through a path
// that could lead elsewhere (an empty folder, which Windows removes only by path, goes
// while every level above it is held). An
// operation holds the folders of its path from the drive down, each opened as itself
// and held without delete sharing (no program can rename one, remove it or put a link
// in its place while it is held), refuses a level that leads to another name, and
// acts on its entry by name in the last one, never following a link there either.
// Links above the engine's folders are refused too: the path rule allows none.
// Each answers the plain I/O result; callers convert with engine_error_from_io, which
// names a refused link "reparse_point", as the path rule does.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checked_path.h"
#include "platform/files.h"

namespace kova::audio {

struct OwnedEntry;

// A folder of the engine held from the drive down for the operations of one caller.
class OwnedFolder {
 public:
  // Every level of `folder`; a missing level fails as a missing path (ERROR_PATH_NOT_FOUND).
  static platform::SysResult<OwnedFolder> hold(platform::FileSystem& files,
                                               const CheckedPath& folder);
  // The same, each missing level made in the level held above it, then held.
  static platform::SysResult<OwnedFolder> make(platform::FileSystem& files,
                                               const CheckedPath& folder);
  OwnedFolder(OwnedFolder&& other) noexcept
      : files_(other.files_), levels_(std::move(other.levels_)), path_(std::move(other.path_)) {
    other.levels_.clear();
  }
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;
  OwnedFolder& operator=(OwnedFolder&&) = delete;
  ~OwnedFolder();

  // The folder's path: the drive's root joined with every level held.
  const std::string& path() const { return path_; }
  platform::FileHandle handle() const { return levels_.back(); }
  // The folder `name` held as the new last level; with `make`, made first when missing.
  platform::SysResult<void> enter(std::string_view name, bool make = false);
  // The folder `name` held by itself, opened relative to this one, which stays held
  // while the child is used (so its remove_folder names the entry it looked at).
  platform::SysResult<OwnedFolder> child(std::string_view name);

  // The file `name`, opened as open_file opens one; an entry that leads to another
  // name is refused, and closed again when it is found only once opened.
  platform::SysResult<platform::FileHandle> open(std::string_view name, platform::FileRights access,
                                                 platform::FileRights share,
                                                 platform::Disposition disposition);
  // Creates or truncates the file `name` and writes all of `bytes`.
  platform::SysResult<void> write(std::string_view name, std::span<const char> bytes);
  // `from` takes the name `to` in this folder (a file there goes when `replace`).
  platform::SysResult<void> rename(std::string_view from, std::string_view to, bool replace);
  // The file `name`; a link there goes as the link.
  platform::SysResult<void> remove(std::string_view name);
  // The link `name` itself, whatever it leads to: a link to a folder (a junction) goes
  // as the empty folder it is to the file system, never its target's contents.
  platform::SysResult<void> remove_link(std::string_view name);
  // The empty folder `name`, refused when it is not a folder of its own (a link).
  platform::SysResult<void> remove_folder(std::string_view name);
  // The entry `name` itself, a link not followed.
  platform::SysResult<platform::FileAttributes> attributes(std::string_view name);
  // The metadata of the file or folder `name`, read through a handle on it that asks
  // for no access; an entry that leads to another name is refused.
  platform::SysResult<platform::FileMetadata> metadata(std::string_view name);
  // The folder's entries; one that leads to another name is never a folder here.
  platform::SysResult<std::vector<platform::DirectoryEntry>> list();

 private:
  OwnedFolder(platform::FileSystem& files, std::string path)
      : files_(&files), path_(std::move(path)) {}
  // The first `levels` components of a checked path, held from the drive down.
  static platform::SysResult<OwnedFolder> walk(platform::FileSystem& files, const std::string& path,
                                               std::size_t levels, bool make);
  friend platform::SysResult<OwnedEntry> hold_owned_entry(platform::FileSystem&, const CheckedPath&,
                                                          bool);
  platform::SysResult<void> take(platform::SysResult<platform::FileHandle> level);
  platform::FileSystem* files_;
  std::vector<platform::FileHandle> levels_;
  std::string path_;
};

// The folder above `path`, held, with the name of `path` in it.
struct OwnedEntry {
  OwnedFolder folder;
  std::string name;
};
platform::SysResult<OwnedEntry> hold_owned_entry(platform::FileSystem& files,
                                                 const CheckedPath& path, bool make = false);

// Each of these holds the folder of its path for the one call.
platform::SysResult<platform::FileHandle> open_owned_path(platform::FileSystem& files,
                                                          const CheckedPath& path,
                                                          platform::FileRights access,
                                                          platform::FileRights share,
                                                          platform::Disposition disposition);
// Creates or truncates the file and writes all of `bytes`.
platform::SysResult<void> write_owned_path(platform::FileSystem& files, const CheckedPath& path,
                                           std::span<const char> bytes);
// Renames within one folder (ERROR_NOT_SAME_DEVICE for two folders); an existing file
// of the target name goes.
platform::SysResult<void> rename_owned_paths(platform::FileSystem& files, const CheckedPath& from,
                                             const CheckedPath& to);
// The same without replacing: an existing target refuses (ERROR_ALREADY_EXISTS) and stays.
platform::SysResult<void> move_owned_path_to_new(platform::FileSystem& files,
                                                 const CheckedPath& from, const CheckedPath& to);
platform::SysResult<void> delete_owned_path(platform::FileSystem& files, const CheckedPath& path);
// The engine's own file at `path` for reading, shared with readers only: the path rule
// first, then the open held as above (a link refused as "reparse_point").
EngineResult<platform::FileHandle> open_owned_for_reading(platform::FileSystem& files,
                                                          std::string path);
// A file the engine made and no longer wants (a preview nobody will play): the path
// rule first, then the delete held as above.
EngineResult<void> delete_owned_file(platform::FileSystem& files, std::string path);
platform::SysResult<void> remove_owned_folder(platform::FileSystem& files,
                                              const CheckedPath& folder);
platform::SysResult<platform::FileAttributes> owned_path_attributes(platform::FileSystem& files,
                                                                    const CheckedPath& path);
platform::SysResult<std::vector<platform::DirectoryEntry>> list_owned_folder(
    platform::FileSystem& files, const CheckedPath& folder);
// A new folder in the folder held above it (ERROR_ALREADY_EXISTS when the name is taken).
platform::SysResult<void> create_owned_folder(platform::FileSystem& files,
                                              const CheckedPath& folder);
// Makes the folder and every missing one above it, each in the one held above it.
platform::SysResult<void> make_owned_folders(platform::FileSystem& files,
                                             const CheckedPath& folder);

// Every byte of `bytes` through one handle: short writes repeated; a write that moves
// nothing is a write fault rather than an endless loop.
platform::SysResult<void> write_all(platform::FileSystem& files, platform::FileHandle file,
                                    std::span<const char> bytes);

}  // namespace kova::audio
