#pragma once
// Opens of a path the user picked in a dialog. The program runs elevated, and any
// process of the user may turn a folder of the picked path, or the file itself, into a
// link (a junction to a system folder) after the pick. So every open of a picked path
// refuses a reparse point that leads to another name anywhere from the drive down at
// that moment, and holds the opened handle to be the picked path itself (its final
// path, every link resolved): nothing is read or written anywhere else. Reparse points
// that redirect nothing (the placeholders of a cloud-synced Desktop or Documents,
// deduplicated or compressed files) are opened as what they are.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/files.h"
#include "platform/held_folders.h"

namespace kova::platform {

inline constexpr const char* kPickedPathLinked = "所选路径经过链接或重解析点，未读写任何内容";
inline constexpr const char* kPickedPathElsewhere = "所选路径打开后指向别处，未读写任何内容";

// Every level of `path` from the drive down (the drive, its root, each folder, the
// entry itself), each read without following it: a symbolic link, a junction, a mount
// point (a name surrogate) or a reparse point of unknown tag refuses. A missing level
// ends the walk, as nothing below it exists yet.
Result<void> refuse_linked_levels(FileSystem& files, const std::string& path);

// Whether the open `file` is at `path`: its final path names the same entry by
// Windows rules (a verbatim or plain drive prefix, either separator, ASCII letters in
// any case).
Result<void> check_handle_at(FileSystem& files, FileHandle file, std::string_view path);

// Whether the open `file` has one name only. A second name (a hard link) made at the
// picked name after the pick is another file's, one the user may not be able to read,
// so a picked file of several names is refused as a linked one.
Result<void> refuse_second_names(FileSystem& files, FileHandle file);

// A picked file to read, held with its folders: every level from the drive down to its
// folder held (platform/held_folders.h), the file opened in the last one as itself (a
// link at its name is refused), its handle at the picked path and of one name. Shared
// with readers only, nobody writes, renames or deletes it while it is held, nor a
// folder above it; what is read goes through its handle, never the path again.
class HeldPickedFile {
 public:
  HeldPickedFile(HeldPickedFile&& other) noexcept
      : files_(other.files_), folders_(std::move(other.folders_)), file_(std::exchange(other.file_, {})) {
    other.folders_.reset();
  }
  HeldPickedFile(const HeldPickedFile&) = delete;
  HeldPickedFile& operator=(const HeldPickedFile&) = delete;
  HeldPickedFile& operator=(HeldPickedFile&&) = delete;
  ~HeldPickedFile() { release(); }
  FileHandle handle() const { return file_; }
  // Closes the file and lets its folders go.
  void release();

 private:
  HeldPickedFile(FileSystem& files, HeldFolders folders, FileHandle file)
      : files_(&files), folders_(std::move(folders)), file_(file) {}
  friend Result<HeldPickedFile> hold_picked_file(FileSystem& files, const std::string& path, FileRights share);
  FileSystem* files_;
  std::optional<HeldFolders> folders_;
  FileHandle file_;
};

// Opens the picked file at `path` for reading as above, granting `share` to other
// openers (readers only unless asked).
Result<HeldPickedFile> hold_picked_file(FileSystem& files, const std::string& path,
                                        FileRights share = FileRights{.read = true});

// Appends `bytes` in one write to the file `name` of a picked folder held at
// `folder` (platform/held_folders.h), made there when missing: a link at the name is
// neither followed nor written, the handle must be at the folder's path (a folder
// moved meanwhile is not the picked one any more), and a file of several names (a
// hard link) gets nothing. A file this call made and then refused, or could not write
// whole, is removed again.
Result<void> append_in_held_folder(FileSystem& files, FileHandle held, const std::string& folder,
                                   const std::string& name, std::span<const char> bytes);

// Whether two paths name the same entry by the rules above; a ".." step never does.
bool same_entry_path(std::string_view a, std::string_view b);

}  // namespace kova::platform
