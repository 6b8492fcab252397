/*
 * Answers the user's installer requests without making them wait for the work itself. Download and
 * install share one pattern: look at what is installed, claim the single task slot, set the
 * opening phase, take the answer, and start a detached thread. A started thread gives the slot
 * back when it ends; until then, each failure path here has to do so. Progress and later failures
 * reach the user through the shared status, which snapshot and cancel read at any time.
 */
#include "measure/presentmon/presentmon_installer.h"

#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_download.h"
#include "measure/presentmon/presentmon_install.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

// Claims the one task; false when another owns the state.
bool claim_task(PresentMonInstallerState& state) { return !state.task_running.exchange(true); }
// For tasks whose thread did not start; a running thread clears the flag itself.
void release_task(PresentMonInstallerState& state) { state.task_running.store(false, std::memory_order_release); }

}  // namespace

PresentMonInstallerStatus presentmon_installer_snapshot(const PresentMonInstallerState& state) {
  return state.snapshot();
}

// Only raises a flag, which the download loop reads between two reads. The returned status can
// therefore still show the download under way. The install path does not look at this flag.
PresentMonInstallerStatus presentmon_installer_cancel(PresentMonInstallerState& state) {
  state.cancel_requested.store(true);
  return state.snapshot();
}

Result<PresentMonInstallerStatus> presentmon_installer_download(
    platform::Platform& platform, const std::shared_ptr<PresentMonInstallerState>& state, std::stop_token ending) {
  const PresentMonCapability capability = presentmon_service_status(platform);
  if (capability.ready) return fail("PresentMon 2.4.1 已安装并通过验证，无需重复下载");
  // A version that is present but not verified stops the call, while no detected version lets it
  // go on. Both tests precede the claim, so their returns have nothing to release.
  if (capability.api_version && !capability.version_verified)
    return fail("检测到未验证的 PresentMon 版本 " + *capability.api_version + "，为避免覆盖或降级已停止下载");
  if (!claim_task(*state)) return fail(kPresentMonTaskRunning);
  // Cleared only once the slot is owned; done before the claim, it could wipe out a cancel meant
  // for the task still running.
  state->cancel_requested.store(false);
  state->update([](PresentMonInstallerStatus& s) {
    s.phase = installer_phase::kStartingDownload;
    s.message = "正在连接官方发布地址";
  });
  // The answer is the phase this call set: once the task runs it may move on at once.
  const PresentMonInstallerStatus answer = state->snapshot();
  // The shared pointer is captured by value, so the state outlives the caller for as long as the
  // thread runs. The platform is captured by reference and must outlive the thread.
  auto started = platform.threads.spawn_detached(
      "presentmon-download", 0, [&platform, state, ending] { run_presentmon_download(platform, *state, ending); });
  if (!started) {
    release_task(*state);
    return fail(platform::os_error_text(started.error()));
  }
  return answer;
}

Result<PresentMonInstallerStatus> presentmon_installer_install(
    platform::Platform& platform, const std::shared_ptr<PresentMonInstallerState>& state, std::stop_token ending) {
  const PresentMonCapability capability = presentmon_service_status(platform);
  if (capability.ready) return fail("PresentMon 2.4.1 已安装并通过验证，无需重复安装");
  if (capability.api_version && !capability.version_verified)
    return fail("检测到未验证的 PresentMon 版本 " + *capability.api_version + "，不会自动覆盖或降级");
  if (!claim_task(*state)) return fail(kPresentMonTaskRunning);
  auto folder = presentmon_downloads_dir(platform);
  // The slot is already claimed here, so this return has to free it or later requests would be
  // told a task is running.
  if (!folder) {
    release_task(*state);
    return std::unexpected(folder.error());
  }
  // Only the path is formed here. Whether the package exists and passes its check is found out on
  // the thread, so a missing file appears as an error in the status, not in this call's result.
  const std::string package = platform::paths::join(*folder, kPresentMonPackageName);
  state->update([](PresentMonInstallerStatus& s) {
    s.phase = installer_phase::kVerifyingPackage;
    s.message = "正在重新校验安装包完整性与数字签名";
  });
  // The answer is the phase this call set: once the task runs it may move on at once.
  const PresentMonInstallerStatus answer = state->snapshot();
  auto started = platform.threads.spawn_detached(
      "presentmon-install", 0,
      [&platform, state, package, ending] { run_presentmon_install(platform, *state, package, ending); });
  // No thread exists to free the slot, so it is freed here. After a successful start it must not
  // be, or a second task could run beside the first.
  if (!started) {
    release_task(*state);
    return fail(platform::os_error_text(started.error()));
  }
  return answer;
}

}  // namespace kova::measure
