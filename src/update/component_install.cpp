#include "update/component_install.h"

#include <exception>
#include <utility>

#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/presence.h"
#include "storage/tree_removal.h"
#include "storage/uuid.h"
#include "update/component_folder.h"
#include "update/component_inventory.h"
#include "update/component_package.h"
#include "update/component_paths.h"
#include "update/component_switch_journal.h"
#include "update/semver.h"
#include "update/staged_file.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::string_view kAccessDeniedTail = " Windows 拒绝访问；请保留诊断并检查文件占用及目录访问权限。";

bool blocks_retry(std::string_view code) {
  return code == "component_restore_failed" || code == "recovery_backup_pending";
}

struct SwitchRun {
  const ComponentInstallContext& context;
  const VerifiedComponentPackage& package;
  const Manifest& manifest;
  const std::string& install_folder;
  bool& switched;

  // Success with an optional note, or the message that ends the install.
  Result<std::optional<std::string>> run() {
    auto bytes = read_package();
    if (!bytes) return std::unexpected(bytes.error());
    auto config = component_update_config(context.config);
    if (!config) return std::unexpected(config.error());
    if (!*config) return fail("组件更新源尚未配置。");
    ComponentPackageLimits limits;
    limits.package_bytes = context.package_limit;
    if (auto verified = verify_component_package(*bytes, manifest, **config, limits); !verified)
      return std::unexpected(verified.error());
    if (auto inspected = inspect_component_archive(*bytes, manifest.version, limits); !inspected)
      return std::unexpected(inspected.error());
    auto installed = read_component_version(context.files, install_folder);
    if (!installed) return std::unexpected(installed.error());
    if (*installed) {
      const auto version = parse_semver(manifest.version);
      if (!version) return fail("组件版本号无效。");
      auto intact = component_files_intact(context.files, install_folder);
      if (!intact) return std::unexpected(intact.error());
      auto verdict = compare_component_versions(*version, *installed, *intact);
      if (!verdict) return std::unexpected(verdict.error());
      if (verdict->phase != component_phase::kAvailable) return fail("本地组件已是该版本，无需重复安装。");
    }
    const auto parent = folder_parent(install_folder);
    if (!parent) return fail("组件安装目录无效。");
    if (context.stop_host)
      if (auto stopped = context.stop_host(); !stopped)
        return fail("组件未能正常退出，旧版本未改变：" + stopped.error().message);

    const std::string token = storage::new_uuid_v4(context.random);
    const std::string staging =
        platform::paths::join(*parent, storage::tagged_prefix(kComponentStagingPrefix, context.writer_identity) + token);
    const std::string backup =
        platform::paths::join(*parent, storage::tagged_prefix(kComponentBackupPrefix, context.writer_identity) + token);
    if (!absent(staging) || !absent(backup)) return fail("组件更新暂存路径已存在，请稍后重试。");
    if (auto extracted = extract_component_package(context.files, *bytes, staging, limits); !extracted) {
      return fail(with_staging_left(extracted.error().message, staging));
    }
    return switch_folders(staging, backup);
  }

  Result<std::string> read_package() const {
    auto metadata = context.files.handle_metadata(package.handle());
    if (!metadata) return fail("读取组件暂存包失败：" + platform::os_error_text(metadata.error()));
    if (metadata->size > context.package_limit) return fail("组件暂存包超过 256 MiB，已拒绝。");
    auto bytes = read_all(context.files, package.handle());
    if (!bytes) return fail("读取组件暂存包失败：" + bytes.error().message);
    return bytes;
  }

  // Removes the staging folder: `message`, with the removal's failure appended when the
  // folder stays.
  std::string with_staging_left(std::string message, const std::string& staging) const {
    if (auto removed = remove_folder_if_present(context.files, context.directories, staging); !removed)
      message += "；" + removed.error().message;
    return message;
  }

  // Nothing there (an entry that cannot be looked at counts as there).
  bool absent(const std::string& path) const {
    auto look = look_at_entry(context.files, path);
    return look && *look == EntryLook::missing;
  }

  Result<std::optional<std::string>> switch_folders(const std::string& staging, const std::string& backup) {
    SwitchJournalHooks hooks;
    if (auto journal = component_switch_journal_path(context.environment))
      hooks = journal_hooks(context.writer, context.files, *journal, install_folder, staging, backup);
    else
      return fail("组件切换日志写入失败：" + journal.error().message);
    const SwitchTiming timing{context.clock, context.switch_budget};
    auto switched_in = safe_switch_directory(context.files, timing, install_folder, staging, backup, hooks);
    if (!switched_in) {
      const SwitchFailure& failure = switched_in.error();
      const bool leftovers = failure.backup_retained || !absent(backup);
      switched = leftovers;
      if (!leftovers) return fail(with_staging_left(switch_failure_text(failure), staging));
      return fail(switch_failure_text(failure));
    }
    auto intact = component_files_intact(context.files, install_folder);
    auto version = intact ? read_component_version(context.files, install_folder) : std::unexpected(intact.error());
    if (!version || !*intact || *version != manifest.version) {
      switched = true;
      return fail("新版切换后完整性复核失败；安装状态需要人工检查：" + install_folder + "。旧备份位于 " + backup +
                  "（首次安装可能不存在），请勿卸载或删除文件。" + (version ? std::string() : version.error().message));
    }
    auto cleaned = cleanup_old_components(context.files, context.directories, install_folder, context.walk_limits);
    if (!cleaned) return std::optional<std::string>("组件已安装；旧版本清理未完成：" + cleaned.error().message);
    return std::optional<std::string>();
  }
};

// The manifest and the package back in their slots, the status in phase "error".
ComponentUpdateStatus set_failed_install_status(LivePlayerUpdateState& state, Manifest manifest,
                                                std::unique_ptr<VerifiedComponentPackage> package,
                                                const std::string& message, bool switched) {
  ComponentUpdateStatus& status = state.status;
  status.phase = std::string(component_phase::kError);
  status.version = manifest.version;
  status.message = message;
  const std::string code = component_error_code(message);
  status.error_code = code;
  status.error_detail = message;
  status.can_install = !blocks_retry(code) && !switched;
  state.manifest = std::move(manifest);
  state.verified_package.reset();
  state.verified_package = std::move(package);
  return status;
}

}  // namespace

std::string switch_failure_text(const SwitchFailure& failure) {
  std::string text = "[" + std::string(failure.stage) + "] ";
  if (failure.stage == switch_stage::kBackupFailed) {
    text += "旧组件备份失败，旧目录未切换：" + failure.error.message;
  } else if (failure.stage == switch_stage::kSwitchFailed) {
    text += "新组件切换失败：" + failure.error.message + "；未安装新版，" +
            (failure.had_previous ? "旧版已恢复。" : "本次没有旧版需要恢复。");
  } else {
    const SwitchError& move_in = failure.switch_error.value_or(failure.error);
    text += "新组件切换失败：" + move_in.message + "；旧版恢复失败：" + failure.error.message + "。备份保留于 " +
            failure.backup_path + "，请勿卸载或删除文件。";
  }
  if (failure.error_os_code == platform::win32::kAccessDenied) text += kAccessDeniedTail;
  return text;
}

Result<void> remove_folder_if_present(platform::FileSystem& files, platform::Directories&,
                                      const std::string& path) {
  auto present = storage::link_metadata_if_present(files, path);
  if (!present) return fail("无法查看组件暂存目录 " + path + "：" + platform::os_error_text(present.error()));
  if (!*present) return {};
  if (auto removed = storage::remove_tree(files, path); !removed)
    return fail("组件暂存目录未能清理 " + path + "：" + removed.error().message);
  return {};
}

void set_install_error(LivePlayerUpdateState& state, std::string_view message) {
  Lock lock(state.mutex);
  const std::string code = component_error_code(message);
  state.status.phase = std::string(component_phase::kError);
  state.status.message = std::string(message);
  state.status.error_code = code;
  state.status.error_detail = std::string(message);
  state.status.can_install = state.verified_package && !blocks_retry(code);
}

Result<ComponentUpdateStatus> install_component_update(const ComponentInstallContext& context,
                                                       LivePlayerUpdateState& state) {
  auto gate = context.take_gate();
  if (!gate) return std::unexpected(gate.error());
  GateHold hold(std::move(*gate));
  auto install_folder = component_install_dir(context.environment);
  if (!install_folder) return std::unexpected(install_folder.error());
  auto pending = check_pending_component_backup(context.files, context.directories, *install_folder);
  if (!pending) return std::unexpected(pending.error());
  if (*pending) return fail(std::move(**pending));

  Manifest manifest;
  std::unique_ptr<VerifiedComponentPackage> package;
  {
    Lock lock(state.mutex);
    const std::string& phase = state.status.phase;
    if (!((phase == component_phase::kVerified || phase == component_phase::kError) && state.status.can_install))
      return fail("尚无经过校验的组件更新包。");
    if (!state.manifest) return fail("组件更新清单已丢失。");
    if (!state.verified_package) return fail("组件暂存包已丢失。");
    manifest = *state.manifest;
    package = std::move(state.verified_package);
    state.status.phase = std::string(component_phase::kInstalling);
    state.status.can_install = false;
  }

  bool switched = false;
  auto outcome = SwitchRun{context, *package, manifest, *install_folder, switched}.run();

  Lock lock(state.mutex);
  if (!outcome)
    return set_failed_install_status(state, std::move(manifest), std::move(package), outcome.error().message, switched);
  hold.release();
  ComponentUpdateStatus status = unconfigured_component_status();
  status.phase = std::string(component_phase::kUpdated);
  status.message = outcome->value_or("组件安装完成，可以直接打开。");
  status.current_version = manifest.version;
  status.version = manifest.version;
  state.status = status;
  // The consumed package goes with `package`; the manifest stays in its slot.
  return status;
}

Result<json::Value> run_component_install(const ComponentInstallContext& context, LivePlayerUpdateState& state) {
  Result<ComponentUpdateStatus> status = fail(std::string(kInstallTaskBrokeDown));
  try {
    status = install_component_update(context, state);
  } catch (const std::exception&) {
    // An abnormal end leaves the status as the task left it.
    return fail(std::string(kInstallTaskBrokeDown));
  }
  if (!status) {
    set_install_error(state, status.error().message);
    return std::unexpected(status.error());
  }
  return serialize_component_update_status(*status);
}

}  // namespace kova::update
