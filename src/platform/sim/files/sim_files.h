#pragma once
#include <string_view>

#include "platform/files.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sys_error.h"

namespace kova::platform::sim {

// The machine's one drive, as its image paths and its Windows folder name it.
inline constexpr std::string_view kSystemDrive = "C:";

// The host file a machine path names, resolved as Windows resolves it: every path
// lies on the machine's one drive, under its root. "." and ".." are taken out (never
// above the drive's root), a path without a drive ("\x", "x") is on that drive, and
// the extended-length form ("\\?\C:\...") is taken literally, so a "/", "." or ".."
// in it is ERROR_INVALID_NAME. Another drive is ERROR_PATH_NOT_FOUND, a share
// ERROR_BAD_NETPATH, a device ERROR_FILE_NOT_FOUND. The host names the machine hands
// out for itself (under its root, and its own program's image) name those files.
// Without a root the path is the host's own.
SysResult<std::string> host_path_of(std::string_view machine_root, std::string_view path,
                                    std::string_view own_image = {});

// The simulated machine's files: real host files (the machine's folders live under
// its root) with the machine's armed faults applied in front of every call.
class SimFileSystem final : public FileSystem {
 public:
  SimFileSystem(FileSystem& real, FaultPlan& faults, std::string machine_root = {},
                std::string own_image = {})
      : real_(real),
        faults_(faults),
        root_(std::move(machine_root)),
        own_image_(std::move(own_image)) {}

  SysResult<FileHandle> create_new(const std::string& path) override;
  SysResult<std::size_t> write(FileHandle file, std::span<const char> bytes) override;
  SysResult<void> flush(FileHandle file) override;
  SysResult<void> close(FileHandle file) override;
  SysResult<void> replace_file(const std::string& from, const std::string& to) override;
  SysResult<void> copy_file(const std::string& from, const std::string& to) override;
  SysResult<std::string> read_file(const std::string& path) override;
  SysResult<void> delete_file(const std::string& path) override;
  SysResult<void> create_directory(const std::string& path) override;
  SysResult<void> remove_directory(const std::string& path) override;
  SysResult<FileMetadata> metadata(const std::string& path) override;
  SysResult<FileMetadata> link_metadata(const std::string& path) override;
  SysResult<void> append_once(const std::string& path, std::span<const char> bytes) override;
  SysResult<void> write_whole(const std::string& path, std::span<const char> bytes) override;
  SysResult<std::string> final_path(const std::string& path) override;
  SysResult<FileHandle> open_read_shared(const std::string& path) override;
  SysResult<std::size_t> read(FileHandle file, std::span<char> bytes) override;
  SysResult<FileMetadata> handle_metadata(FileHandle file) override;

 private:
  SysResult<std::string> host(const std::string& path) const {
    return host_path_of(root_, path, own_image_);
  }

  FileSystem& real_;
  FaultPlan& faults_;
  const std::string root_;
  const std::string own_image_;
};

}  // namespace kova::platform::sim
