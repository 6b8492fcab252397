#include "measure/presentmon/presentmon_install.h"

#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_installer_state.h"
#include "measure/presentmon/presentmon_package_check.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

using platform::os_error_text;

// How often the wait for the installer's window looks at the process's ending.
constexpr std::uint32_t kEndingPollMs = 250;
constexpr const char* kInstallerLeftOpen = "Kova 正在退出；官方安装程序仍在运行，下次启动时复检安装结果";

// Waits for the installer until it exits or the process ends.
platform::SysResult<platform::WaitOutcome> wait_for_installer(platform::Platform& platform,
                                                              platform::ProcessHandle process,
                                                              const std::stop_token& ending) {
  while (true) {
    auto waited = platform.processes.wait(process, kEndingPollMs);
    if (!waited || *waited == platform::WaitOutcome::signaled || ending.stop_requested()) return waited;
  }
}

// Runs "msiexec.exe /i PACKAGE" from the system folder with its own window and waits
// for it; nothing, or the failure text.
Result<void> run_vendor_installer(platform::Platform& platform, const std::string& package,
                                  const std::stop_token& ending) {
  platform::ChildRequest request;
  request.program = platform.system_programs.system_directory() + "\\msiexec.exe";
  request.args = {"/i", package};
  // Untied: the user's installer outlives a quit of this program.
  request.tied_to_starter = false;
  // No CREATE_NO_WINDOW: the user completes the installer's own window.
  auto started = platform.system_programs.start(request, platform::priority::kNormalClass);
  if (!started) return fail(os_error_text(started.error()));
  auto waited = wait_for_installer(platform, started->process, ending);
  const auto outcome = [&]() -> Result<void> {
    if (!waited) return fail(os_error_text(waited.error()));
    if (*waited == platform::WaitOutcome::timed_out) return fail(kInstallerLeftOpen);
    auto code = platform.processes.exit_code(started->process);
    if (!code) return fail(os_error_text(code.error()));
    if (*code != 0) return fail("官方安装程序退出码: " + exit_code_text(*code));
    return {};
  }();
  (void)platform.processes.close_handle(started->thread);
  (void)platform.processes.close_handle(started->process);
  return outcome;
}

// The package checked through the held file, then installed while it is still held.
Result<void> check_and_install(platform::Platform& platform, PresentMonInstallerState& state,
                               const std::string& package, const std::stop_token& ending) {
  auto held = HeldFile::open(platform.files, package);
  if (!held) return std::unexpected(held.error());
  if (auto checked = check_held_presentmon_package(platform, state.pin(), *held, package); !checked)
    return std::unexpected(checked.error());
  state.update([](PresentMonInstallerStatus& s) {
    s.phase = installer_phase::kInstalling;
    s.message = "官方安装程序已启动，请完成安装界面";
  });
  return run_vendor_installer(platform, package, ending);
}

}  // namespace

void run_presentmon_install(platform::Platform& platform, PresentMonInstallerState& state,
                            const std::string& package, std::stop_token ending) {
  auto installed = check_and_install(platform, state, package, ending);
  // The re-check loads the API library: it runs before the status lock is taken, so
  // status and cancel never wait for it.
  std::optional<PresentMonCapability> capability;
  if (installed) capability = presentmon_service_status(platform);
  const bool ready = capability && capability->ready;
  if (ready) (void)platform.files.delete_file(package);
  state.update([&](PresentMonInstallerStatus& s) {
    if (!installed) {
      s.phase = installer_phase::kError;
      s.message = installed.error().message;
    } else if (ready) {
      s.phase = installer_phase::kInstalled;
      s.message = "PresentMon 组件已安装并通过自动复检";
      s.package_path.reset();
    } else {
      s.phase = installer_phase::kError;
      s.message = "安装结束，但自动复检未通过：" + capability->message;
    }
  });
  state.task_running.store(false, std::memory_order_release);
}

}  // namespace kova::measure
