#include "update/app_update_actions.h"

#include "config/app_context.h"
#include "platform/sys_error.h"
#include "storage/small_helpers.h"
#include "storage/temporary_sweep.h"
#include "update/app_update_checks.h"
#include "update/app_update_installer.h"
#include "update/app_update_release.h"
#include "update/staged_file.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::size_t kNotesLimit = 4000;
constexpr std::string_view kOversize = "更新包超过允许的大小，已拒绝。";

class UpdateRun {
 public:
  UpdateRun(const AppUpdateContext& context, UpdateState& state) : context_(context), state_(state) {}

  Result<UpdateStatus> operator()(const UpdateStatusAction&) {
    Lock lock(state_.mutex);
    return snapshot_update_status(state_);
  }

  Result<UpdateStatus> operator()(const UpdateCancelAction&) {
    Lock lock(state_.mutex);
    if (state_.cancel_signal) state_.cancel_signal->cancel();
    return snapshot_update_status(state_);
  }

  Result<UpdateStatus> operator()(const UpdateDiscardAction&) {
    if (auto open = context_.check_gate(); !open) return std::unexpected(open.error());
    Lock lock(state_.mutex);
    if (is_busy_update_phase(state_.status.phase)) return fail("请先取消正在进行的更新任务。");
    state_.staged_package.reset();
    state_.pending_update.reset();
    state_.status = new_update_status();
    state_.status.phase = std::string(app_phase::kIdle);
    state_.status.message = "暂存更新已丢弃。";
    return snapshot_update_status(state_);
  }

  Result<UpdateStatus> operator()(const UpdateCheckAction&) {
    if (auto open = context_.check_gate(); !open) return std::unexpected(open.error());
    UpdateSourceConfig source;
    std::shared_ptr<platform::HttpCancel> cancel;
    {
      Lock lock(state_.mutex);
      if (is_busy_update_phase(state_.status.phase)) return fail("更新任务正在进行。");
      // A verified package is discarded before the channel is asked again.
      if (state_.staged_package) return snapshot_update_status(state_);
      state_.pending_update.reset();
      state_.status = new_update_status();
      auto config = check_update_source_config(context_.updater_entry);
      if (!config) return fail_update_task(state_, config.error().message);
      if (!*config) return snapshot_update_status(state_);
      source = std::move(**config);
      auto begun = begin_update_task(state_, app_phase::kChecking);
      if (!begun) return std::unexpected(begun.error());
      cancel = *begun;
    }
    ReleaseCheckOutcome outcome = [&] {
      const std::stop_callback at_ending(context_.ending, [cancel] { cancel->cancel(); });
      return check_app_update(context_.http, source, cancel, config::kAppVersion);
    }();
    Lock lock(state_.mutex);
    state_.cancel_signal.reset();
    if (std::holds_alternative<TaskCancelled>(outcome))
      return fail_update_task(state_, "更新检查已取消，当前版本未改变。");
    if (auto* failure = std::get_if<TaskFailure>(&outcome)) return fail_update_task(state_, failure->message);
    if (std::holds_alternative<NoNewerRelease>(outcome)) {
      state_.status.phase = std::string(app_phase::kUpToDate);
      state_.status.message = "当前已是此发布通道的最新版本。";
      return snapshot_update_status(state_);
    }
    AppRelease& release = std::get<AppRelease>(outcome);
    state_.status.phase = std::string(app_phase::kAvailable);
    state_.status.message = "发现新版本。";
    state_.status.version = release.version;
    state_.status.notes =
        release.notes ? std::optional<std::string>(storage::truncate_chars(*release.notes, kNotesLimit)) : std::nullopt;
    state_.pending_update = std::move(release);
    return snapshot_update_status(state_);
  }

  Result<UpdateStatus> operator()(const UpdateDownloadAction&) {
    if (auto open = context_.check_gate(); !open) return std::unexpected(open.error());
    const bool install_enabled = update_install_enabled(context_.updater_entry);
    AppRelease release;
    std::shared_ptr<platform::HttpCancel> cancel;
    {
      Lock lock(state_.mutex);
      if (state_.staged_package) return fail("更新包已完成校验。");
      if (!state_.pending_update) return fail("请先检查并确认可用更新。");
      auto begun = begin_update_task(state_, app_phase::kDownloading);
      if (!begun) return std::unexpected(begun.error());
      cancel = *begun;
      release = *state_.pending_update;
    }
    Result<std::unique_ptr<StagedUpdatePackage>> staged = fetch_and_stage(release, cancel);
    Lock lock(state_.mutex);
    state_.cancel_signal.reset();
    if (!staged) return fail_update_task(state_, staged.error().message);
    state_.staged_package = std::move(*staged);
    state_.status.phase = std::string(app_phase::kVerified);
    state_.status.can_install = install_enabled;
    state_.status.message = install_enabled ? "更新包签名校验通过，可以安装并重启。"
                                            : "更新包签名校验通过；自动安装尚未开放，请从官网下载并手动安装。";
    return snapshot_update_status(state_);
  }

  Result<UpdateStatus> operator()(const UpdateInstallAction&) {
    if (!update_install_enabled(context_.updater_entry))
      return fail("此版本未启用自动安装，请下载支持自动安装的新版本。");
    if (!context_.install) return fail(std::string(kInstallBrokeDown));
    return context_.install();
  }

 private:
  // The download turned into a staged file, or the message of the step that failed.
  Result<std::unique_ptr<StagedUpdatePackage>> fetch_and_stage(const AppRelease& release,
                                                              const std::shared_ptr<platform::HttpCancel>& cancel) {
    // The source was validated when the check began; a configuration that no longer
    // holds fails the download like any other updater error.
    auto config = check_update_source_config(context_.updater_entry);
    if (!config || !*config) return fail("下载或签名校验失败，当前版本未改变；可重新下载。");
    bool oversize = false;
    PackageDownloadOutcome outcome = [&] {
      const std::stop_callback at_ending(context_.ending, [cancel] { cancel->cancel(); });
      return download_app_update(context_.http, release, **config, state_, cancel, oversize);
    }();
    if (std::holds_alternative<TaskCancelled>(outcome)) return fail("下载已取消，当前版本未改变。");
    if (std::holds_alternative<PackageOversize>(outcome)) return fail(std::string(kOversize));
    if (std::holds_alternative<TaskFailure>(outcome)) return fail("下载或签名校验失败，当前版本未改变；可重新下载。");
    const std::string& bytes = std::get<std::string>(outcome);
    if (oversize || bytes.size() > kAppPackageLimit) return fail(std::string(kOversize));
    if (auto bound = read_trusted_comment(release.signature, release.version); !bound)
      return std::unexpected(bound.error());
    return stage(bytes);
  }

  Result<std::unique_ptr<StagedUpdatePackage>> stage(std::string_view bytes) {
    // Named after this process, so the start-up sweep takes a file a crash left.
    auto staged = create_staged_file(
        context_.files, context_.environment, context_.random,
        storage::tagged_prefix(kStagedUpdatePrefix, storage::current_writer_identity(context_.processes)));
    if (!staged) return fail("无法创建更新暂存文件。");
    // Letting `staged` go deletes the half-written file.
    const platform::FileHandle handle = (*staged)->handle();
    if (!write_all(context_.files, handle, bytes) || !context_.files.flush(handle))
      return fail("更新包暂存失败，当前版本未改变。");
    return staged;
  }

  const AppUpdateContext& context_;
  UpdateState& state_;
};

}  // namespace

Result<UpdateRequest> read_update_request(const json::Value& request) { return json::decode<UpdateRequest>(request); }

Result<UpdateStatus> run_app_update(const AppUpdateContext& context, UpdateState& state, const UpdateRequest& request) {
  return std::visit(UpdateRun(context, state), request);
}

}  // namespace kova::update
