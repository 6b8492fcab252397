#include "update/app_update_install.h"

#include <vector>

#include "update/app_update_checks.h"
#include "update/semver.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

bool is_ready_to_install(const UpdateState& state) {
  return (state.status.phase == app_phase::kVerified || state.status.phase == app_phase::kError) &&
         state.status.can_install && state.staged_package;
}

// The staged file's bytes through the handle the state keeps open.
Result<std::string> read_staged(platform::FileSystem& files, const StagedUpdatePackage& package) {
  const std::string unreadable = "暂存更新包读取失败，当前版本未改变。";
  if (!files.seek(package.handle(), 0, platform::SeekFrom::begin)) return fail(unreadable);
  std::string bytes;
  std::vector<char> buffer(1 << 20);
  while (true) {
    auto read = files.read(package.handle(), buffer);
    if (!read) return fail(unreadable);
    if (*read == 0) return bytes;
    if (bytes.size() + *read > kAppPackageLimit) return fail("更新包大小无效，当前版本未改变。");
    bytes.append(buffer.data(), *read);
  }
}

Result<void> check_install_version(std::string_view current, std::string_view version) {
  const auto mine = parse_semver(current);
  if (!mine) return fail("本地版本无效。");
  const auto theirs = parse_semver(version);
  if (!theirs) return fail("更新版本无效。");
  if (!is_newer_release(current, version)) return fail("暂存版本不高于当前版本，已拒绝安装。");
  return {};
}

// Every check once more; the message of the first that fails.
Result<std::string> staged_package_bytes(UpdateState& state, platform::FileSystem& files,
                                         const json::Value* updater_entry, std::string_view current_version) {
  auto bytes = read_staged(files, *state.staged_package);
  if (!bytes) return bytes;
  auto source = check_update_source_config(updater_entry);
  if (!source) return std::unexpected(source.error());
  if (!*source) return fail("更新源尚未配置。");
  const AppRelease& release = *state.pending_update;
  if (auto version = check_install_version(current_version, release.version); !version)
    return std::unexpected(version.error());
  if (auto verified = verify_update_package(*bytes, release, **source); !verified)
    return std::unexpected(verified.error());
  return bytes;
}

}  // namespace

Result<UpdateStatus> install_app_update(UpdateState& state, platform::FileSystem& files,
                                        const json::Value* updater_entry, std::string_view current_version,
                                        const InstallHandOff& hand_off) {
  std::string bytes;
  AppRelease release;
  {
    // The gate the caller holds keeps check, download and discard out meanwhile.
    Lock lock(state.mutex);
    if (!is_ready_to_install(state)) return fail("请先下载并校验可用更新。");
    if (!state.pending_update) return fail("更新清单已丢失。");
    auto checked = staged_package_bytes(state, files, updater_entry, current_version);
    if (!checked) return fail_update_task(state, checked.error().message + " 请重新下载。");
    bytes = std::move(*checked);
    release = *state.pending_update;
    state.status.phase = std::string(app_phase::kInstalling);
    state.status.message = "正在安全退出并启动安装器…";
    state.status.can_install = false;
  }
  if (auto prepared = hand_off.prepare_exit(); !prepared) {
    hand_off.exit_restore_failed();
    Lock lock(state.mutex);
    state.status.phase = std::string(app_phase::kError);
    state.status.message = "恢复或组件退出失败，更新未启动：" + prepared.error().message +
                           "。新操作已暂停，请重试安全退出或安装。";
    state.status.can_install = true;
    return snapshot_update_status(state);
  }
  hand_off.installer_launching();
  if (auto launched = hand_off.launch_installer(release, bytes); !launched) {
    hand_off.launch_failed();
    Lock lock(state.mutex);
    state.status.phase = std::string(app_phase::kVerified);
    state.status.message = "安装器未能启动，当前版本未改变：" + launched.error().message + "。可重试。";
    state.status.can_install = true;
    return snapshot_update_status(state);
  }
  Lock lock(state.mutex);
  return snapshot_update_status(state);
}

}  // namespace kova::update
