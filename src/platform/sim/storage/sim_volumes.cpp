/*
 * Maps Windows paths to files below the machine's root folder and answers storage questions about
 * them: free space, reparse tags, folder holds and who may read or write. A path's drive letter
 * selects either the root itself or a folder under volumes, and the result then goes through name
 * resolution. Tags, holds and rules live in the machine state under root-relative paths, so
 * lookups first shorten the host path with relative(). A marker file on disk tells whether a tag
 * or write rule was ever stored; it has to exist before the first one is, or the lookups that test
 * it will skip the store.
 */
#include "platform/sim/storage/sim_volumes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "platform/sim/files/case_blind.h"
#include "platform/sim/files/sim_files.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the drive letter stands in `path`, or npos.
std::size_t letter_index(std::string_view path) {
  // In the long form "\\?\D:\x" the letter is at index 4, in "D:\x" at 0. A path without a drive
  // letter, such as a network share, gives npos.
  const std::size_t at = path.starts_with("\\\\?\\") ? 4 : 0;
  if (path.size() >= at + 2 && is_letter(path[at]) && path[at + 1] == ':') return at;
  return std::string_view::npos;
}

}  // namespace

std::optional<char> drive_letter_of(std::string_view path) {
  const std::size_t at = letter_index(path);
  if (at == std::string_view::npos) return std::nullopt;
  return upper(path[at]);
}

std::string on_system_drive(std::string_view path) {
  std::string out(path);
  // Only the letter changes, so a long-path prefix survives: "\\?\D:\Games" becomes
  // "\\?\C:\Games".
  if (const std::size_t at = letter_index(path); at != std::string_view::npos) out[at] = 'C';
  return out;
}

// Gives "/m/volumes/D" for root "/m/" and letter 'd'; the trailing slash is dropped so that none
// is doubled.
std::string volume_host_folder(std::string_view machine_root, char letter) {
  std::string root(machine_root);
  if (root.ends_with('/')) root.pop_back();
  return root + "/volumes/" + std::string(1, upper(letter));
}

std::optional<SimVolume> SimVolumes::volume(char letter) const {
  // The system drive is the root folder itself, with the host's free space: no
  // listing counts for it, so its files never wait on the store.
  if (!machine_ || upper(letter) == kSystemDrive[0]) return std::nullopt;
  const std::string name(1, upper(letter));
  return machine_->with_state(MachineArea::storage, [&](const MachineState& s) -> std::optional<SimVolume> {
    for (const auto& v : s.volumes)
      if (v.letter.size() == 1 && upper(v.letter[0]) == name[0]) return v;
    return std::nullopt;
  });
}

SysResult<std::string> SimVolumes::host_path(std::string_view path, std::string_view own_image) const {
  if (root_.empty()) return host_path_of(root_, path, own_image);
  const auto letter = drive_letter_of(path);
  // A letter that is not a listed volume takes the same route as the system drive, so host_path_of
  // decides what becomes of it.
  if (!letter || *letter == kSystemDrive[0] || !volume(*letter)) {
    auto mapped = host_path_of(root_, path, own_image);
    if (!mapped) return mapped;
    return names_->resolve(root_, std::move(*mapped));
  }
  // Another listed volume: the same path on the system drive, moved to its folder.
  auto mapped = host_path_of(root_, on_system_drive(path));
  if (!mapped) return mapped;
  const std::string drive_root = root_.ends_with('/') ? root_.substr(0, root_.size() - 1) : root_;
  const std::string folder = volume_host_folder(root_, *letter);
  // The suffix keeps its leading slash. With root "/m", a path that maps to "/m/Games/a" on the
  // system drive becomes "/m/volumes/D/Games/a".
  return names_->resolve(folder, folder + mapped->substr(drive_root.size()));
}

// The reverse of volume_host_folder. The folder name must be exactly one character: "/m/volumes/D"
// and "/m/volumes/D/x" give 'D', while "/m/volumes/Data" counts as part of the system drive.
char SimVolumes::letter_of_host(std::string_view host_path) const {
  std::string prefix(root_);
  if (prefix.ends_with('/')) prefix.pop_back();
  prefix += "/volumes/";
  if (host_path.starts_with(prefix) && host_path.size() > prefix.size() &&
      (host_path.size() == prefix.size() + 1 || host_path[prefix.size() + 1] == '/'))
    return upper(host_path[prefix.size()]);
  return 'C';
}

// Reserves space before a write. The test and the subtraction share one mutate call, and a request
// that does not fit changes nothing: with 100 bytes free, 150 returns false and leaves 100. The
// system drive and unlisted letters return true, as no count is kept for them.
bool SimVolumes::take(char letter, std::uint64_t bytes) {
  if (!machine_ || bytes == 0 || upper(letter) == kSystemDrive[0]) return true;
  bool fits = true;
  machine_->mutate(MachineArea::storage, [&](MachineState& s) {
    for (auto& v : s.volumes) {
      if (v.letter.size() != 1 || upper(v.letter[0]) != upper(letter)) continue;
      if (v.free_bytes < bytes) {
        fits = false;
        return;
      }
      v.free_bytes -= bytes;
    }
  });
  return fits;
}

void SimVolumes::give(char letter, std::uint64_t bytes) {
  if (!machine_ || bytes == 0 || upper(letter) == kSystemDrive[0]) return;
  machine_->mutate(MachineArea::storage, [&](MachineState& s) {
    // Stops at the largest value instead of wrapping to a small one; comparing against the
    // remaining room avoids an overflow in the test itself.
    for (auto& v : s.volumes)
      if (v.letter.size() == 1 && upper(v.letter[0]) == upper(letter))
        v.free_bytes = bytes > UINT64_MAX - v.free_bytes ? UINT64_MAX : v.free_bytes + bytes;
  });
}

// Makes the key under which tags, holds and rules are stored: "/m/Users/P" becomes "Users/P". A
// path outside the root comes back unchanged.
std::string SimVolumes::relative(std::string_view host_path) const {
  std::string prefix(root_);
  if (!prefix.ends_with('/')) prefix.push_back('/');
  if (host_path.starts_with(prefix)) return std::string(host_path.substr(prefix.size()));
  return std::string(host_path);
}

namespace {
std::string tags_marker_path(std::string_view machine_root) {
  std::string root(machine_root);
  if (root.ends_with('/')) root.pop_back();
  return root + "/run/reparse-tags-recorded";
}

// The marker is made before any tag is recorded and never removed, so without it the
// store holds none and need not be asked.
bool tags_ever_recorded(std::string_view machine_root) {
  std::error_code ec;
  // With an error code, a failed check reads as "no marker" instead of throwing.
  return std::filesystem::exists(tags_marker_path(machine_root), ec);
}
}  // namespace

// Call this before storing a tag. Reversing the order would leave a moment in which tag_of reports
// none for an entry that has one.
void SimVolumes::note_tags_recorded(std::string_view machine_root) {
  if (tags_ever_recorded(machine_root)) return;
  const std::string marker = tags_marker_path(machine_root);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(marker).parent_path(), ec);
  // Opening the temporary stream creates an empty file; only its existence matters.
  std::ofstream{marker};
}

// Matches the entry itself only; a tag on a folder is not reported for what lies below it.
std::optional<std::uint32_t> SimVolumes::tag_of(std::string_view host_path) const {
  if (!machine_) return std::nullopt;
  if (!tags_ever_recorded(root_)) return std::nullopt;
  const std::string key = relative(host_path);
  return machine_->with_state(MachineArea::storage, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    for (const auto& r : s.reparse_points)
      if (r.host_path == key) return r.tag;
    return std::nullopt;
  });
}

std::optional<std::uint32_t> SimVolumes::held(std::string_view host_path, std::uint64_t now_filetime) const {
  if (!machine_) return std::nullopt;
  const std::string key = relative(host_path);
  return machine_->with_state(MachineArea::storage, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    // The hold is over once the clock equals until_filetime. The added slash makes a hold on
    // "Users/A" cover "Users/A/x" but not "Users/AB".
    for (const auto& h : s.folder_holds)
      if (now_filetime < h.until_filetime && (key == h.host_path || key.starts_with(h.host_path + "/"))) return h.code;
    return std::nullopt;
  });
}

// Drops the tags and write rules of an entry and everything below it, so that a new entry at the
// same path does not inherit them.
void SimVolumes::forget_tags(std::string_view host_path) {
  if (!machine_ || !tags_ever_recorded(root_)) return;
  const std::string key = relative(host_path);
  const auto below = [&](const std::string& p) { return p == key || p.starts_with(key + "/"); };
  const bool any = machine_->with_state(MachineArea::storage, [&](const MachineState& s) {
    return std::ranges::any_of(s.reparse_points, [&](const SimReparsePoint& r) { return below(r.host_path); }) ||
           std::ranges::any_of(s.write_rules, [&](const SimWriteRule& r) { return below(r.host_path); });
  });
  // Looks first so that an entry with nothing stored causes no mutate call.
  if (!any) return;
  machine_->mutate(MachineArea::storage, [&](MachineState& s) {
    std::erase_if(s.reparse_points, [&](const SimReparsePoint& r) { return below(r.host_path); });
    std::erase_if(s.write_rules, [&](const SimWriteRule& r) { return below(r.host_path); });
  });
}

void SimVolumes::moved(std::string_view from, std::string_view to) {
  if (!machine_ || !tags_ever_recorded(root_)) return;
  const std::string old_key = relative(from), new_key = relative(to);
  const bool ruled = machine_->with_state(MachineArea::storage, [&](const MachineState& s) {
    return std::ranges::any_of(s.write_rules, [&](const SimWriteRule& r) {
      return r.host_path == old_key || r.host_path.starts_with(old_key + "/");
    });
  });
  if (ruled)
    machine_->mutate(MachineArea::storage, [&](MachineState& s) {
      // Only the front of the key is replaced: moving "A" to "B" turns "A/x" into "B/x".
      for (auto& r : s.write_rules)
        if (r.host_path == old_key || r.host_path.starts_with(old_key + "/"))
          r.host_path = new_key + r.host_path.substr(old_key.size());
    });
  // Must follow the rewrite above, since forget_tags also erases write rules still stored under
  // the old path.
  forget_tags(from);
}

// The nearest rule decides, even when a folder further up would answer differently. For "A/B/c"
// the keys tried are "A/B/c", "A/B" and "A"; if none has a rule, writing is allowed.
bool SimVolumes::desktop_user_writes(std::string_view host_path) const {
  if (!machine_ || !tags_ever_recorded(root_)) return true;
  std::string key = relative(host_path);
  return machine_->with_state(MachineArea::storage, [&](const MachineState& s) {
    for (;;) {
      for (const auto& rule : s.write_rules)
        if (rule.host_path == key) return desktop_user_among(rule.writers, s.user_name);
      const auto slash = key.rfind('/');
      if (slash == std::string::npos) return true;
      key.resize(slash);
    }
  });
}

void SimVolumes::restrict_writers(std::string_view host_path, std::vector<std::string> writers) {
  if (!machine_) return;
  // The same mark as a tag's: a machine that never had either asks no store.
  note_tags_recorded(root_);
  const std::string key = relative(host_path);
  machine_->mutate(MachineArea::storage, [&](MachineState& s) {
    // Replaces an earlier rule, so the entry keeps a single one. An empty writers list is still a
    // rule, and it denies the desktop user.
    std::erase_if(s.write_rules, [&](const SimWriteRule& r) { return r.host_path == key; });
    s.write_rules.push_back(SimWriteRule{key, std::move(writers)});
  });
}

bool desktop_user_among(const std::vector<std::string>& readers, std::string_view user_name) {
  const auto same = [](std::string_view a, std::string_view b) { return text::equal_ignoring_ascii_case(a, b); };
  return std::ranges::any_of(readers, [&](const std::string& reader) {
    std::string_view name = reader;
    if (same(name, "Everyone") || same(name, "Users") || same(name, "BUILTIN\\Users") ||
        same(name, "Authenticated Users") || same(name, "NT AUTHORITY\\Authenticated Users"))
      return true;
    // Group names were compared in full above, so here "PC\Player" is cut to "Player" and can
    // match only the user's name.
    if (const auto slash = name.rfind('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Without the empty check, a reader such as "PC\" would match a machine that has no user name.
    return !user_name.empty() && same(name, user_name);
  });
}

// No value means the entry has no rule of its own, while an empty list means a rule that names
// nobody. Rules of parent folders are not consulted.
std::optional<std::vector<std::string>> SimVolumes::own_readers(std::string_view host_path) const {
  if (!machine_) return std::nullopt;
  const std::string key = relative(host_path);
  return machine_->with_state(MachineArea::storage, [&](const MachineState& s) -> std::optional<std::vector<std::string>> {
    for (const auto& rule : s.access_rules)
      if (rule.host_path == key) return rule.readers;
    return std::nullopt;
  });
}

// Does not test the marker, which is made for tags and write rules and says nothing about access
// rules.
bool SimVolumes::desktop_user_reads(std::string_view host_path) const {
  if (!machine_) return true;
  std::string key = relative(host_path);
  return machine_->with_state(MachineArea::storage, [&](const MachineState& s) {
    // The entry's own rule, else its folders' from the nearest up.
    for (;;) {
      for (const auto& rule : s.access_rules)
        if (rule.host_path == key) return desktop_user_among(rule.readers, s.user_name);
      const auto slash = key.rfind('/');
      if (slash == std::string::npos) return true;
      key.resize(slash);
    }
  });
}

}  // namespace kova::platform::sim
