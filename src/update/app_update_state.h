#pragma once
// The application updater's managed state: one mutex over the status the front end
// polls, the release the last check found, the verified package staged on disk and the
// cancel token of the running check or download.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "platform/http.h"
#include "update/live_player_update.h"

namespace kova::update {

namespace app_phase {
inline constexpr std::string_view kUnconfigured = "unconfigured";
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kUpToDate = "up_to_date";
inline constexpr std::string_view kAvailable = "available";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kError = "error";
}  // namespace app_phase

inline constexpr std::string_view kUpdateTaskRunning = "更新任务正在进行，请等待或取消。";

struct UpdateStatus {
  std::string phase;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::string message;
  bool can_install = false;
  bool operator==(const UpdateStatus&) const = default;
};

// The newer release a check found: what the release record said, checked.
struct AppRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  // Base64 of the minisign signature file.
  std::string signature;
};

// A verified package kept open in its temporary file; letting go deletes the file.
using StagedUpdatePackage = VerifiedComponentPackage;

// Phase "unconfigured", this build's version, nothing found, staged or running.
UpdateStatus new_update_status();

struct UpdateState {
  std::mutex mutex;
  UpdateStatus status = new_update_status();
  std::optional<AppRelease> pending_update;
  std::unique_ptr<StagedUpdatePackage> staged_package;
  // Raised by `cancel`; the running request ends at its next wait.
  std::shared_ptr<platform::HttpCancel> cancel_signal;
};

// "checking", "downloading" and "verifying": while one holds no other task starts.
bool is_busy_update_phase(std::string_view phase);

// Puts a state back to the initial values.
void reset_update_state(UpdateState& state);

// The callers below hold the state's mutex.
UpdateStatus snapshot_update_status(const UpdateState& state);
// Refuses in a busy phase; otherwise a new cancel token, the phase, progress reset
// and the phase's message.
Result<std::shared_ptr<platform::HttpCancel>> begin_update_task(UpdateState& state, std::string_view phase);
// Phase "error" with the message, no install, no token, the staged package deleted;
// version, notes, progress and the release stay.
UpdateStatus fail_update_task(UpdateState& state, std::string_view message);

// The exact keys in their order, absent values as null.
json::Value serialize_update_status(const UpdateStatus& status);

// The "installEnabled" key of the "updater" entry (null when absent): true only when
// it is JSON true.
bool update_install_enabled(const json::Value* updater_entry);

}  // namespace kova::update
