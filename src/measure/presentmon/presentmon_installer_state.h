#pragma once
// What the PresentMon installer shows and who owns it: the status the front end
// reads, the user's cancel request and the one task (download or install) that may
// run at a time. One object for the whole application; workers hold it shared.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "json/record.h"
#include "measure/presentmon/presentmon_package_pin.h"

namespace kova::measure {

inline constexpr const char* kPresentMonPackageName = "PresentMon-v2.4.1.msi";
inline constexpr const char* kPresentMonTaskRunning = "PresentMon 组件任务正在进行";

namespace installer_phase {
inline constexpr const char* kIdle = "idle";
inline constexpr const char* kStartingDownload = "starting_download";
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kDownloaded = "downloaded";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kError = "error";
inline constexpr const char* kVerifyingPackage = "verifying_package";
inline constexpr const char* kInstalling = "installing";
inline constexpr const char* kInstalled = "installed";
}  // namespace installer_phase

struct PresentMonInstallerStatus {
  std::string phase = installer_phase::kIdle;
  std::string version = "2.4.1";
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint8_t progress_percent = 0;
  std::optional<std::string> package_path;
  bool hash_verified = false;
  bool signature_verified = false;
  std::string message = "等待下载官方 PresentMon 组件";

  bool operator==(const PresentMonInstallerStatus&) const = default;

  static auto json_record() {
    using namespace json;
    using S = PresentMonInstallerStatus;
    return record<S>("PresentMonInstallerStatus", field("phase", &S::phase), field("version", &S::version),
                     field("downloaded_bytes", &S::downloaded_bytes), field("total_bytes", &S::total_bytes),
                     field("progress_percent", &S::progress_percent), optional_field("package_path", &S::package_path),
                     field("hash_verified", &S::hash_verified), field("signature_verified", &S::signature_verified),
                     field("message", &S::message));
  }
};

// The status before anything happened: no size is known until a response tells one.
PresentMonInstallerStatus initial_installer_status();

class PresentMonInstallerState {
 public:
  explicit PresentMonInstallerState(PresentMonPackagePin pin = presentmon_package_pin());

  const PresentMonPackagePin& pin() const { return pin_; }
  // A copy taken under the lock.
  PresentMonInstallerStatus snapshot() const;
  // Changes the status under the lock.
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(status_);
  }

  // Set by the cancel command, cleared when a download starts; read by the download
  // before each read of the body.
  std::atomic<bool> cancel_requested{false};
  // True while a download or an install owns the state: set by exchange, cleared
  // with a release store as the task's very last step.
  std::atomic<bool> task_running{false};

 private:
  const PresentMonPackagePin pin_;
  // std::mutex cannot be left poisoned: a holder that ended abnormally took the
  // process with it.
  mutable std::mutex mutex_;
  PresentMonInstallerStatus status_;
};

}  // namespace kova::measure
