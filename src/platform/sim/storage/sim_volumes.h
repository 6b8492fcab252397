#pragma once
// The machine's volumes and reparse points as its file system meets them: which
// host folder a drive letter lives in, which volume a host file is on, how many free
// bytes a listed volume has left, and the reparse tags host links cannot carry.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/files/case_blind.h"
#include "platform/sim/storage/sim_storage_state.h"
#include "platform/sys_error.h"

namespace kova::platform::sim {

class SimMachine;

// The upper-case drive letter of a machine path ("d:\x", "\\?\D:\x"); nullopt when the
// path names no drive.
std::optional<char> drive_letter_of(std::string_view path);
// The same path on the system drive (its letter swapped for "C").
std::string on_system_drive(std::string_view path);
// Host folder of a volume other than C: under the machine's root.
std::string volume_host_folder(std::string_view machine_root, char letter);

class SimVolumes {
 public:
  // Without a machine no volume is listed and no tag is kept.
  SimVolumes(SimMachine* machine, std::string machine_root)
      : machine_(machine), root_(std::move(machine_root)) {}

  std::optional<SimVolume> volume(char letter) const;
  // The host file a machine path names (see host_path_of), a listed volume's paths
  // under its folder, names resolved case-blind.
  SysResult<std::string> host_path(std::string_view path, std::string_view own_image = {}) const;
  // The drive letter whose host folder holds `host_path` ('C' for the rest of the root).
  char letter_of_host(std::string_view host_path) const;
  // Takes `bytes` from a listed volume's free bytes; false, taking nothing, when they
  // do not fit. A volume that is not listed always has room.
  bool take(char letter, std::uint64_t bytes);
  void give(char letter, std::uint64_t bytes);
  // The tag recorded for the entry at `host_path`, if any. Until a machine has had a
  // tag recorded (see note_tags_recorded) this asks no store, so a start that only
  // appends to its own files never opens the machine's database.
  std::optional<std::uint32_t> tag_of(std::string_view host_path) const;
  // Marks the root as one whose store may hold tags; called before the first is recorded.
  static void note_tags_recorded(std::string_view machine_root);
  // Whether the desktop user may read the entry at `host_path`: the nearest access
  // rule on it or a folder above it decides; none lets the user read.
  bool desktop_user_reads(std::string_view host_path) const;
  // Whether a program of the desktop user, unelevated, may write, rename or delete the
  // entry at `host_path` or make one there: the nearest write rule on it or a folder
  // above it decides; none lets the user.
  bool desktop_user_writes(std::string_view host_path) const;
  // Records that only `writers` may write in the folder at `host_path` (the access
  // list its maker gave it).
  void restrict_writers(std::string_view host_path, std::vector<std::string> writers);
  // The readers of the rule recorded on the entry itself, if any.
  std::optional<std::vector<std::string>> own_readers(std::string_view host_path) const;
  // The code a rename of the entry at `host_path` fails with while a hold on it (or
  // on a folder above it) lasts at machine time `now_filetime`.
  std::optional<std::uint32_t> held(std::string_view host_path, std::uint64_t now_filetime) const;
  // Entries below a deleted folder keep no tag or write rule of the old name.
  void forget_tags(std::string_view host_path);
  // A renamed entry: no tag stays under the old name, and its write rules (an access
  // list travels with its entry) are the new name's.
  void moved(std::string_view from, std::string_view to);

  const std::string& root() const { return root_; }

 private:
  std::string relative(std::string_view host_path) const;

  SimMachine* machine_;
  const std::string root_;
  std::shared_ptr<CaseBlindNames> names_ = std::make_shared<CaseBlindNames>();
};

}  // namespace kova::platform::sim
