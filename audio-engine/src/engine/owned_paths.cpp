/*
 * Works through handles instead of full paths: walk opens the drive's root by path, then opens
 * each component relative to the handle of the level above. take is the gate that a handle passes
 * to join this chain, and the destructor closes the chain. Functions that act on one entry split
 * its path through hold_owned_entry into a held parent and a last name, and act on that name
 * there. Those that work on a folder as a whole hold its own level too. The chain lasts only as
 * long as its OwnedFolder, so the action has to happen while that object lives.
 */
#include "engine/owned_paths.h"

#include "engine/open_file.h"
#include "platform/win_path.h"

namespace kova::audio {

using platform::SysResult;
namespace win32 = platform::win32;

namespace {

// One error code for every refused link, so callers see the same answer whichever check found it.
// Functions that return a value wrap its error again in their own result type.
SysResult<void> linked() { return platform::sys_fail(kOwnedPathLinked); }

}  // namespace

// Accepts the result of an open directly, so a failed open passes through as its own error. A
// handle that did open is either kept in levels_ for the destructor or closed here; the caller
// does not close it.
SysResult<void> OwnedFolder::take(SysResult<platform::FileHandle> level) {
  if (!level) return std::unexpected(level.error());
  const auto checked = [&]() -> SysResult<void> {
    // Asked of the handle, not the name, so the answer describes the very folder that would be
    // held, even if the name has changed hands since the open.
    auto attributes = files_->handle_attributes(*level);
    if (!attributes) return std::unexpected(attributes.error());
    // Tested before the folder check because a junction is a directory as well and would pass that
    // one.
    if (attributes->names_another_entry()) return linked();
    if (!attributes->is_directory()) return platform::sys_fail(win32::kDirectory);
    return {};
  }();
  // A level refused is not held: the last level stays the folder above it.
  if (!checked) {
    (void)files_->close(*level);
    return checked;
  }
  // The order is root first, so handle() is the deepest level. handle() needs a non-empty list,
  // which is why walk and child take a level before they hand out an object.
  levels_.push_back(*level);
  return {};
}

// With C:\a\b\f.wav and levels 2, the handles held are those of C:\, a and b, and path_ ends as
// C:\a\b. On an early return the destructor of `held` closes the levels taken so far.
SysResult<OwnedFolder> OwnedFolder::walk(platform::FileSystem& files, const std::string& path,
                                         std::size_t levels, bool make) {
  const auto parsed = platform::win_path::parse(path);
  OwnedFolder held(files, std::string(parsed.prefix_text) + "\\");
  if (auto root = held.take(files.hold_folder(held.path_)); !root)
    return std::unexpected(root.error());
  // The second bound keeps a too large `levels` inside the components. A path that is only a root
  // skips the loop and holds the root alone.
  for (std::size_t i = 0; i < levels && i < parsed.components.size(); ++i)
    if (auto level = held.enter(parsed.components[i], make); !level)
      return std::unexpected(level.error());
  return held;
}

// Counts the last component as a level as well, where hold_owned_entry stops one short of it.
SysResult<OwnedFolder> OwnedFolder::hold(platform::FileSystem& files, const CheckedPath& folder) {
  return walk(files, folder.text(), platform::win_path::parse(folder.text()).components.size(),
              false);
}

SysResult<OwnedFolder> OwnedFolder::make(platform::FileSystem& files, const CheckedPath& folder) {
  return walk(files, folder.text(), platform::win_path::parse(folder.text()).components.size(),
              true);
}

// Closes the deepest level first, so a folder is let go only after the ones below it. A moved-from
// object has an empty list and closes nothing, which keeps each handle closed once.
OwnedFolder::~OwnedFolder() {
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) (void)files_->close(*it);
}

// levels_ and path_ grow together and only on success: after a failure the object still stands for
// the folder it held before and can be used on. A folder already created by `make` stays on disk.
SysResult<void> OwnedFolder::enter(std::string_view name, bool make) {
  const std::string entry(name);
  if (make) {
    // Only a not-found answer leads to a create; any other error ends the call, since it does not
    // show that the name is free.
    auto there = files_->attributes_at(handle(), entry);
    if (!there && !platform::is_not_found(there.error())) return std::unexpected(there.error());
    // One made meanwhile is no failure; the hold below tells what it is.
    if (!there)
      if (auto made = files_->create_directory_at(handle(), entry);
          !made && made.error().code != win32::kAlreadyExists)
        return made;
  }
  // Runs for a folder just made as for one that was there, so both pass the same checks in take.
  // Any not-found code becomes kPathNotFound.
  auto level = files_->hold_folder_at(handle(), entry);
  // A missing level: nothing below it is there either.
  if (!level && platform::is_not_found(level.error()))
    return platform::sys_fail(win32::kPathNotFound);
  if (auto taken = take(level); !taken) return taken;
  path_ = platform::win_path::join(path_, name);
  return {};
}

// levels_ gets a single handle, the child's own, while path_ is still the full path. Destroying
// the child closes that handle and leaves this folder's chain alone. A missing child keeps the
// error of the open, without the change of code that enter makes.
SysResult<OwnedFolder> OwnedFolder::child(std::string_view name) {
  OwnedFolder held(*files_, platform::win_path::join(path_, name));
  if (auto taken = held.take(files_->hold_folder_at(handle(), std::string(name))); !taken)
    return std::unexpected(taken.error());
  return held;
}

// On success the caller owns the handle and has to close it.
SysResult<platform::FileHandle> OwnedFolder::open(std::string_view name,
                                                  platform::FileRights access,
                                                  platform::FileRights share,
                                                  platform::Disposition disposition) {
  const std::string entry(name);
  // Looked at before the open because a disposition such as create_always changes the file as it
  // opens it. A failed look is not an error here: the file may be about to be created, and the
  // open gives its own answer.
  auto there = files_->attributes_at(handle(), entry);
  if (there && there->names_another_entry()) return std::unexpected(linked().error());
  auto file = files_->open_file_at(handle(), entry, access, share, disposition);
  if (!file) return file;
  // Put in place between the look and the open: opened as itself, never used.
  auto opened = files_->handle_attributes(*file);
  // A handle whose attributes cannot be read is closed too: without them nothing shows that it is
  // the entry itself.
  if (!opened || opened->names_another_entry()) {
    (void)files_->close(*file);
    if (!opened) return std::unexpected(opened.error());
    return std::unexpected(linked().error());
  }
  return file;
}

// With empty `bytes` the file is still created or truncated and ends up empty. A failed write
// leaves what was written so far in place.
SysResult<void> OwnedFolder::write(std::string_view name, std::span<const char> bytes) {
  auto file = open(name, platform::FileRights{.write = true},
                   platform::FileRights{.read = true, .write = true, .remove = true},
                   platform::Disposition::create_always);
  if (!file) return std::unexpected(file.error());
  // Owns the handle from here, so the early return after a failed write closes it too.
  OpenFile closing(*files_, *file);
  if (auto written = write_all(*files_, *file, bytes); !written) return written;
  // Closed explicitly so that an error of the close reaches the caller.
  return closing.close();
}

SysResult<void> OwnedFolder::rename(std::string_view from, std::string_view to, bool replace) {
  return files_->rename_at(handle(), std::string(from), std::string(to), replace);
}

SysResult<void> OwnedFolder::remove(std::string_view name) {
  return files_->delete_at(handle(), std::string(name));
}

// Does not check that the entry is a link, only which kind of removal it needs; remove_entry_tree
// establishes that before it calls.
SysResult<void> OwnedFolder::remove_link(std::string_view name) {
  auto there = attributes(name);
  if (!there) return std::unexpected(there.error());
  if (!there->is_directory()) return remove(name);
  // A junction goes as the link, its target untouched.
  return files_->remove_directory_at(handle(), std::string(name));
}

// The link test comes first for the same reason as in take. A folder that still has entries fails
// at the removal itself.
SysResult<void> OwnedFolder::remove_folder(std::string_view name) {
  auto there = attributes(name);
  if (!there) return std::unexpected(there.error());
  if (there->names_another_entry()) return linked();
  if (!there->is_directory()) return platform::sys_fail(win32::kDirectory);
  // An entry swapped for a link since the look goes as the link.
  return files_->remove_directory_at(handle(), std::string(name));
}

SysResult<platform::FileAttributes> OwnedFolder::attributes(std::string_view name) {
  return files_->attributes_at(handle(), std::string(name));
}

SysResult<platform::FileMetadata> OwnedFolder::metadata(std::string_view name) {
  auto there = attributes(name);
  if (!there) return std::unexpected(there.error());
  if (there->names_another_entry()) return std::unexpected(linked().error());
  // A folder and a file need different opens. The file branch has checked its handle inside open,
  // the folder branch has not, so the check on `own` below is what covers folders.
  auto opened = there->is_directory()
                    ? files_->hold_folder_at(handle(), std::string(name))
                    : open(name, platform::FileRights{},
                           platform::FileRights{.read = true, .write = true, .remove = true},
                           platform::Disposition::open_existing);
  if (!opened) return std::unexpected(opened.error());
  OpenFile entry(*files_, *opened);
  auto own = files_->handle_attributes(*opened);
  if (!own) return std::unexpected(own.error());
  if (own->names_another_entry()) return std::unexpected(linked().error());
  return files_->handle_metadata(*opened);
}

SysResult<std::vector<platform::DirectoryEntry>> OwnedFolder::list() {
  auto listed = files_->list_at(handle());
  if (!listed) return listed;
  // A listing tells a link to a folder as a folder; nothing is entered through one.
  for (auto& entry : *listed) {
    // Entries listed as files pass unchanged, so only those listed as folders cost a further look.
    if (!entry.is_directory) continue;
    auto own = attributes(entry.name);
    // The entry stays in the list and only loses its flag. A failed look, as for an entry gone
    // since the listing, clears it too, so a caller that descends by this flag stays out.
    entry.is_directory = own && own->is_directory() && !own->names_another_entry();
  }
  return listed;
}

// C:\a\f.wav gives the held folder C:\a and the name f.wav; C:\f.wav gives the held root and
// f.wav. Whether the entry itself exists is not looked at.
SysResult<OwnedEntry> hold_owned_entry(platform::FileSystem& files, const CheckedPath& path,
                                       bool make) {
  const auto parsed = platform::win_path::parse(path.text());
  // A bare root has no last name. Without this return, back() would read an empty list and size()
  // - 1 would wrap to a huge count.
  if (parsed.components.empty()) return platform::sys_fail(win32::kInvalidName);
  const std::string name(parsed.components.back());
  // The folder above passed the rule with the whole path.
  auto folder = OwnedFolder::walk(files, path.text(), parsed.components.size() - 1, make);
  if (!folder) return std::unexpected(folder.error());
  return OwnedEntry{std::move(*folder), name};
}

// The folders are let go on return, while the file handle stays open and belongs to the caller.
SysResult<platform::FileHandle> open_owned_path(platform::FileSystem& files,
                                                const CheckedPath& path,
                                                platform::FileRights access,
                                                platform::FileRights share,
                                                platform::Disposition disposition) {
  auto entry = hold_owned_entry(files, path);
  if (!entry) return std::unexpected(entry.error());
  return entry->folder.open(entry->name, access, share, disposition);
}

SysResult<void> write_all(platform::FileSystem& files, platform::FileHandle file,
                          std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto written = files.write(file, bytes);
    if (!written) return std::unexpected(written.error());
    if (*written == 0) return platform::sys_fail(win32::kWriteFault);
    // If 4 of 10 bytes were taken, the next round offers the remaining 6. Empty input never enters
    // the loop and succeeds.
    bytes = bytes.subspan(*written);
  }
  return {};
}

SysResult<void> write_owned_path(platform::FileSystem& files, const CheckedPath& path,
                                 std::span<const char> bytes) {
  auto entry = hold_owned_entry(files, path);
  if (!entry) return std::unexpected(entry.error());
  return entry->folder.write(entry->name, bytes);
}

namespace {

SysResult<void> rename_in_folder(platform::FileSystem& files, const CheckedPath& from,
                                 const CheckedPath& to, bool replace) {
  auto entry = hold_owned_entry(files, from);
  if (!entry) return std::unexpected(entry.error());
  const auto parsed = platform::win_path::parse(to.text());
  // Only the folder of `from` is held, and both names are resolved in it, so the target must have
  // the same parent: C:\a\x.tmp may become C:\a\x.wav but not C:\b\x.wav.
  if (parsed.components.empty() ||
      platform::win_path::parent(to.text()) != platform::win_path::parent(from.text()))
    return platform::sys_fail(win32::kNotSameDevice);
  return entry->folder.rename(entry->name, parsed.components.back(), replace);
}

}  // namespace

SysResult<void> rename_owned_paths(platform::FileSystem& files, const CheckedPath& from,
                                   const CheckedPath& to) {
  return rename_in_folder(files, from, to, /*replace=*/true);
}

SysResult<void> move_owned_path_to_new(platform::FileSystem& files, const CheckedPath& from,
                                       const CheckedPath& to) {
  return rename_in_folder(files, from, to, /*replace=*/false);
}

SysResult<void> delete_owned_path(platform::FileSystem& files, const CheckedPath& path) {
  auto entry = hold_owned_entry(files, path);
  if (!entry) return std::unexpected(entry.error());
  return entry->folder.remove(entry->name);
}

EngineResult<platform::FileHandle> open_owned_for_reading(platform::FileSystem& files,
                                                          std::string path) {
  auto checked = check_safe_path(files, std::move(path));
  if (!checked) return std::unexpected(checked.error());
  auto opened =
      open_owned_path(files, *checked, platform::FileRights{.read = true},
                      platform::FileRights{.read = true}, platform::Disposition::open_existing);
  // The path rule's error is already an engine error and passed unchanged above; this one comes
  // from the file system and needs converting.
  if (!opened) return engine_fail(engine_error_from_io(opened.error()));
  return *opened;
}

EngineResult<void> delete_owned_file(platform::FileSystem& files, std::string path) {
  auto checked = check_safe_path(files, std::move(path));
  if (!checked) return std::unexpected(checked.error());
  // A missing file gets no special treatment and is converted like any other error, whereas the
  // sweeps pass over it.
  if (auto deleted = delete_owned_path(files, *checked); !deleted)
    return engine_fail(engine_error_from_io(deleted.error()));
  return {};
}

SysResult<void> remove_owned_folder(platform::FileSystem& files, const CheckedPath& folder) {
  // Holds only the folders above: a hold on the folder itself does not share delete and would
  // block its own removal.
  auto entry = hold_owned_entry(files, folder);
  if (!entry) return std::unexpected(entry.error());
  return entry->folder.remove_folder(entry->name);
}

SysResult<platform::FileAttributes> owned_path_attributes(platform::FileSystem& files,
                                                          const CheckedPath& path) {
  auto entry = hold_owned_entry(files, path);
  if (!entry) return std::unexpected(entry.error());
  return entry->folder.attributes(entry->name);
}

SysResult<std::vector<platform::DirectoryEntry>> list_owned_folder(platform::FileSystem& files,
                                                                   const CheckedPath& folder) {
  auto held = OwnedFolder::hold(files, folder);
  if (!held) return std::unexpected(held.error());
  return held->list();
}

SysResult<void> create_owned_folder(platform::FileSystem& files, const CheckedPath& folder) {
  // Missing parents are not made: they fail as kPathNotFound. make_owned_folders is the call that
  // creates them.
  auto entry = hold_owned_entry(files, folder);
  if (!entry) return std::unexpected(entry.error());
  return files.create_directory_at(entry->folder.handle(), entry->name);
}

SysResult<void> make_owned_folders(platform::FileSystem& files, const CheckedPath& folder) {
  // Levels that already exist are simply held, so a folder that is already there is a success.
  auto held = OwnedFolder::make(files, folder);
  if (!held) return std::unexpected(held.error());
  return {};
}

}  // namespace kova::audio
