#include "update/component_switch.h"

#include <algorithm>
#include <vector>

#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "platform/win_path.h"
#include "storage/own_folders.h"
#include "update/component_paths.h"

namespace kova::update {
namespace {

constexpr std::uint32_t kMaxAttempts = 16;

bool retried_code(const SwitchError& error) {
  return error.os_code == platform::win32::kAccessDenied || error.os_code == platform::win32::kSharingViolation ||
         error.os_code == platform::win32::kLockViolation;
}

std::chrono::milliseconds pause_after(std::uint32_t attempt) {
  switch (attempt) {
    case 1: return std::chrono::milliseconds(50);
    case 2: return std::chrono::milliseconds(100);
    case 3: return std::chrono::milliseconds(200);
    default: return std::chrono::milliseconds(250);
  }
}

SwitchError own(std::string_view message) { return SwitchError{std::string(message), std::nullopt}; }

// One attempt's rename. Siblings (the install folder, its staging and its backup) are
// renamed in their folder held as the program's own root, so that a folder swapped for
// a link meanwhile is refused and nothing at its target moves; other paths on verbatim
// paths, where a path that has no verbatim form fails the attempt like a refused rename.
std::optional<SwitchError> rename_once(platform::FileSystem& files, const std::string& source,
                                       const std::string& target) {
  const auto folder = platform::win_path::parent(source);
  const auto from_name = platform::paths::file_name(source);
  const auto to_name = platform::paths::file_name(target);
  if (folder && from_name && to_name && folder == platform::win_path::parent(target)) {
    auto held = platform::HeldFolders::hold_root(files, *folder, false, storage::kOwnFolderLinked);
    if (!held) return own(held.error().message);
    if (auto moved = files.rename_at(held->folder(), *from_name, *to_name, false); !moved)
      return SwitchError::os(moved.error());
    return std::nullopt;
  }
  auto from = to_verbatim_path(source);
  if (!from) return from.error();
  auto to = to_verbatim_path(target);
  if (!to) return to.error();
  if (auto moved = files.move_no_replace(*from, *to); !moved) return SwitchError::os(moved.error());
  return std::nullopt;
}

std::unexpected<SwitchFailure> backup_failed(const std::string& backup, SwitchError error, bool had_previous,
                                             std::uint32_t attempts = 0) {
  SwitchFailure failure;
  failure.backup_path = backup;
  failure.error_os_code = error.os_code;
  failure.attempts = attempts;
  failure.stage = switch_stage::kBackupFailed;
  failure.error = std::move(error);
  failure.had_previous = had_previous;
  return std::unexpected(std::move(failure));
}

// Ends the journal whatever way the switch ends.
class JournalEnd {
 public:
  explicit JournalEnd(const SwitchJournalHooks& hooks) : hooks_(hooks) {}
  ~JournalEnd() {
    if (armed_ && hooks_.after_end) hooks_.after_end(restore_pending_);
  }
  JournalEnd(const JournalEnd&) = delete;
  JournalEnd& operator=(const JournalEnd&) = delete;
  void arm() { armed_ = true; }
  void restore_pending() { restore_pending_ = true; }

 private:
  const SwitchJournalHooks& hooks_;
  bool armed_ = false;
  bool restore_pending_ = false;
};

}  // namespace

std::uint64_t budget_end_ns(platform::Clock& clock, std::chrono::milliseconds budget) {
  return clock.monotonic_ns() +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(budget).count());
}

SwitchError SwitchError::os(const platform::SysError& error) {
  return SwitchError{platform::os_error_text(error), error.code};
}

std::optional<SwitchError> require_plain_directory(platform::FileSystem& files, const std::string& path) {
  auto attributes = files.attributes_no_follow(path);
  if (!attributes) return SwitchError::os(attributes.error());
  if (!attributes->is_directory() || attributes->is_reparse_point()) return own(kSwitchNotPlainDirectory);
  return std::nullopt;
}

std::optional<SwitchError> require_absent_target(platform::FileSystem& files, const std::string& path) {
  auto attributes = files.attributes_no_follow(path);
  if (attributes) return own(kSwitchTargetAppeared);
  if (platform::is_not_found(attributes.error())) return std::nullopt;
  return SwitchError::os(attributes.error());
}

std::expected<std::string, SwitchError> to_verbatim_path(std::string_view path) {
  if (path.empty()) return std::unexpected(own("无法将空路径转为绝对路径"));
  if (path.find('\0') != std::string_view::npos) return std::unexpected(own(kPathHasNul));
  const platform::win_path::ParsedPath parsed = platform::win_path::parse(path);
  if (platform::win_path::is_verbatim(parsed.prefix)) return std::string(path);
  if (!platform::win_path::is_absolute(parsed) ||
      (parsed.prefix != platform::win_path::PrefixKind::disk && parsed.prefix != platform::win_path::PrefixKind::unc))
    return std::unexpected(own("组件路径不是绝对路径"));
  std::vector<std::string_view> parts;
  for (std::string_view part : parsed.components) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
  }
  std::string out;
  if (parsed.prefix == platform::win_path::PrefixKind::disk) {
    out = "\\\\?\\" + std::string(parsed.prefix_text);
  } else {
    out = "\\\\?\\UNC\\" + std::string(parsed.prefix_text.substr(2));
    std::replace(out.begin(), out.end(), '/', '\\');
  }
  for (std::string_view part : parts) (out += '\\') += part;
  if (parts.empty()) out += '\\';
  return out;
}

MoveOutcome move_directory_with_retry(platform::FileSystem& files, platform::Clock& clock, const std::string& source,
                                      const std::string& target, std::uint64_t budget_end) {
  MoveOutcome outcome;
  while (true) {
    // Outside programs may change either name at any moment: both are looked at
    // again right before each rename.
    if (auto refused = require_plain_directory(files, source)) return {std::move(refused), outcome.attempts};
    if (auto refused = require_absent_target(files, target)) return {std::move(refused), outcome.attempts};
    ++outcome.attempts;
    outcome.error = rename_once(files, source, target);
    if (!outcome.error) return outcome;
    if (!retried_code(*outcome.error) || outcome.attempts >= kMaxAttempts) return outcome;
    const std::uint64_t now = clock.monotonic_ns();
    if (now >= budget_end) return outcome;
    const auto pause = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::chrono::nanoseconds(pause_after(outcome.attempts)).count()),
        budget_end - now);
    clock.sleep_for(std::chrono::nanoseconds(pause));
    if (clock.monotonic_ns() >= budget_end) return outcome;
  }
}

std::expected<void, SwitchFailure> safe_switch_directory(platform::FileSystem& files, const SwitchTiming& timing,
                                                         const std::string& install_folder,
                                                         const std::string& staging_folder,
                                                         const std::string& backup_folder,
                                                         const SwitchJournalHooks& journal) {
  // A NUL would cut the name short at the system call: nothing else may be looked at.
  for (const std::string* path : {&install_folder, &staging_folder, &backup_folder})
    if (path->find('\0') != std::string::npos) return backup_failed(backup_folder, own(kPathHasNul), false);
  bool had_previous = false;
  if (auto attributes = files.attributes_no_follow(install_folder); attributes) {
    had_previous = true;
  } else if (!platform::is_not_found(attributes.error())) {
    return backup_failed(backup_folder, SwitchError::os(attributes.error()), false);
  }
  const auto parent = folder_parent(install_folder);
  if (!parent) return backup_failed(backup_folder, own("组件目录无父路径"), had_previous);
  const auto staging_parent = folder_parent(staging_folder);
  const auto backup_parent = folder_parent(backup_folder);
  if (!staging_parent || !same_path(*staging_parent, *parent) || !backup_parent || !same_path(*backup_parent, *parent) ||
      same_path(install_folder, staging_folder) || same_path(install_folder, backup_folder) ||
      same_path(staging_folder, backup_folder))
    return backup_failed(backup_folder, own(kSwitchBoundaryInvalid), had_previous);
  if (auto refused = require_plain_directory(files, *parent)) return backup_failed(backup_folder, *refused, had_previous);
  if (auto refused = require_plain_directory(files, staging_folder))
    return backup_failed(backup_folder, *refused, had_previous);
  if (auto refused = require_absent_target(files, backup_folder))
    return backup_failed(backup_folder, *refused, had_previous);
  if (had_previous)
    if (auto refused = require_plain_directory(files, install_folder))
      return backup_failed(backup_folder, *refused, had_previous);

  JournalEnd journal_end(journal);
  if (journal.before_first_rename) {
    if (auto recorded = journal.before_first_rename(had_previous); !recorded)
      return backup_failed(backup_folder, own(recorded.error().message), had_previous);
  }
  journal_end.arm();

  const std::uint64_t end = budget_end_ns(timing.clock, timing.budget);
  if (had_previous) {
    MoveOutcome aside = move_directory_with_retry(files, timing.clock, install_folder, backup_folder, end);
    if (aside.error) return backup_failed(backup_folder, std::move(*aside.error), true, aside.attempts);
  }
  MoveOutcome in = move_directory_with_retry(files, timing.clock, staging_folder, install_folder, end);
  if (!in.error) return {};

  SwitchFailure failure;
  failure.backup_path = backup_folder;
  failure.had_previous = had_previous;
  if (!had_previous) {
    failure.stage = switch_stage::kSwitchFailed;
    failure.error_os_code = in.error->os_code;
    failure.attempts = in.attempts;
    failure.error = std::move(*in.error);
    return std::unexpected(std::move(failure));
  }
  MoveOutcome back = move_directory_with_retry(files, timing.clock, backup_folder, install_folder, budget_end_ns(timing.clock, timing.budget));
  if (!back.error) {
    failure.stage = switch_stage::kSwitchFailed;
    failure.error_os_code = in.error->os_code;
    failure.attempts = in.attempts;
    failure.error = std::move(*in.error);
    return std::unexpected(std::move(failure));
  }
  failure.stage = switch_stage::kRestoreFailed;
  failure.error_os_code = back.error->os_code;
  failure.attempts = back.attempts;
  failure.error = std::move(*back.error);
  failure.switch_error_os_code = in.error->os_code;
  failure.switch_error = std::move(*in.error);
  failure.backup_retained = true;
  journal_end.restore_pending();
  return std::unexpected(std::move(failure));
}

}  // namespace kova::update
