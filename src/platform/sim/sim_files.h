/*
 * Declares a FileSystem that stands in front of another one and shares the machine's fault plan.
 * Callers use it like the real one: by path for whole-file and folder work, or through a handle
 * for stepwise writing.
 */
#pragma once
#include "platform/files.h"
#include "platform/sim/fault_plan.h"

namespace kova::platform::sim {

// The simulated machine's files: real host files (the machine's folders live under
// its root) with the machine's armed faults applied in front of every call.
class SimFileSystem final : public FileSystem {
 public:
  SimFileSystem(FileSystem& real, FaultPlan& faults) : real_(real), faults_(faults) {}

  // The one call here that yields a FileHandle; write, flush and close each take such a handle, so
  // a stepwise write begins here and ends with close.
  SysResult<FileHandle> create_new(const std::string& path) override;
  SysResult<std::size_t> write(FileHandle file, std::span<const char> bytes) override;
  SysResult<void> flush(FileHandle file) override;
  SysResult<void> close(FileHandle file) override;
  SysResult<void> replace_file(const std::string& from, const std::string& to) override;
  SysResult<std::string> read_file(const std::string& path) override;
  SysResult<void> delete_file(const std::string& path) override;
  SysResult<void> create_directory(const std::string& path) override;
  SysResult<void> remove_directory(const std::string& path) override;
  SysResult<FileMetadata> metadata(const std::string& path) override;
  SysResult<FileMetadata> link_metadata(const std::string& path) override;
  SysResult<void> append_once(const std::string& path, std::span<const char> bytes) override;
  SysResult<void> write_whole(const std::string& path, std::span<const char> bytes) override;
  SysResult<std::string> final_path(const std::string& path) override;

 private:
  // Both are references, not owned: the wrapped file system and the plan must outlive this object.
  FileSystem& real_;
  FaultPlan& faults_;
};

}  // namespace kova::platform::sim
