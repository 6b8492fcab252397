/*
 * Runs one update check from the installed version to a new shared status. The run first publishes
 * a "checking" status, then does its file and network work without the state's lock, and takes the
 * lock again to record the outcome. Failures on the way keep an installable package that was there
 * before, refusals drop it, and a successful comparison keeps it only if the manifest is
 * unchanged.
 */
#include "update/live_player_update_check.h"

#include <string>
#include <vector>

#include "update/component_folder.h"
#include "update/component_inventory.h"
#include "update/semver.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::string_view kKeptMessage = "已保留已下载并校验的组件包，可以直接安装。";
constexpr std::string_view kKeptFailurePrefix = "本次检查失败，仍保留先前已校验的组件包：";

// A package alone is not enough: the status must offer the install too. The error phase is
// accepted because a failed check that kept its package ends in that phase with `can_install` set.
bool holds_installable_package(const LivePlayerUpdateState& state) {
  return state.verified_package && state.status.can_install &&
         (state.status.phase == component_phase::kVerified || state.status.phase == component_phase::kError);
}

// One check, used once. The methods that record an outcome each take `state_.mutex` themselves,
// and it is not recursive, so they must not be called with it held.
class CheckRun {
 public:
  CheckRun(const ComponentCheckContext& context, LivePlayerUpdateState& state) : context_(context), state_(state) {}

  Result<json::Value> run() {
    auto folder = component_install_dir(context_.environment);
    if (!folder) return std::unexpected(folder.error());
    folder_ = *folder;
    auto installed = read_component_version(context_.files, folder_);
    // A read error becomes "no version" for the moment. It is reported after `start`, so that a
    // running task is refused first and the earlier status is saved before the failure is
    // recorded.
    installed_ = installed.value_or(std::nullopt);
    if (auto started = start(); !started) return std::unexpected(started.error());
    // A version that cannot be read is not "nothing installed": no install is offered on it.
    if (!installed) return keep_package_on_failure(installed.error().message);

    auto pending = check_pending_component_backup(context_.files, context_.directories, folder_);
    if (!pending) return keep_package_on_failure(pending.error().message);
    // Unlike a failed look at the backups, a pending one is a refusal: the manifest and the
    // package are dropped.
    if (*pending) return refuse(**pending);

    auto config = component_update_config(context_.config);
    if (!config) {
      Lock lock(state_.mutex);
      return serialize_component_update_status(set_component_update_error(state_.status, config.error().message));
    }
    // No configuration is not an error: the status goes back to unconfigured, but still shows the
    // installed version.
    if (!*config) {
      Lock lock(state_.mutex);
      state_.status = unconfigured_component_status();
      state_.status.current_version = installed_;
      return serialize_component_update_status(state_.status);
    }
    auto manifest = fetch_manifest(**config);
    if (!manifest) return keep_package_on_failure(manifest.error().message);
    // Accepted before its version is used; the comparison below dereferences the parsed version
    // without a test.
    if (auto accepted = check_component_manifest(*manifest, (*config)->endpoint); !accepted)
      return keep_package_on_failure(accepted.error().message);
    // Files that cannot be looked at are not "incomplete": no repair is offered on it.
    const auto intact = component_files_intact(context_.files, folder_);
    if (!intact) return keep_package_on_failure(intact.error().message);
    // The manifest passed its check, so its version parses.
    auto verdict = compare_component_versions(*parse_semver(manifest->version), installed_, *intact);
    if (!verdict) return refuse(verdict.error().message);
    return succeed(*verdict, std::move(*manifest));
  }

 private:
  // The test for a running task and the switch to the checking phase share one lock, so no other
  // holder of it can change the status in between.
  Result<void> start() {
    Lock lock(state_.mutex);
    if (is_running_component_phase(state_.status.phase)) return fail(std::string(kComponentTaskRunning));
    // Has to come before the status is overwritten: the fresh one no longer tells whether the
    // package could be installed.
    if (holds_installable_package(state_)) previous_ = state_.status;
    ComponentUpdateStatus checking;
    checking.phase = std::string(component_phase::kChecking);
    checking.message = "正在检查组件更新…";
    checking.current_version = installed_;
    state_.status = std::move(checking);
    return {};
  }

  Result<Manifest> fetch_manifest(const ComponentUpdateConfig& config) {
    platform::HttpRequest request;
    request.url = config.endpoint.serialize();
    request.connect_timeout = context_.request_timeout;
    request.total_timeout = context_.request_timeout;
    // A redirect is not followed, so a 301 comes back as a response and fails the 200 to 299 test
    // below.
    request.follow_redirects = false;
    // Lets the end of the process cut the request short instead of waiting for its timeout.
    request.stop = context_.ending;
    auto response = context_.http.send(request);
    if (!response) return fail("组件更新清单读取失败 [" + network_code(response.error()) + "]：" + response.error().message);
    const std::uint32_t status = (*response)->status();
    if (status < 200 || status > 299)
      return fail("组件更新清单返回了失败状态：HTTP " + std::to_string(status) + " " +
                  std::string((*response)->reason_phrase()));
    auto body = read_body(**response);
    if (!body) return fail("组件更新清单格式无效：" + body.error().message);
    auto manifest = parse_component_manifest(*body);
    if (!manifest) return fail("组件更新清单格式无效：" + manifest.error().message);
    return manifest;
  }

  // Passes on the three failure codes it knows; any other code is reported as the general request
  // failure.
  static std::string network_code(const Error& error) {
    for (const char* code : {platform::http_failure::kTimeout, platform::http_failure::kConnectFailed,
                             platform::http_failure::kResponseReadFailed})
      if (error.code == code) return code;
    return platform::http_failure::kRequestFailed;
  }

  // The whole body, refused once it would pass the limit (an announced larger length
  // unread).
  Result<std::string> read_body(platform::HttpResponse& response) const {
    const std::size_t limit = context_.manifest_limit;
    // With the default limit of 131072 bytes the text says 128 KiB.
    const std::string too_large = "清单超过 " + std::to_string(limit / 1024) + " KiB";
    if (auto length = response.content_length(); length && *length > limit) return fail(too_large);
    std::string body;
    std::vector<char> buffer(16 * 1024);
    while (true) {
      auto read = response.read(buffer);
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return body;
      // Needed even after the length test, because a response may announce no length. The sum is
      // tested before appending, so a body of exactly 131072 bytes passes and one byte more fails
      // without being stored.
      if (body.size() + *read > limit) return fail(too_large);
      body.append(buffer.data(), *read);
    }
  }

  Result<json::Value> keep_package_on_failure(const std::string& failure) {
    Lock lock(state_.mutex);
    // The package is looked at again under the lock, since the lock was free while the check ran.
    if (previous_ && state_.verified_package) {
      ComponentUpdateStatus kept = *previous_;
      // The error phase together with `can_install` is what `holds_installable_package` accepts,
      // so a second failed check in a row keeps the package too.
      kept.phase = std::string(component_phase::kError);
      kept.message = std::string(kKeptFailurePrefix) + failure;
      kept.can_install = true;
      // The code and the detail come from the bare failure, without the prefix shown in the
      // message.
      kept.error_code = component_error_code(failure);
      kept.error_detail = failure;
      state_.status = std::move(kept);
      return serialize_component_update_status(state_.status);
    }
    return serialize_component_update_status(set_component_update_error(state_.status, failure));
  }

  // For outcomes that rule out an install: dropping the package also closes and deletes its file.
  Result<json::Value> refuse(const std::string& failure) {
    Lock lock(state_.mutex);
    state_.manifest.reset();
    state_.verified_package.reset();
    return serialize_component_update_status(set_component_update_error(state_.status, failure));
  }

  // Call with the lock held and before `state_.manifest` is replaced, as it compares the old
  // manifest with the new one. `previous_` is tested before the helper that dereferences it.
  bool can_keep_verified_package(const VersionVerdict& verdict, const Manifest& manifest) const {
    return verdict.phase == component_phase::kAvailable && previous_ && holds_installable_package_before() &&
           state_.verified_package && state_.manifest && same_component_manifest(*state_.manifest, manifest);
  }

  bool holds_installable_package_before() const {
    return previous_->can_install &&
           (previous_->phase == component_phase::kVerified || previous_->phase == component_phase::kError);
  }

  Result<json::Value> succeed(const VersionVerdict& verdict, Manifest manifest) {
    Lock lock(state_.mutex);
    const bool keep = can_keep_verified_package(verdict, manifest);
    ComponentUpdateStatus status;
    status.phase = keep ? std::string(component_phase::kVerified) : verdict.phase;
    status.message = keep ? std::string(kKeptMessage) : verdict.message;
    status.current_version = installed_;
    status.version = manifest.version;
    status.notes = manifest.notes;
    if (keep) {
      // The checking status replaced these numbers, so they are taken from the saved one.
      status.downloaded = previous_->downloaded;
      status.total = previous_->total;
    }
    // A newly found version starts without an install offer; a kept package retains it.
    status.can_install = keep;
    // Moved last, after the comparison and the copies of version and notes have read it.
    state_.manifest = std::move(manifest);
    if (!keep) state_.verified_package.reset();
    state_.status = std::move(status);
    return serialize_component_update_status(state_.status);
  }

  // A reference to the caller's context, so the run must not outlive the call.
  const ComponentCheckContext& context_;
  LivePlayerUpdateState& state_;
  std::string folder_;
  std::optional<std::string> installed_;
  std::optional<ComponentUpdateStatus> previous_;
};

}  // namespace

Result<json::Value> check_component_update(const ComponentCheckContext& context, LivePlayerUpdateState& state) {
  return CheckRun(context, state).run();
}

}  // namespace kova::update
