#pragma once
#include <string_view>

#include "platform/files.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova::platform::sim {

// The machine's one drive, as its image paths and its Windows folder name it.
inline constexpr std::string_view kSystemDrive = "C:";

// The host file a machine path names: a path on the system drive ("C:\\Windows\\x",
// either separator, either case of the letter) lies under the machine's root; any
// other path is taken as the host names it.
std::string host_path_of(std::string_view machine_root, std::string_view path);

// The simulated machine's files: real host files (the machine's folders live under
// its root) with the machine's armed faults applied in front of every call.
class SimFileSystem final : public FileSystem {
 public:
  SimFileSystem(FileSystem& real, FaultPlan& faults, std::string machine_root = {})
      : real_(real), faults_(faults), root_(std::move(machine_root)) {}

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
  std::string host(const std::string& path) const { return root_.empty() ? path : host_path_of(root_, path); }

  FileSystem& real_;
  FaultPlan& faults_;
  const std::string root_;
};

}  // namespace kova::platform::sim
