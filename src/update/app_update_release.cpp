#include "update/app_update_release.h"

#include <limits>
#include <vector>

#include "json/reader.h"
#include "update/semver.h"

namespace kova::update {
namespace {

constexpr std::string_view kCheckFailed = "更新检查失败：测试通道未发布版本或网络不可用，请稍后重试。";
constexpr std::size_t kReleaseRecordLimit = 1'048'576;
constexpr std::string_view kUserAgent = "Kova-Updater";

const std::string* text_at(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value ? value->as_string() : nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)", fields in their ranges.
bool is_rfc3339(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size() + 1) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = kShape[i] == 'd';
    if (digit ? !is_digit(text[i]) : (std::toupper(static_cast<unsigned char>(text[i])) != kShape[i])) return false;
  }
  const auto number = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  if (number(5) < 1 || number(5) > 12 || number(8) < 1 || number(8) > 31 || number(11) > 23 || number(14) > 59 ||
      number(17) > 60)
    return false;
  std::string_view rest = text.substr(kShape.size());
  if (rest.starts_with('.')) {
    std::size_t digits = 1;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits == 1) return false;
    rest.remove_prefix(digits);
  }
  if (rest == "Z" || rest == "z") return true;
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && is_digit(rest[1]) && is_digit(rest[2]) &&
         rest[3] == ':' && is_digit(rest[4]) && is_digit(rest[5]);
}

bool is_cancelled(const std::shared_ptr<platform::HttpCancel>& cancel) { return cancel && cancel->cancelled(); }

platform::HttpRequest updater_request(const std::string& url, std::string_view accept, std::chrono::seconds limit,
                                      const std::shared_ptr<platform::HttpCancel>& cancel) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", std::string(accept)}};
  request.user_agent = std::string(kUserAgent);
  request.connect_timeout = limit;
  request.total_timeout = limit;
  request.follow_redirects = false;
  request.https_only = true;
  request.cancel = cancel;
  return request;
}

}  // namespace

Result<AppRelease> parse_release_record(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return fail("release record is not an object");
  AppRelease release;
  const std::string* version = text_at(*value, "version");
  if (!version) return fail("release record without a version");
  release.version = *version;
  if (const std::string* notes = text_at(*value, "notes")) release.notes = *notes;
  if (const json::Value* date = value->find("pub_date"); date && !date->is_null()) {
    const std::string* date_text = date->as_string();
    if (!date_text || !is_rfc3339(*date_text)) return fail("release record with an invalid pub_date");
    release.pub_date = *date_text;
  }
  const json::Value* source = &*value;
  if (!text_at(*value, "url") || !text_at(*value, "signature")) {
    const json::Value* platforms = value->find("platforms");
    source = platforms && platforms->is_object() ? platforms->find(kAppPlatform) : nullptr;
    if (!source || !source->is_object()) return fail("release record without this platform");
  }
  const std::string* url = text_at(*source, "url");
  const std::string* signature = text_at(*source, "signature");
  if (!url || !signature) return fail("release record without url or signature");
  release.url = *url;
  release.signature = *signature;
  return release;
}

ReleaseCheckOutcome check_app_update(platform::HttpClient& http, const UpdateSourceConfig& source,
                                     const std::shared_ptr<platform::HttpCancel>& cancel,
                                     std::string_view current_version) {
  if (is_cancelled(cancel)) return TaskCancelled{};
  const TaskFailure failed{std::string(kCheckFailed)};
  auto response =
      http.send(updater_request(source.endpoint.serialize(), "application/json", kReleaseCheckLimit, cancel));
  if (is_cancelled(cancel)) return TaskCancelled{};
  if (!response) return failed;
  const std::uint32_t status = (*response)->status();
  if (status == 204) return NoNewerRelease{};
  if (status < 200 || status > 299) return failed;
  std::string body;
  std::vector<char> buffer(16 * 1024);
  while (true) {
    auto read = (*response)->read(buffer);
    if (is_cancelled(cancel)) return TaskCancelled{};
    if (!read) return failed;
    if (*read == 0) break;
    if (body.size() + *read > kReleaseRecordLimit) return failed;
    body.append(buffer.data(), *read);
  }
  auto release = parse_release_record(body);
  if (!release || !parse_semver(release->version)) return failed;
  if (!is_newer_release(current_version, release->version)) return NoNewerRelease{};
  if (auto accepted = check_update_record(*release, source); !accepted) return TaskFailure{accepted.error().message};
  return std::move(*release);
}

PackageDownloadOutcome download_app_update(platform::HttpClient& http, const AppRelease& release,
                                           const UpdateSourceConfig& source, UpdateState& state,
                                           const std::shared_ptr<platform::HttpCancel>& cancel, bool& oversize) {
  if (is_cancelled(cancel)) return TaskCancelled{};
  auto response = http.send(updater_request(release.url, "application/octet-stream", kPackageDownloadLimit, cancel));
  if (is_cancelled(cancel)) return TaskCancelled{};
  if (!response) return TaskFailure{response.error().message};
  const std::uint32_t status = (*response)->status();
  if (status < 200 || status > 299) return TaskFailure{"HTTP " + std::to_string(status)};
  const std::optional<std::uint64_t> announced = (*response)->content_length();
  std::string bytes;
  std::vector<char> buffer(platform::kHttpReadLimit);
  while (true) {
    auto read = (*response)->read(buffer);
    if (is_cancelled(cancel)) return TaskCancelled{};
    if (!read) return TaskFailure{read.error().message};
    if (*read == 0) break;
    {
      std::lock_guard lock(state.mutex);
      std::uint64_t& downloaded = state.status.downloaded;
      downloaded = *read > std::numeric_limits<std::uint64_t>::max() - downloaded
                       ? std::numeric_limits<std::uint64_t>::max()
                       : downloaded + *read;
      state.status.total = announced;
      if (downloaded > kAppPackageLimit || (announced && *announced > kAppPackageLimit)) oversize = true;
    }
    // The chunk that passes the limit is never kept.
    if (oversize) return PackageOversize{};
    bytes.append(buffer.data(), *read);
  }
  {
    std::lock_guard lock(state.mutex);
    state.status.phase = std::string(app_phase::kVerifying);
    state.status.message = "正在验证更新包签名…";
  }
  auto signature = decode_update_signature(release.signature);
  auto key = decode_update_public_key(source.public_key);
  if (!signature || !key) return TaskFailure{"signature or key unreadable"};
  if (!minisign_verifies(*key, *signature, bytes)) return TaskFailure{"signature does not verify"};
  return bytes;
}

}  // namespace kova::update
