#pragma once
// A file this elevated program hands to another program that opens it by its path
// (an installer the shell starts, a package msiexec reads). It is made in a folder
// created fresh for it that only administrators and SYSTEM can write, inside the held
// folder it is made in, and written through a handle that shares reading only. Sealed,
// it is open again for reading with read sharing only: from then until release() no
// program can write, rename or delete it, and what is read through held() is what the
// other program opens. A file the other program must not lose is released only once
// that program has it open.
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/files.h"
#include "platform/random.h"

namespace kova::platform {

class HandOverFile {
 public:
  // The folder `folder_prefix` followed by random letters in the folder `parent` (the
  // folder itself opened without following a link at its name, refused when it is
  // one), and in it the file `file_name`, open for writing. The failure is the
  // system's error text.
  static Result<HandOverFile> create(FileSystem& files, Random& random, const std::string& parent,
                                     std::string_view folder_prefix, const std::string& file_name);
  HandOverFile(HandOverFile&& other) noexcept;
  HandOverFile(const HandOverFile&) = delete;
  HandOverFile& operator=(const HandOverFile&) = delete;
  HandOverFile& operator=(HandOverFile&&) = delete;
  // Closes what is still open; the file and its folder stay (see discard()).
  ~HandOverFile();

  // Every byte through the writing handle; the failure is the system's error text.
  Result<void> write(std::string_view bytes);
  // Flushes and closes the writing handle, then opens the file again for reading,
  // sharing reading only, read from its start. Windows starts no program from a file
  // another handle may write, so the writer cannot be the handle that is kept.
  Result<void> seal();
  // The sealed file's handle (invalid before seal()).
  FileHandle held() const { return held_; }
  // Reads through held() from the start again.
  Result<void> rewind();
  const std::string& path() const { return path_; }
  const std::string& folder_path() const { return folder_path_; }
  // Lets go of the file: the other program has it open.
  void release();
  // Deletes the file and its folder (for a hand-over that did not happen, or one that
  // is over).
  void discard();

 private:
  HandOverFile(FileSystem& files, FileHandle parent, FileHandle folder, std::string folder_path,
               std::string file_name, FileHandle writer);
  void close(FileHandle& handle);

  FileSystem* files_;
  FileHandle parent_;
  FileHandle folder_;
  std::string folder_path_;
  std::string file_name_;
  std::string path_;
  FileHandle writer_;
  FileHandle held_;
};

}  // namespace kova::platform
