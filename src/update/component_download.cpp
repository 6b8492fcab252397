/*
 * Fetches the component package a check found, proves it in memory and leaves it as one staged
 * file in the shared update state. run_component_download claims the task under the state's mutex,
 * works without that lock, then takes it again to record the outcome. In between, Transfer fills a
 * string over HTTP, the bytes are verified and the archive inspected, and only bytes that pass
 * both reach the disk. Progress goes through the same mutex, so the status can be read while the
 * transfer runs.
 */
#include "update/component_download.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "update/component_package.h"
#include "update/staged_file.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

// The retry message in begin_attempt spells out "/3" as text, so the two change together.
constexpr int kDownloadAttempts = 3;
constexpr std::string_view kDeadlinePassed = "组件下载失败 [network_timeout]：下载及重试已超过10分钟。";
constexpr std::string_view kEnding = "组件下载已停止：应用正在退出。";

// Reduces an error to the class shown in brackets in the failure message. Codes other than the
// three listed become kRequestFailed.
std::string failure_class(const Error& error) {
  for (const char* code : {platform::http_failure::kTimeout, platform::http_failure::kConnectFailed,
                           platform::http_failure::kResponseReadFailed})
    if (error.code == code) return code;
  return platform::http_failure::kRequestFailed;
}

// The client's own text, never the address it was asked for.
std::string description(const Error& error, const std::string& url) {
  std::string text = error.message;
  // An empty string is found at every position and erasing it removes nothing, so the loop below
  // would never end.
  if (url.empty()) return text;
  // The search resumes at the position of the erased text, not after it, so two addresses standing
  // back to back are both removed.
  for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at)) text.erase(at, url.size());
  return text;
}

// The same three codes that failure_class passes through; a send that failed for another reason
// ends the download at the first attempt.
bool retried_send_failure(const Error& error) {
  return error.code == platform::http_failure::kTimeout || error.code == platform::http_failure::kConnectFailed ||
         error.code == platform::http_failure::kResponseReadFailed;
}

// One download with all its attempts. The deadline is fixed at construction, so pauses and retries
// use up the same time and do not extend it. Context and state are held by reference and must
// outlive the object.
class Transfer {
 public:
  Transfer(const ComponentDownloadContext& context, const storage::Url& url, LivePlayerUpdateState& state)
      : context_(context), url_(url.serialize()), state_(state),
        deadline_(std::chrono::steady_clock::now() + context.deadline) {}

  // Each attempt starts with an empty body, as nothing is resumed. The last attempt never
  // continues the loop: whatever it meets is returned as the result.
  Result<std::string> run() {
    const std::string too_large = "组件更新包超过 256 MiB，已拒绝。";
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
      if (attempt > 0) {
        // The pause grows with the attempt: 350 ms before the second, 700 ms before the third. The
        // deadline may pass during it, so it is checked again before another request is sent.
        context_.clock.sleep_for(std::chrono::milliseconds(350 * attempt));
        if (passed()) return fail(std::string(kDeadlinePassed));
      }
      if (ending()) return fail(std::string(kEnding));
      begin_attempt(attempt);
      auto response = context_.http.send(request());
      if (!response) {
        // A stop or a passed deadline can itself make the request fail, so both are asked first;
        // otherwise the message would blame the network, or a retry would follow.
        if (ending()) return fail(std::string(kEnding));
        if (passed()) return fail(std::string(kDeadlinePassed));
        if (retried_send_failure(response.error()) && attempt < kDownloadAttempts - 1) continue;
        return fail("组件下载失败 [" + failure_class(response.error()) + "]：" + description(response.error(), url_));
      }
      const std::uint32_t status = (*response)->status();
      // A server error is retried on the first two attempts only. On the third it falls through to
      // the next test, so three 503 answers are reported as HTTP 503, while a 404 is reported at
      // once.
      if (status >= 500 && status <= 599 && attempt < kDownloadAttempts - 1) continue;
      // Redirects are not followed by the request, so a 302 also ends here as a failure.
      if (status < 200 || status > 299)
        return fail("组件下载返回了失败状态：HTTP " + std::to_string(status) + " " +
                    std::string((*response)->reason_phrase()));
      const std::optional<std::uint64_t> length = (*response)->content_length();
      // A declared length over the limit is refused before any of the body is read. An answer
      // without a length is held to the limit by read_body as it arrives.
      if (length && *length > context_.package_limit) return fail(too_large);
      std::string body;
      if (length) body.reserve(static_cast<std::size_t>(std::min(*length, context_.package_limit)));
      auto read = read_body(**response, length, body);
      if (read) return body;
      // The size refusal is recognised by its text, so this string and the one in read_body must
      // stay identical; if they differed, an oversized package would be fetched again.
      if (read.error().message == too_large) return std::unexpected(read.error());
      if (ending()) return fail(std::string(kEnding));
      if (passed()) return fail(std::string(kDeadlinePassed));
      // Unlike a failed send, a broken body is retried whatever its error code.
      if (attempt < kDownloadAttempts - 1) continue;
      return fail("组件下载内容读取失败 [" + failure_class(read.error()) + "]：" + description(read.error(), url_));
    }
    return fail(std::string(kDeadlinePassed));
  }

 private:
  bool passed() const { return std::chrono::steady_clock::now() >= deadline_; }
  bool ending() const { return context_.ending.stop_requested(); }

  platform::HttpRequest request() const {
    platform::HttpRequest request;
    request.url = url_;
    request.connect_timeout = context_.connect_timeout;
    request.total_timeout = context_.deadline;
    request.follow_redirects = false;
    request.deadline = deadline_;
    request.stop = context_.ending;
    return request;
  }

  // Progress returns to zero because the body is fetched from its start again. The first attempt
  // keeps the message set when the task was claimed; attempt index 1 shows as 2/3.
  void begin_attempt(int attempt) {
    Lock lock(state_.mutex);
    state_.status.downloaded = 0;
    state_.status.total.reset();
    if (attempt > 0) state_.status.message = "组件下载重试中（" + std::to_string(attempt + 1) + "/3）…";
  }

  Result<void> read_body(platform::HttpResponse& response, std::optional<std::uint64_t> length, std::string& body) {
    std::vector<char> piece(platform::kHttpReadLimit);
    while (true) {
      auto read = response.read(piece);
      if (!read) return std::unexpected(read.error());
      if (*read == 0) return {};
      // Tested before the append, so the body never grows past the limit; a body of exactly the
      // limit is accepted.
      if (body.size() + *read > context_.package_limit) return fail("组件更新包超过 256 MiB，已拒绝。");
      body.append(piece.data(), *read);
      // Taken after the read and released at the end of each round, so a slow network never holds
      // up others who need the state.
      Lock lock(state_.mutex);
      state_.status.downloaded = body.size();
      state_.status.total = length;
    }
  }

  const ComponentDownloadContext& context_;
  const std::string url_;
  LivePlayerUpdateState& state_;
  const std::chrono::steady_clock::time_point deadline_;
};

// Verified bytes as the staged file, or the staging's message.
Result<std::unique_ptr<VerifiedComponentPackage>> stage(const ComponentDownloadContext& context,
                                                        std::string_view bytes) {
  auto staged = create_staged_file(context.files, context.environment, context.random, kComponentStagedPrefix);
  if (!staged) return fail("无法创建组件暂存文件：" + staged.error().message);
  // Letting `staged` go deletes the new file.
  const platform::FileHandle handle = (*staged)->handle();
  if (auto written = write_all(context.files, handle, bytes); !written)
    return fail("组件暂存失败：" + (*staged)->path() + "：" + written.error().message);
  // Flushed before the handle is passed on, so a write error that surfaces late fails the staging
  // and not a later step.
  if (auto flushed = context.files.flush(handle); !flushed)
    return fail("组件暂存失败：" + (*staged)->path() + "：" + platform::os_error_text(flushed.error()));
  return staged;
}

// Configuration and address are checked before any request is made. Errors are returned unchanged;
// run_component_download puts their text into the status.
Result<std::unique_ptr<VerifiedComponentPackage>> fetch_verified(const ComponentDownloadContext& context,
                                                                 const Manifest& manifest,
                                                                 LivePlayerUpdateState& state) {
  auto config = component_update_config(context.config);
  if (!config) return std::unexpected(config.error());
  if (!*config) return fail("组件更新源尚未配置。");
  const auto url = storage::parse_url(manifest.url);
  if (!url) return fail("组件包地址无效。");
  auto bytes = download_component_package(context, *url, state);
  if (!bytes) return std::unexpected(bytes.error());
  ComponentPackageLimits limits;
  limits.package_bytes = context.package_limit;
  // Verification against the manifest and configuration comes before the archive is parsed, so
  // inspection only meets bytes that passed it.
  if (auto verified = verify_component_package(*bytes, manifest, **config, limits); !verified)
    return std::unexpected(verified.error());
  if (auto inspected = inspect_component_archive(*bytes, manifest.version, limits); !inspected)
    return std::unexpected(inspected.error());
  return stage(context, *bytes);
}

}  // namespace

// The phase is tested and changed under one lock, so of two simultaneous calls only one can find
// "available" and start. The manifest is returned as a copy, which lets the download go on
// unlocked.
Result<Manifest> download_component_update(LivePlayerUpdateState& state) {
  Lock lock(state.mutex);
  const std::string& phase = state.status.phase;
  if (phase == component_phase::kAvailable) {
    if (!state.manifest) return fail("请先检查组件更新。");
    state.status.phase = std::string(component_phase::kDownloading);
    state.status.message = "正在下载并校验组件…";
    state.status.downloaded = 0;
    state.status.total.reset();
    return *state.manifest;
  }
  if (is_running_component_phase(phase)) return fail(std::string(kComponentTaskRunning));
  return fail("请先检查到可用的组件更新。");
}

Result<std::string> download_component_package(const ComponentDownloadContext& context, const storage::Url& url,
                                               LivePlayerUpdateState& state) {
  return Transfer(context, url, state).run();
}

Result<json::Value> run_component_download(const ComponentDownloadContext& context, LivePlayerUpdateState& state) {
  auto manifest = download_component_update(state);
  if (!manifest) return std::unexpected(manifest.error());
  auto staged = fetch_verified(context, *manifest, state);
  Lock lock(state.mutex);
  if (!staged) return serialize_component_update_status(set_component_update_error(state.status, staged.error().message));
  // At most one staged file: the package of an earlier download goes first.
  state.verified_package.reset();
  // Package, phase and install flag change under one lock, so a reader holding it never finds the
  // flag raised without the package.
  state.verified_package = std::move(*staged);
  state.status.phase = std::string(component_phase::kVerified);
  state.status.message = "组件包校验通过，可以安全安装。";
  state.status.can_install = true;
  return serialize_component_update_status(state.status);
}

}  // namespace kova::update
