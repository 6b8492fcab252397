#include "measure/presentmon/presentmon_install.h"

#include <vector>

#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_download.h"
#include "measure/presentmon/presentmon_installer_state.h"
#include "measure/presentmon/presentmon_package_check.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/hand_over_file.h"
#include "platform/platform.h"
#include "storage/temporary_sweep.h"

namespace kova::measure {
namespace {

using platform::os_error_text;

// How often the wait for the installer's window looks at the process's ending.
constexpr std::uint32_t kEndingPollMs = 250;
constexpr const char* kInstallerLeftOpen = "Kova 正在退出；官方安装程序仍在运行，下次启动时复检安装结果";
// The package is copied in steps of this size.
constexpr std::size_t kCopyStep = 1024 * 1024;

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

// The downloaded package, which any program of the user could change where it lies,
// copied into a hand-over file; refused above the pinned ceiling before a byte moves.
Result<platform::HandOverFile> copy_for_hand_over(platform::Platform& platform, const PresentMonPackagePin& pin,
                                                  const std::string& package) {
  auto source = HeldFile::open(platform.files, package);
  if (!source) return std::unexpected(source.error());
  auto meta = platform.files.handle_metadata(source->handle());
  if (!meta) return fail(os_error_text(meta.error()));
  if (meta->size > pin.size_ceiling)
    return fail("文件大小超出上限: " + std::to_string(meta->size) + " / " + std::to_string(pin.size_ceiling) + " 字节");
  auto temp = platform.environment.temp_folder();
  if (!temp) return fail(os_error_text(temp.error()));
  // Named after this process: the start-up sweep takes it once this process has ended.
  auto copy = platform::HandOverFile::create(
      platform.files, platform.random, *temp,
      storage::tagged_prefix(kPresentMonHandOverPrefix, storage::current_writer_identity(platform.processes)),
      kPresentMonPackageName);
  if (!copy) return fail("无法创建安装包交接目录：" + copy.error().message);
  std::vector<char> buffer(kCopyStep);
  std::uint64_t copied = 0;
  const auto copied_whole = [&]() -> Result<void> {
    for (;;) {
      auto n = platform.files.read(source->handle(), buffer);
      if (!n) return fail(os_error_text(n.error()));
      if (*n == 0) return copy->seal();
      copied += *n;
      if (copied > pin.size_ceiling)
        return fail("文件大小超出上限: " + std::to_string(copied) + " / " + std::to_string(pin.size_ceiling) + " 字节");
      if (auto written = copy->write(std::string_view(buffer.data(), *n)); !written) return written;
    }
  }();
  if (!copied_whole) {
    copy->discard();
    return std::unexpected(copied_whole.error());
  }
  return std::move(*copy);
}

// The package checked through the hand-over file's held handle, then installed from
// there while it is still held: what msiexec installs is what was checked.
Result<void> check_and_install(platform::Platform& platform, PresentMonInstallerState& state,
                               const std::string& package, const std::stop_token& ending) {
  auto copy = copy_for_hand_over(platform, state.pin(), package);
  if (!copy) return std::unexpected(copy.error());
  if (auto checked = check_held_presentmon_package(platform, state.pin(), copy->held(), copy->path()); !checked) {
    copy->discard();
    return std::unexpected(checked.error());
  }
  state.update([](PresentMonInstallerStatus& s) {
    s.phase = installer_phase::kInstalling;
    s.message = "官方安装程序已启动，请完成安装界面";
  });
  auto installed = run_vendor_installer(platform, copy->path(), ending);
  // An installer left running at the end keeps reading its package; the next start's
  // sweep takes the folder.
  if (installed || installed.error().message != kInstallerLeftOpen) copy->discard();
  return installed;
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
  if (ready) (void)remove_downloaded_presentmon_package(platform);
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
