/*
 * Answers Windows-style file calls with real host files, so a simulated machine can be driven as
 * if it had its own drives. A path-based call usually asks the fault plan first, then turns the
 * machine path into a host path, refuses changes on a write-protected volume, and hands the work
 * to `real_`. What the call did is then booked: free bytes and tags in `volumes_`, and per-handle
 * facts in maps keyed by the handle's number. Later calls that have just a handle rely on those
 * records, so an open must register its handle before returning it, and `close` must drop the
 * records. Calls relative to a folder work on a handle that was held first, and join the entry's
 * name to the path recorded for it. `handles_mutex_` guards the per-handle maps and `above_mutex_`
 * the counts of folders held above open handles.
 */
#include "platform/sim/files/sim_files.h"

#include <chrono>
#include <algorithm>
#include <vector>

#include "core/text.h"
#include "platform/sim/files/case_blind.h"
#include "platform/sim/files/host_folders.h"
#include "platform/paths.h"
#include "platform/posix/file_sharing.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

namespace {

// The components of `path` after its first `skip` characters, at either separator:
// "." and empty ones dropped, ".." taking the one before it away, never above the start.
std::vector<std::string_view> normal_components(std::string_view path, std::size_t skip) {
  // The parts are views into `path`, so they may be used no longer than the characters behind it
  // live. With `skip` 2, "C:\a\..\..\b" gives just "b": "a" is pushed, the first ".." takes it
  // away, and the second finds nothing left to take.
  std::vector<std::string_view> out;
  std::size_t i = skip;
  // `i` may equal the size, which gives one last empty part that is dropped. The step to `end + 1`
  // then passes the size and ends the loop, and a `skip` beyond the end never enters it.
  while (i <= path.size()) {
    std::size_t end = i;
    while (end < path.size() && !paths::is_separator(path[end])) ++end;
    const std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    i = end + 1;
  }
  return out;
}

// Each part brings its own leading slash, so `base` must come without a trailing one. "/srv/m"
// with "a" and "b" gives "/srv/m/a/b", an empty base gives "/a/b", and no parts give the base
// unchanged.
std::string host_form(std::string_view base, const std::vector<std::string_view>& parts) {
  std::string out(base);
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

// Takes off one slash at most. A root of "/" becomes empty, which still joins correctly because
// `host_form` puts a slash before each part.
std::string_view without_trailing_slash(std::string_view folder) {
  return folder.ends_with('/') ? folder.substr(0, folder.size() - 1) : folder;
}

// The lower-case letter is computed from `kSystemDrive`, so "c:" matches as well as "C:". This
// holds as long as the constant's letter is upper case.
bool is_system_drive(std::string_view path) {
  return path.size() >= 2 &&
         (path[0] == kSystemDrive[0] || path[0] == kSystemDrive[0] - 'A' + 'a') && path[1] == ':';
}

// Looks at the first two characters only, so the drive-relative "C:x" counts as having a drive
// too. Callers that care about what follows the colon must check it themselves.
bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// "\\?\C:\rest" is handed to the file system as it is: no "/" and no "." or ".."
// component is turned into anything.
SysResult<std::string> extended_host_path(std::string_view root, std::string_view rest) {
  // Asked before the drive test, which would otherwise report a share written this way as an
  // invalid name.
  if (rest.size() >= 4 && text::equal_ignoring_ascii_case(rest.substr(0, 4), "UNC\\"))
    return sys_fail(win32::kBadNetPath);
  // A bare "C:" passes and ends up as the root itself. "C:x" is refused here, unlike in the
  // ordinary form, because no current folder applies to a literal path.
  if (!has_drive(rest) || (rest.size() > 2 && rest[2] != '\\'))
    return sys_fail(win32::kInvalidName);
  // Checked before the drive letter, so "D:\a/b" is an invalid name and not a missing path.
  if (rest.find('/') != std::string_view::npos) return sys_fail(win32::kInvalidName);
  if (!is_system_drive(rest)) return sys_fail(win32::kPathNotFound);
  std::vector<std::string_view> parts;
  // Starts after "C:\". Doubled backslashes are tolerated: in "C:\a\\b" the empty part between
  // them is skipped, and the result is the root followed by "/a/b".
  for (std::size_t i = 3; i < rest.size();) {
    std::size_t end = rest.find('\\', i);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(i, end - i);
    if (part == "." || part == "..") return sys_fail(win32::kInvalidName);
    if (!part.empty()) parts.push_back(part);
    i = end + 1;
  }
  return host_form(root, parts);
}

}  // namespace

SysResult<std::string> host_path_of(std::string_view machine_root, std::string_view path,
                                    std::string_view own_image) {
  // This comes before the empty-path check, so without a root even an empty path is handed through
  // and the host decides what it means.
  if (machine_root.empty()) return std::string(path);
  if (path.empty()) return sys_fail(win32::kPathNotFound);
  const std::string_view root = without_trailing_slash(machine_root);
  // The extended prefix itself begins with two separators, so it has to be recognised before the
  // share and device test below would claim it.
  if (path.starts_with(paths::kExtendedPrefix))
    return extended_host_path(root, path.substr(paths::kExtendedPrefix.size()));
  if (path.size() >= 2 && paths::is_separator(path[0]) && paths::is_separator(path[1])) {
    // "\\.\name" is a device, which this machine has none of; anything else is a share.
    if (path.size() >= 3 && path[2] == '.' && (path.size() == 3 || paths::is_separator(path[3])))
      return sys_fail(win32::kFileNotFound);
    return sys_fail(win32::kBadNetPath);
  }
  if (has_drive(path)) {
    if (!is_system_drive(path)) return sys_fail(win32::kPathNotFound);
    // "C:x" is relative to the drive's current folder, its root here.
    return host_form(root, normal_components(path, 2));
  }
  // The names the machine gave out for its own files in the host's form stay those
  // files; every other path without a drive is on the machine's drive.
  const auto parts = normal_components(path, 0);
  // Brings a host name to one comparable spelling while keeping whether it was absolute: "/a/../b"
  // becomes "/b" and "a/./b" becomes "a/b". `host_form` always adds a leading slash, so it is cut
  // off again for a relative name.
  const auto host_named = [](std::string_view p, const std::vector<std::string_view>& ps) {
    std::string named = host_form("", ps);
    return p.starts_with('/') || named.empty() ? named : named.substr(1);
  };
  const std::string as_host = host_named(path, parts);
  const std::string root_form = host_named(root, normal_components(root, 0));
  // The added "/" keeps a sibling such as "/srv/m2" from passing as part of "/srv/m". The
  // comparison runs on the normalised name, so ".." cannot lead out of the root: "/srv/m/../x"
  // becomes "/srv/x", fails this test, and ends as "/srv/m/srv/x" below.
  if (as_host == root_form || as_host.starts_with(root_form + "/")) return as_host;
  // The program's image need not lie under the root, so it is matched by itself and returned in
  // the spelling it was given.
  if (!own_image.empty() && as_host == host_named(own_image, normal_components(own_image, 0)))
    return std::string(own_image);
  return host_form(root, parts);
}

SysResult<std::string> SimFileSystem::host(const std::string& path) const {
  if (!own_image_.empty() && machine_) {
    // `host` is const and may run on several threads, so the lookup is done once and kept in
    // mutable fields. Later calls compare against that first answer, even if it was empty, in
    // which case nothing matches.
    std::call_once(own_machine_path_read_, [this] { own_machine_path_ = machine_->program_image(); });
    // This is a comparison of whole strings apart from ASCII letter case; separators and ".." are
    // not normalised. It comes before the volume mapping, which would look for the image among the
    // machine's own files.
    if (!own_machine_path_.empty() && text::equal_ignoring_ascii_case(path, own_machine_path_)) return own_image_;
  }
  auto mapped = volumes_.host_path(path, own_image_);
  // A listed volume's folder is there from its first use.
  if (mapped && volumes_.letter_of_host(*mapped) != kSystemDrive[0])
    make_host_folders(real_, volume_host_folder(root_, volumes_.letter_of_host(*mapped)));
  return mapped;
}

// Goes to `volumes_` directly and not through `host`, so asking for a name to show neither meets
// an armed fault nor creates a volume's folder.
std::string SimFileSystem::location_for_people(const std::string& path) {
  auto mapped = volumes_.host_path(path, own_image_);
  return mapped ? *mapped : path;
}

// A path on no listed volume counts as writable here; the real call still has its own say.
SysResult<void> SimFileSystem::writable(const std::string& host_path) const {
  const auto volume = volumes_.volume(volumes_.letter_of_host(host_path));
  if (volume && volume->read_only) return sys_fail(win32::kWriteProtect);
  return {};
}

void SimFileSystem::hold_above(FileHandle handle, const std::string& host_path) {
  if (root_.empty()) return;
  const std::string_view root = without_trailing_slash(root_);
  // All three tests are needed: the path must begin with the root, be longer than it, and continue
  // with a slash, so that "/srv/m2/f" is not taken to lie under "/srv/m".
  if (!host_path.starts_with(root) || host_path.size() <= root.size() || host_path[root.size()] != '/') return;
  // The folders between the drive's root and the entry, the nearest first.
  std::vector<std::string> folders;
  // Walks from slash to slash towards the root and stops before the root itself. For root "/srv/m"
  // and "/srv/m/a/b/f" the slashes are at 10 and 8, giving "/srv/m/a/b" and "/srv/m/a"; the one at
  // 6 equals the root's length and ends the loop.
  for (std::size_t at = host_path.rfind('/'); at != std::string::npos && at > root.size();
       at = host_path.rfind('/', at - 1))
    folders.push_back(host_path.substr(0, at));
  std::lock_guard lock(above_mutex_);
  for (const std::string& folder : folders) {
    Above& above = above_[folder];
    // One descriptor serves all the handles below a folder. It is opened for the first of them,
    // and later ones just raise the count.
    if (above.handles++ == 0) above.descriptor = posix::open_marked_above(folder);
  }
  // The list is kept by handle so that `let_go_above` lowers exactly the counts raised here,
  // without working the folders out from a path again.
  handle_above_[handle.value] = std::move(folders);
}

void SimFileSystem::let_go_above(FileHandle handle) {
  std::lock_guard lock(above_mutex_);
  const auto it = handle_above_.find(handle.value);
  if (it == handle_above_.end()) return;
  for (const std::string& folder : it->second) {
    const auto held = above_.find(folder);
    // The count is lowered inside this condition. While other handles remain the loop moves on,
    // and the last one falls through to close the descriptor and drop the entry. A descriptor of
    // -1 has nothing to close.
    if (held == above_.end() || --held->second.handles > 0) continue;
    if (held->second.descriptor >= 0) (void)real_.close(FileHandle{held->second.descriptor});
    above_.erase(held);
  }
  handle_above_.erase(it);
}

void SimFileSystem::track(FileHandle file, const std::string& host_path) {
  hold_above(file, host_path);
  {
    std::lock_guard lock(handles_mutex_);
    // For a path without a slash, `npos + 1` wraps to 0 and the whole path becomes the name.
    handle_names_[file.value] = host_path.substr(host_path.find_last_of('/') + 1);
  }
  const char letter = volumes_.letter_of_host(host_path);
  // Files outside the listed volumes get no entry, and `write` takes a missing entry to mean that
  // no bytes need counting.
  if (!volumes_.volume(letter)) return;
  std::lock_guard lock(handles_mutex_);
  handle_volumes_[file.value] = letter;
}

std::optional<char> SimFileSystem::tracked(FileHandle file) {
  std::lock_guard lock(handles_mutex_);
  const auto it = handle_volumes_.find(file.value);
  if (it == handle_volumes_.end()) return std::nullopt;
  return it->second;
}

SysResult<void> SimFileSystem::account_whole(const std::string& host_path, std::uint64_t size) {
  const char letter = volumes_.letter_of_host(host_path);
  if (!volumes_.volume(letter)) return {};
  const auto before = real_.metadata(host_path);
  // A missing file or a directory counts as 0 bytes. Going from 100 bytes to 150 takes 50 from the
  // volume, and going from 100 to 40 gives 60 back. Callers settle this before writing, so content
  // that does not fit leaves the old file as it was.
  const std::uint64_t old_size = before && !before->is_directory ? before->size : 0;
  if (size > old_size && !volumes_.take(letter, size - old_size)) return sys_fail(win32::kDiskFull);
  if (size < old_size) volumes_.give(letter, old_size - size);
  return {};
}

// These checks return from the method that uses them, which a function could not do. The fault
// check comes first in most methods, so an armed fault wins over a bad path or a write-protected
// volume. KOVA_SIM_HOST expands to two statements and leaves `name` in the surrounding scope, so
// it cannot be the body of an `if` without braces.
#define KOVA_SIM_FAULT(op) \
  if (auto code = faults_.check(op)) return sys_fail(*code)
// The host file behind a machine path, or the call fails as Windows fails it.
#define KOVA_SIM_HOST(name, path) \
  auto name = host(path);         \
  if (!name) return std::unexpected(name.error())
#define KOVA_SIM_WRITABLE(host_path) \
  if (auto ok = writable(host_path); !ok) return std::unexpected(ok.error())

SysResult<FileHandle> SimFileSystem::create_new(const std::string& path) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  auto file = real_.create_new(*host_path);
  // Without this, later writes through the handle would neither count against the volume's free
  // bytes nor meet its write delay.
  if (file) track(*file, *host_path);
  return file;
}

SysResult<std::size_t> SimFileSystem::write(FileHandle file, std::span<const char> bytes) {
  KOVA_SIM_FAULT("WriteFile");
  // The limit may exceed the buffer, and `first` must not be asked for more than there is, hence
  // the minimum. The cut comes before the accounting, so only the shortened length is charged.
  if (auto limit = faults_.take_short_write()) bytes = bytes.first(std::min(*limit, bytes.size()));
  const auto letter = tracked(file);
  if (!letter) return real_.write(file, bytes);
  const auto volume = volumes_.volume(*letter);
  if (volume && volume->read_only) return sys_fail(win32::kWriteProtect);
  if (volume && volume->write_delay_ms > 0 && clock_)
    clock_->sleep_for(std::chrono::milliseconds(volume->write_delay_ms));
  // Only bytes past the file's end take free space.
  const auto at = real_.seek(file, 0, SeekFrom::current);
  const auto info = real_.handle_metadata(file);
  // When the position or size cannot be read, the growth is unknown, so the write goes ahead
  // without being counted.
  if (!at || !info) return real_.write(file, bytes);
  const std::uint64_t end = *at + bytes.size();
  // Overwriting costs nothing. In a file of 100 bytes, writing 30 at position 90 ends at 120 and
  // grows it by 20, while writing 30 at position 10 ends at 40 and grows it by 0.
  const std::uint64_t growth = end > info->size ? end - info->size : 0;
  // The space is reserved before the write, so a write that does not fit changes nothing in the
  // file.
  if (!volumes_.take(*letter, growth)) return sys_fail(win32::kDiskFull);
  auto written = real_.write(file, bytes);
  // Settles the reservation against what was really written. If 15 of those 30 bytes at position
  // 90 went in, the file ends at 105, so 5 of the 20 reserved are used and 15 go back. A failed
  // write returns all 20. The minimum keeps `used` from exceeding `growth`, so the subtraction
  // below cannot wrap.
  const std::uint64_t used = written ? std::min<std::uint64_t>(growth, *at + *written > info->size
                                                                           ? *at + *written - info->size
                                                                           : 0)
                                     : 0;
  volumes_.give(*letter, growth - used);
  return written;
}

SysResult<void> SimFileSystem::flush(FileHandle file) {
  KOVA_SIM_FAULT("FlushFileBuffers");
  return real_.flush(file);
}

SysResult<void> SimFileSystem::close(FileHandle file) {
  // All records go before the real close. Once the host has closed the handle it may give the same
  // number to another open, and erasing afterwards could remove the new file's records.
  let_go_above(file);
  {
    std::lock_guard lock(handles_mutex_);
    handle_volumes_.erase(file.value);
    handle_names_.erase(file.value);
    reparse_handles_.erase(file.value);
    held_paths_.erase(file.value);
  }
  // The real close runs before the fault is asked for, so an armed failure changes just the
  // reported result: the host handle is closed and its records are gone either way.
  auto closed = real_.close(file);
  KOVA_SIM_FAULT("CloseHandle");
  return closed;
}

SysResult<void> SimFileSystem::replace_file(const std::string& from, const std::string& to) {
  KOVA_SIM_FAULT("MoveFileExW");
  KOVA_SIM_HOST(host_from, from);
  KOVA_SIM_HOST(host_to, to);
  KOVA_SIM_WRITABLE(*host_to);
  // Read before the move, because afterwards the name leads to the new file and the old size is
  // lost. The bytes are given back only once the move has succeeded.
  const auto replaced = real_.link_metadata(*host_to);
  auto moved = real_.replace_file(*host_from, *host_to);
  if (moved && replaced && !replaced->is_directory)
    volumes_.give(volumes_.letter_of_host(*host_to), replaced->size);
  return moved;
}

SysResult<void> SimFileSystem::copy_file(const std::string& from, const std::string& to) {
  KOVA_SIM_FAULT("CopyFileW");
  KOVA_SIM_HOST(host_from, from);
  KOVA_SIM_HOST(host_to, to);
  KOVA_SIM_WRITABLE(*host_to);
  const auto source = real_.metadata(*host_from);
  // A source that is missing or is a directory skips the accounting, and the real copy reports
  // what is wrong with it.
  if (source && !source->is_directory) {
    if (auto room = account_whole(*host_to, source->size); !room) return room;
  }
  return real_.copy_file(*host_from, *host_to);
}

SysResult<std::string> SimFileSystem::read_file(const std::string& path) {
  KOVA_SIM_FAULT("ReadFile");
  KOVA_SIM_HOST(host_path, path);
  auto content = real_.read_file(*host_path);
  if (content) {
    // Asked for after the real read has succeeded, so a read that fails by itself never takes an
    // alteration.
    if (auto alter = faults_.take_read_alteration()) return (*alter)(std::move(*content));
  }
  return content;
}

SysResult<void> SimFileSystem::delete_file(const std::string& path) {
  KOVA_SIM_FAULT("DeleteFileW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  // The size has to be known before the entry is gone. The link's own metadata is read, since the
  // deletion removes the entry and not what it may point to.
  const auto before = real_.link_metadata(*host_path);
  auto deleted = real_.delete_file(*host_path);
  if (deleted && before && !before->is_directory) {
    volumes_.give(volumes_.letter_of_host(*host_path), before->size);
    // Tags are recorded by path, so one left behind would show up on the next entry created under
    // the same name.
    volumes_.forget_tags(*host_path);
  }
  return deleted;
}

SysResult<void> SimFileSystem::create_directory(const std::string& path) {
  KOVA_SIM_FAULT("CreateDirectoryW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  return real_.create_directory(*host_path);
}

SysResult<void> SimFileSystem::remove_directory(const std::string& path) {
  KOVA_SIM_FAULT("RemoveDirectoryW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  auto removed = real_.remove_directory(*host_path);
  if (removed) volumes_.forget_tags(*host_path);
  return removed;
}

SysResult<FileMetadata> SimFileSystem::metadata(const std::string& path) {
  KOVA_SIM_FAULT("GetFileAttributesExW");
  KOVA_SIM_HOST(host_path, path);
  return real_.metadata(*host_path);
}

// What lies on the machine's drive is named as Windows names it: "\\?\C:\...", and
// what lies in a listed volume's folder by that volume's letter ("\\?\D:\..."), the
// inverse of `host`; anything else keeps the host's name.
std::string SimFileSystem::machine_form(std::string resolved) {
  if (root_.empty()) return resolved;
  // `resolved` has its links followed, so the root must be resolved the same way before the two
  // are compared. Otherwise a root reached through a link would never match, and the host's name
  // would be returned.
  auto drive = real_.final_path(root_);
  if (!drive) return resolved;
  if (resolved != *drive && !resolved.starts_with(*drive + "/")) return resolved;
  std::string rest = resolved.substr(drive->size());
  char letter = kSystemDrive[0];
  const std::string_view root = without_trailing_slash(root_);
  // The volumes know their folders under the root as it was given, so the rest is joined to that
  // spelling and not to the resolved one. If D lives in "/srv/m/volumes/D", then "/volumes/D/a" is
  // found to be on D, the 16 - 6 = 10 leading characters are erased, and "/a" is left, giving
  // "\\?\D:\a".
  if (const char on = volumes_.letter_of_host(std::string(root) + rest); on != letter && volumes_.volume(on)) {
    letter = on;
    rest.erase(0, volume_host_folder(root, on).size() - root.size());
  }
  // The drive's own root leaves nothing after the prefix, and it is named with its backslash,
  // "\\?\C:\".
  if (rest.empty()) rest = "/";
  std::string out = std::string("\\\\?\\") + letter + ":";
  for (char c : rest) out.push_back(c == '/' ? '\\' : c);
  return out;
}

// The machine's files are host files under its root, so the host resolves them.
SysResult<std::string> SimFileSystem::final_path(const std::string& path) {
  KOVA_SIM_FAULT("GetFinalPathNameByHandleW");
  KOVA_SIM_HOST(host_path, path);
  auto resolved = real_.final_path(*host_path);
  if (!resolved) return resolved;
  return machine_form(std::move(*resolved));
}

SysResult<std::string> SimFileSystem::handle_final_path(FileHandle file) {
  KOVA_SIM_FAULT("GetFinalPathNameByHandleW");
  auto resolved = real_.handle_final_path(file);
  if (!resolved) return resolved;
  return machine_form(std::move(*resolved));
}

SysResult<FileHandle> SimFileSystem::open_append_no_follow(const std::string& path) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  auto file = real_.open_append_no_follow(*host_path);
  if (!file) return file;
  track(*file, *host_path);
  // A tag the machine records (a placeholder) is the entry's own attribute too.
  if (volumes_.tag_of(*host_path)) {
    std::lock_guard lock(handles_mutex_);
    // `handle_metadata` is given a handle and no path, so the finding is kept here for it to
    // report.
    reparse_handles_.insert(file->value);
  }
  return file;
}

SysResult<FileMetadata> SimFileSystem::link_metadata(const std::string& path) {
  KOVA_SIM_FAULT("GetFileAttributesExW");
  KOVA_SIM_HOST(host_path, path);
  return real_.link_metadata(*host_path);
}

SysResult<void> SimFileSystem::append_once(const std::string& path, std::span<const char> bytes) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  const char letter = volumes_.letter_of_host(*host_path);
  // An append adds all its bytes whatever the file's size, so the full length is reserved first
  // and returned if the append fails.
  if (volumes_.volume(letter) && !volumes_.take(letter, bytes.size())) return sys_fail(win32::kDiskFull);
  auto appended = real_.append_once(*host_path, bytes);
  if (!appended && volumes_.volume(letter)) volumes_.give(letter, bytes.size());
  return appended;
}

SysResult<void> SimFileSystem::write_whole(const std::string& path, std::span<const char> bytes) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  if (auto room = account_whole(*host_path, bytes.size()); !room) return room;
  return real_.write_whole(*host_path, bytes);
}

SysResult<FileHandle> SimFileSystem::open_read_shared(const std::string& path) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  auto file = real_.open_read_shared(*host_path);
  if (file) hold_above(*file, *host_path);
  return file;
}

SysResult<std::size_t> SimFileSystem::read(FileHandle file, std::span<char> bytes) {
  KOVA_SIM_FAULT("ReadFile");
  auto read = real_.read(file, bytes);
  if (!read) return read;
  std::string name;
  {
    std::lock_guard lock(handles_mutex_);
    if (const auto it = handle_names_.find(file.value); it != handle_names_.end()) name = it->second;
  }
  // The name was copied out above, so the lock is no longer held while the fault plan and the
  // alteration run. A handle without a recorded name is asked about with an empty one.
  if (auto alter = faults_.take_handle_read_alteration(name)) {
    const std::string altered = (*alter)(std::string(bytes.data(), *read));
    // Altered content may be longer or shorter than what was read. With a buffer of 8, a result of
    // 10 bytes is cut to 8, and one of 3 is reported as a read of 3. The file's position has moved
    // by the real count in either case.
    const std::size_t kept = std::min(altered.size(), bytes.size());
    std::copy_n(altered.data(), kept, bytes.data());
    return kept;
  }
  return read;
}

SysResult<FileMetadata> SimFileSystem::handle_metadata(FileHandle file) {
  KOVA_SIM_FAULT("GetFileInformationByHandle");
  auto metadata = real_.handle_metadata(file);
  if (!metadata) return metadata;
  std::lock_guard lock(handles_mutex_);
  if (reparse_handles_.contains(file.value)) metadata->reparse_point = true;
  return metadata;
}

SysResult<FileHandle> SimFileSystem::open_file(const std::string& path, FileRights access, FileRights share,
                                               Disposition disposition) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  // Opening an existing file just to read it is allowed on a write-protected volume. The right to
  // remove counts as a change, and so does any disposition that could create or empty the file.
  if (access.write || access.remove || disposition != Disposition::open_existing) {
    KOVA_SIM_WRITABLE(*host_path);
  }
  // `create_always` empties an existing file, so its size is noted before the open and given back
  // after it. A failed open returns earlier and frees nothing.
  std::uint64_t truncated = 0;
  if (disposition == Disposition::create_always) {
    if (const auto before = real_.metadata(*host_path); before && !before->is_directory) truncated = before->size;
  }
  auto file = real_.open_file(*host_path, access, share, disposition);
  if (!file) return file;
  track(*file, *host_path);
  volumes_.give(volumes_.letter_of_host(*host_path), truncated);
  return file;
}

SysResult<std::uint64_t> SimFileSystem::seek(FileHandle file, std::int64_t offset, SeekFrom from) {
  KOVA_SIM_FAULT("SetFilePointerEx");
  return real_.seek(file, offset, from);
}

SysResult<FileHandle> SimFileSystem::duplicate(FileHandle file) {
  KOVA_SIM_FAULT("DuplicateHandle");
  auto copy = real_.duplicate(file);
  if (copy) {
    {
      std::lock_guard lock(above_mutex_);
      if (const auto it = handle_above_.find(file.value); it != handle_above_.end()) {
        // The copy counts as a holder of its own. With one handle open the count goes from 1 to 2,
        // so closing either leaves the folders held until the other is closed too.
        for (const std::string& folder : it->second) ++above_[folder].handles;
        handle_above_[copy->value] = it->second;
      }
    }
    // `tracked` takes `handles_mutex_` itself, and that mutex is not recursive, so it has to
    // finish before the lock below is taken.
    if (const auto letter = tracked(file)) {
      std::lock_guard lock(handles_mutex_);
      handle_volumes_[copy->value] = *letter;
    }
  }
  return copy;
}

SysResult<void> SimFileSystem::rename(const std::string& from, const std::string& to, bool replace) {
  KOVA_SIM_FAULT("MoveFileExW");
  KOVA_SIM_HOST(host_from, from);
  KOVA_SIM_HOST(host_to, to);
  KOVA_SIM_WRITABLE(*host_from);
  KOVA_SIM_WRITABLE(*host_to);
  // Without MOVEFILE_COPY_ALLOWED nothing moves between volumes.
  if (volumes_.letter_of_host(*host_from) != volumes_.letter_of_host(*host_to))
    return sys_fail(win32::kNotSameDevice);
  const auto replaced = real_.link_metadata(*host_to);
  auto moved = real_.rename(*host_from, *host_to, replace);
  if (moved) {
    // If `replace` is false and the target exists, the rename is refused and this is not reached,
    // so its bytes stay counted.
    if (replaced && !replaced->is_directory)
      volumes_.give(volumes_.letter_of_host(*host_to), replaced->size);
    volumes_.moved(*host_from, *host_to);
  }
  return moved;
}

SysResult<void> SimFileSystem::move_no_replace(const std::string& from, const std::string& to) {
  KOVA_SIM_FAULT("MoveFileW");
  KOVA_SIM_HOST(host_from, from);
  KOVA_SIM_HOST(host_to, to);
  KOVA_SIM_WRITABLE(*host_from);
  KOVA_SIM_WRITABLE(*host_to);
  if (volumes_.letter_of_host(*host_from) != volumes_.letter_of_host(*host_to))
    return sys_fail(win32::kNotSameDevice);
  // Whether another program holds the entry depends on the time, so without a clock the question
  // is not asked. Nothing can be replaced by this move, so there are no bytes to give back.
  if (clock_)
    if (auto code = volumes_.held(*host_from, clock_->precise_filetime())) return sys_fail(*code);
  auto moved = real_.move_no_replace(*host_from, *host_to);
  if (moved) volumes_.moved(*host_from, *host_to);
  return moved;
}

// An entry the machine records a reparse tag for (a junction it made, a cloud
// placeholder) carries that tag, as Windows reports it.
void SimFileSystem::add_recorded_tag(FileAttributes& attributes, const std::string& host_path) {
  if (const auto tag = volumes_.tag_of(host_path)) {
    // On Windows the normal attribute is valid only when it stands alone, so it is cleared when
    // the reparse bit is set. The other bits stay as the host reported them.
    attributes.attributes = (attributes.attributes & ~kAttributeNormal) | kAttributeReparsePoint;
    attributes.reparse_tag = *tag;
  }
}

SysResult<FileAttributes> SimFileSystem::attributes_no_follow(const std::string& path) {
  KOVA_SIM_FAULT("GetFileAttributesExW");
  KOVA_SIM_HOST(host_path, path);
  auto attributes = real_.attributes_no_follow(*host_path);
  if (!attributes) return attributes;
  add_recorded_tag(*attributes, *host_path);
  return attributes;
}

SysResult<std::uint64_t> SimFileSystem::free_bytes_for_caller(const std::string& path) {
  KOVA_SIM_FAULT("GetDiskFreeSpaceExW");
  KOVA_SIM_HOST(host_path, path);
  // The volume answers for any existing folder or file on it.
  if (auto there = real_.metadata(*host_path); !there) return std::unexpected(there.error());
  // A listed volume answers with the same count that writes take from and deletions give to, so a
  // caller sees its own changes. Other paths get the host disk's figure.
  if (const auto volume = volumes_.volume(volumes_.letter_of_host(*host_path))) return volume->free_bytes;
  return real_.free_bytes_for_caller(*host_path);
}

SysResult<FileHandle> SimFileSystem::create_new_temporary(const std::string& path) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  auto file = real_.create_new_temporary(*host_path);
  if (file) track(*file, *host_path);
  return file;
}

SysResult<void> SimFileSystem::set_attributes_normal(const std::string& path) {
  KOVA_SIM_FAULT("SetFileAttributesW");
  KOVA_SIM_HOST(host_path, path);
  KOVA_SIM_WRITABLE(*host_path);
  return real_.set_attributes_normal(*host_path);
}

SysResult<bool> SimFileSystem::readable_by_desktop_user(const std::string& path) {
  KOVA_SIM_FAULT("AccessCheck");
  KOVA_SIM_HOST(host_path, path);
  auto readable = real_.readable_by_desktop_user(*host_path);
  // Both sides have to agree: a refusal or an error from the host is final, and the machine's own
  // rules are asked only after the host has said yes.
  if (!readable || !*readable) return readable;
  return volumes_.desktop_user_reads(*host_path);
}

// Handles recorded here are the ones the folder-relative calls accept. One that came from
// `open_file` is not among them, so using it as a folder fails with an invalid handle.
void SimFileSystem::note_held(FileHandle handle, const std::string& host_path) {
  std::lock_guard lock(handles_mutex_);
  held_paths_[handle.value] = host_path;
}

SysResult<std::string> SimFileSystem::held_path(FileHandle folder) {
  std::lock_guard lock(handles_mutex_);
  const auto it = held_paths_.find(folder.value);
  if (it == held_paths_.end()) return sys_fail(win32::kInvalidHandle);
  return it->second;
}

std::string SimFileSystem::spelled_in(FileHandle folder, const std::string& name) {
  // Asks `real_` and not this class's own `attributes_at`, which calls this method and would
  // recurse. An entry found under the exact spelling, or an error other than "not found", keeps
  // the name as given, so the folder is listed only after a miss.
  auto there = real_.attributes_at(folder, name);
  if (there || !is_not_found(there.error())) return name;
  auto entries = real_.list_at(folder);
  if (!entries) return name;
  // With "report.txt" in the folder, "Report.TXT" comes back as "report.txt". If several entries
  // differ by case alone, the first one listed is taken.
  for (const auto& entry : *entries)
    if (entry.name.size() == name.size() && text::equal_ignoring_ascii_case(entry.name, name)) return entry.name;
  return name;
}

// The held folder's host path, or the call fails as Windows fails it on a handle it
// did not open.
#define KOVA_SIM_HELD(name, folder) \
  auto name = held_path(folder);     \
  if (!name) return std::unexpected(name.error())

SysResult<FileHandle> SimFileSystem::hold_folder(const std::string& path) {
  KOVA_SIM_FAULT("CreateFileW");
  KOVA_SIM_HOST(host_path, path);
  auto folder = real_.hold_folder(*host_path);
  if (!folder) return folder;
  note_held(*folder, *host_path);
  hold_above(*folder, *host_path);
  return folder;
}

SysResult<FileHandle> SimFileSystem::hold_folder_at(FileHandle parent, const std::string& name) {
  KOVA_SIM_FAULT("NtOpenFile");
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, parent);
  // The same spelling goes to the host and into the recorded path, so tags looked up by that path
  // later match the entry as it stands on disk.
  const std::string spelled = spelled_in(parent, name);
  auto folder = real_.hold_folder_at(parent, spelled);
  if (!folder) return folder;
  note_held(*folder, *above + "/" + spelled);
  hold_above(*folder, *above + "/" + spelled);
  return folder;
}

SysResult<FileAttributes> SimFileSystem::handle_attributes(FileHandle file) {
  KOVA_SIM_FAULT("GetFileInformationByHandleEx");
  auto attributes = real_.handle_attributes(file);
  if (!attributes) return attributes;
  // The path is copied out under the lock, and the tag is looked up after the lock is released. A
  // handle with no recorded path reports the host's attributes alone.
  std::optional<std::string> host_path;
  {
    std::lock_guard lock(handles_mutex_);
    if (const auto it = held_paths_.find(file.value); it != held_paths_.end()) host_path = it->second;
  }
  if (host_path) add_recorded_tag(*attributes, *host_path);
  return attributes;
}

SysResult<FileAttributes> SimFileSystem::attributes_at(FileHandle folder, const std::string& name) {
  KOVA_SIM_FAULT("NtOpenFile");
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, folder);
  const std::string spelled = spelled_in(folder, name);
  auto attributes = real_.attributes_at(folder, spelled);
  if (!attributes) return attributes;
  add_recorded_tag(*attributes, *above + "/" + spelled);
  return attributes;
}

SysResult<FileHandle> SimFileSystem::open_file_at(FileHandle folder, const std::string& name, FileRights access,
                                                  FileRights share, Disposition disposition) {
  KOVA_SIM_FAULT("NtCreateFile");
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, folder);
  const std::string host_path = *above + "/" + spelled_in(folder, name);
  if (access.write || access.remove || disposition != Disposition::open_existing) {
    KOVA_SIM_WRITABLE(host_path);
  }
  // Cutting off the folder and its slash yields the spelled name again: with the folder "/srv/m/a"
  // of 8 characters, "/srv/m/a/f" from position 9 is "f".
  auto file = real_.open_file_at(folder, host_path.substr(above->size() + 1), access, share, disposition);
  if (!file) return file;
  track(*file, host_path);
  note_held(*file, host_path);
  return file;
}

SysResult<void> SimFileSystem::rename_at(FileHandle folder, const std::string& from, const std::string& to,
                                         bool replace) {
  KOVA_SIM_FAULT("SetFileInformationByHandle");
  if (!is_single_name(from) || !is_single_name(to)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, folder);
  KOVA_SIM_WRITABLE(*above);
  const std::string source = spelled_in(folder, from);
  const std::string target = spelled_in(folder, to);
  // Another program's handle on the entry refuses its opening for the rename.
  if (clock_)
    if (auto code = volumes_.held(*above + "/" + source, clock_->precise_filetime())) return sys_fail(*code);
  const auto replaced = real_.attributes_at(folder, target);
  // The size is read through a short-lived handle opened with no rights and full sharing. It is
  // closed before the rename so that it does not stand in the way. If the entry cannot be opened,
  // the size stays 0 and nothing is given back.
  std::uint64_t replaced_size = 0;
  if (replaced && !replaced->is_directory()) {
    if (auto file = real_.open_file_at(folder, target, {}, {true, true, true}, Disposition::open_existing)) {
      if (auto meta = real_.handle_metadata(*file)) replaced_size = meta->size;
      (void)real_.close(*file);
    }
  }
  auto moved = real_.rename_at(folder, source, target, replace);
  if (moved) {
    // Both names lie in the one held folder, so a single volume letter covers them and no check
    // for a move between volumes is needed.
    volumes_.give(volumes_.letter_of_host(*above), replaced_size);
    volumes_.moved(*above + "/" + source, *above + "/" + target);
  }
  return moved;
}

SysResult<void> SimFileSystem::create_directory_at(FileHandle folder, const std::string& name) {
  KOVA_SIM_FAULT("NtCreateFile");
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, folder);
  const std::string spelled = spelled_in(folder, name);
  KOVA_SIM_WRITABLE(*above + "/" + spelled);
  return real_.create_directory_at(folder, spelled);
}

SysResult<void> SimFileSystem::delete_at(FileHandle folder, const std::string& name) {
  KOVA_SIM_FAULT("SetFileInformationByHandle");
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, folder);
  KOVA_SIM_WRITABLE(*above);
  const std::string spelled = spelled_in(folder, name);
  // The size is taken first, because it cannot be read once the entry is gone. The handle used for
  // it is closed before the deletion, and the bytes are returned only if the deletion succeeds.
  std::uint64_t size = 0;
  if (auto file = real_.open_file_at(folder, spelled, {}, {true, true, true}, Disposition::open_existing)) {
    if (auto meta = real_.handle_metadata(*file)) size = meta->size;
    (void)real_.close(*file);
  }
  auto deleted = real_.delete_at(folder, spelled);
  if (deleted) {
    volumes_.give(volumes_.letter_of_host(*above), size);
    volumes_.forget_tags(*above + "/" + spelled);
  }
  return deleted;
}

SysResult<std::vector<DirectoryEntry>> SimFileSystem::list_at(FileHandle folder) {
  KOVA_SIM_FAULT("GetFileInformationByHandleEx");
  // The path itself is not used; this turns away a handle that was not held through this object.
  KOVA_SIM_HELD(above, folder);
  return real_.list_at(folder);
}

// Only administrators and SYSTEM write there: the machine keeps that list, which the
// desktop user's own programs meet (the control's "user_file").
SysResult<FileHandle> SimFileSystem::create_protected_folder_at(FileHandle parent, const std::string& name) {
  KOVA_SIM_FAULT("NtCreateFile");
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, parent);
  const std::string host_path = *above + "/" + spelled_in(parent, name);
  KOVA_SIM_WRITABLE(host_path);
  auto folder = real_.create_protected_folder_at(parent, host_path.substr(above->size() + 1));
  if (!folder) return folder;
  // Recorded only after the host has created the folder, so a failed call leaves no restriction
  // behind for that path.
  volumes_.restrict_writers(host_path, {"Administrators", "SYSTEM"});
  // Makes the returned handle usable as the parent in later folder-relative calls, just like one
  // from `hold_folder`.
  note_held(*folder, host_path);
  hold_above(*folder, host_path);
  return folder;
}

SysResult<void> SimFileSystem::remove_directory_at(FileHandle folder, const std::string& name) {
  KOVA_SIM_FAULT("SetFileInformationByHandle");
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  KOVA_SIM_HELD(above, folder);
  KOVA_SIM_WRITABLE(*above);
  const std::string spelled = spelled_in(folder, name);
  auto removed = real_.remove_directory_at(folder, spelled);
  if (removed) volumes_.forget_tags(*above + "/" + spelled);
  return removed;
}

#undef KOVA_SIM_HELD

#undef KOVA_SIM_HOST
#undef KOVA_SIM_FAULT
#undef KOVA_SIM_WRITABLE

}  // namespace kova::platform::sim
