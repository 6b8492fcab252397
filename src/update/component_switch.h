#pragma once
// Putting a freshly extracted component folder in the place of the installed one by
// renames inside one parent folder only: the installed folder to its backup name, the
// staging folder to the install name, and, when that fails, the backup back. Nothing
// is copied, deleted or overwritten; links, files and names that appear meanwhile are
// refused, and short sharing conflicts are waited out within a time budget.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kova::update {

inline constexpr std::string_view kSwitchNotPlainDirectory = "组件切换路径不是普通目录，已拒绝";
inline constexpr std::string_view kSwitchTargetAppeared = "组件目标已出现，拒绝覆盖外部文件";
inline constexpr std::string_view kSwitchBoundaryInvalid = "组件切换目录边界无效";
inline constexpr std::string_view kPathHasNul = "路径包含空字符";

// A failure of one step: our own message, or the system's error with its code.
struct SwitchError {
  std::string message;
  std::optional<std::uint32_t> os_code;
  static SwitchError os(const platform::SysError& error);
  bool operator==(const SwitchError&) const = default;
};

namespace switch_stage {
inline constexpr std::string_view kBackupFailed = "component_backup_failed";
inline constexpr std::string_view kSwitchFailed = "component_switch_failed";
inline constexpr std::string_view kRestoreFailed = "component_restore_failed";
}  // namespace switch_stage

struct SwitchFailure {
  std::string backup_path;
  std::optional<std::uint32_t> error_os_code;
  std::optional<std::uint32_t> switch_error_os_code;
  std::uint32_t attempts = 0;
  bool backup_retained = false;
  std::string_view stage = switch_stage::kBackupFailed;
  SwitchError error;
  std::optional<SwitchError> switch_error;
  bool had_previous = false;
};

struct SwitchTiming {
  platform::Clock& clock;
  // One budget covers the backup move and the move-in; the restore gets its own.
  std::chrono::milliseconds budget{3'000};
};

// Told once every check has passed, before the first rename (whether an install
// folder existed); its failure ends the switch before anything moves. Told again when
// the switch has ended, either way: `restore_pending` when the old component was left
// in the backup folder, which the next start is to move back.
struct SwitchJournalHooks {
  std::function<Result<void>(bool had_previous)> before_first_rename;
  std::function<void(bool restore_pending)> after_end;
};

std::expected<void, SwitchFailure> safe_switch_directory(platform::FileSystem& files, const SwitchTiming& timing,
                                                         const std::string& install_folder,
                                                         const std::string& staging_folder,
                                                         const std::string& backup_folder,
                                                         const SwitchJournalHooks& journal = {});

// Where a budget of `budget` from now ends on the clock's monotonic reading.
std::uint64_t budget_end_ns(platform::Clock& clock, std::chrono::milliseconds budget);

struct MoveOutcome {
  std::optional<SwitchError> error;
  std::uint32_t attempts = 0;
};

// Renames `source` to `target` (MoveFileW on verbatim paths), retrying access,
// sharing and lock violations with pauses of 50, 100, 200 and then 250 ms while the
// budget that ends at monotonic `budget_end` lasts, at most 16 attempts.
MoveOutcome move_directory_with_retry(platform::FileSystem& files, platform::Clock& clock, const std::string& source,
                                      const std::string& target, std::uint64_t budget_end);

std::optional<SwitchError> require_plain_directory(platform::FileSystem& files, const std::string& path);
std::optional<SwitchError> require_absent_target(platform::FileSystem& files, const std::string& path);

// "\\?\C:\..." or "\\?\UNC\srv\share\..." with "." and ".." taken out; a path already
// verbatim stays as it is. Our folders are always absolute: a relative one is refused.
std::expected<std::string, SwitchError> to_verbatim_path(std::string_view path);

}  // namespace kova::update
