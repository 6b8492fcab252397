#pragma once
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/storage/sim_volumes.h"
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
// its root) with the machine's armed faults applied in front of every call. Names
// resolve case-blind. With the machine at hand its other volumes are there too (a
// drive letter it lists lives under "volumes/<letter>", and a final path there is
// named by that letter again), listed volumes count their
// free bytes (a write that does not fit fails with ERROR_DISK_FULL and writes
// nothing), a write-protected one refuses changes with ERROR_WRITE_PROTECT, and the
// reparse tags it records are reported on their entries.
class SimFileSystem final : public FileSystem {
 public:
  // A volume's write delay passes on `clock` (set by the host; without one writes
  // take no time).
  void set_clock(Clock& clock) { clock_ = &clock; }

  SimFileSystem(FileSystem& real, FaultPlan& faults, std::string machine_root = {},
                std::string own_image = {}, SimMachine* machine = nullptr)
      : real_(real),
        faults_(faults),
        root_(std::move(machine_root)),
        own_image_(std::move(own_image)),
        machine_(machine),
        volumes_(machine, root_) {}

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
  SysResult<std::string> handle_final_path(FileHandle file) override;
  SysResult<FileHandle> open_append_no_follow(const std::string& path) override;
  SysResult<FileHandle> open_file(const std::string& path, FileRights access, FileRights share,
                                  Disposition disposition) override;
  SysResult<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekFrom from) override;
  SysResult<FileHandle> duplicate(FileHandle file) override;
  SysResult<void> rename(const std::string& from, const std::string& to, bool replace) override;
  SysResult<void> move_no_replace(const std::string& from, const std::string& to) override;
  SysResult<FileAttributes> attributes_no_follow(const std::string& path) override;
  SysResult<std::uint64_t> free_bytes_for_caller(const std::string& path) override;
  SysResult<FileHandle> create_new_temporary(const std::string& path) override;
  SysResult<void> set_attributes_normal(const std::string& path) override;
  SysResult<bool> readable_by_desktop_user(const std::string& path) override;
  SysResult<FileHandle> hold_folder(const std::string& path) override;
  SysResult<FileHandle> hold_folder_at(FileHandle parent, const std::string& name) override;
  SysResult<FileAttributes> handle_attributes(FileHandle file) override;
  SysResult<FileAttributes> attributes_at(FileHandle folder, const std::string& name) override;
  SysResult<FileHandle> open_file_at(FileHandle folder, const std::string& name, FileRights access, FileRights share,
                                     Disposition disposition) override;
  SysResult<void> rename_at(FileHandle folder, const std::string& from, const std::string& to, bool replace) override;
  SysResult<void> create_directory_at(FileHandle folder, const std::string& name) override;
  SysResult<void> delete_at(FileHandle folder, const std::string& name) override;
  SysResult<std::vector<DirectoryEntry>> list_at(FileHandle folder) override;
  SysResult<FileHandle> create_protected_folder_at(FileHandle parent, const std::string& name) override;
  SysResult<void> remove_directory_at(FileHandle folder, const std::string& name) override;
  // The host file under the machine's root; the path itself when it names none.
  std::string location_for_people(const std::string& path) override;

 private:
  SysResult<std::string> host(const std::string& path) const;
  // A resolved host path as the machine names it.
  std::string machine_form(std::string resolved);
  // ERROR_WRITE_PROTECT when the host file lies on a write-protected volume.
  SysResult<void> writable(const std::string& host_path) const;
  // The listed volume a handle's file is on, for what its writes take.
  void track(FileHandle file, const std::string& host_path);
  std::optional<char> tracked(FileHandle file);
  // Takes the bytes that a whole-file write of `size` bytes adds to `host_path`, or
  // gives back what it frees; ERROR_DISK_FULL when they do not fit.
  SysResult<void> account_whole(const std::string& host_path, std::uint64_t size);

  FileSystem& real_;
  FaultPlan& faults_;
  Clock* clock_ = nullptr;
  const std::string root_;
  const std::string own_image_;
  SimMachine* machine_;
  // The path the machine lists the program's own process under, which names the
  // program's own file too; read once.
  mutable std::once_flag own_machine_path_read_;
  mutable std::string own_machine_path_;
  SimVolumes volumes_;
  std::mutex handles_mutex_;
  std::map<std::intptr_t, char> handle_volumes_;
  // The file name of each handle, for faults armed on one file.
  std::map<std::intptr_t, std::string> handle_names_;
  // Handles opened on an entry the machine records a reparse tag for.
  std::set<std::intptr_t> reparse_handles_;
  // The host path each held folder, and each file opened in one, had when opened: for
  // the tags recorded on it and the volume it is on.
  std::map<std::intptr_t, std::string> held_paths_;
  void add_recorded_tag(FileAttributes& attributes, const std::string& host_path);
  // The host path of the held `folder`; ERROR_INVALID_HANDLE for another handle.
  SysResult<std::string> held_path(FileHandle folder);
  // `name` as the held folder spells it, letter case aside (the name itself when no
  // entry matches it).
  std::string spelled_in(FileHandle folder, const std::string& name);
  void note_held(FileHandle handle, const std::string& host_path);
  // Every folder of the machine above an open handle is held for it, as Windows holds
  // them: none can be renamed until the handle is closed.
  void hold_above(FileHandle handle, const std::string& host_path);
  void let_go_above(FileHandle handle);
  std::mutex above_mutex_;
  struct Above {
    int descriptor = -1;
    int handles = 0;
  };
  std::map<std::string, Above> above_;
  std::map<std::intptr_t, std::vector<std::string>> handle_above_;
};

}  // namespace kova::platform::sim
