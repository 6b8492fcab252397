/*
 * Probes the service, the API library and the console separately, then folds the findings into one
 * record with a sentence for the user. Paths are built from the ProgramFiles variable and, for the
 * library, also from the running executable's folder. The library's file version gates everything
 * after it: a handshake is tried only with a verified version and a running service, and the
 * console counts as ready only beside a verified library. Lookups return three outcomes, found,
 * absent or failed, and the status record turns failures into text.
 */
#include "measure/presentmon/presentmon_capability.h"

#include <array>
#include <vector>

#include "measure/presentmon/plain_file.h"
#include "core/text.h"
#include "measure/presentmon/authenticode.h"
#include "measure/presentmon/loaded_library.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

namespace paths = platform::paths;

// Tried in this order; the first that can be both opened and queried is the one reported.
constexpr std::array kServiceNames = {"PresentMonSharedService", "PresentMonService"};
// The version is part of the file name, so a console installed under another version's name is not
// found.
constexpr const char* kConsoleRelative = "Intel\\PresentMon\\PresentMonConsoleApplication\\PresentMon-2.4.1-x64.exe";

// A value that is not valid UTF-8 is treated like an unset variable, since paths are built from it
// as text.
std::optional<std::string> program_files(platform::Platform& platform) {
  auto value = platform.environment.get_var("ProgramFiles");
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

struct ServiceLookup {
  std::optional<std::string> name;
  bool running = false;
};

// A service that cannot be opened or queried counts as not installed.
ServiceLookup find_service(platform::ServiceManager& scm) {
  namespace svc = platform::svc;
  auto manager = scm.open_manager(svc::kManagerConnect);
  if (!manager) return {};
  ServiceLookup found;
  for (const char* name : kServiceNames) {
    auto service = scm.open_service(*manager, name, svc::kQueryStatus);
    // Leaves only this round of the loop, never the function, so the manager handle is still
    // closed at the end. The service handle is closed before its status result is examined for the
    // same reason.
    if (!service) continue;
    auto status = scm.query_status(*service);
    (void)scm.close_handle(*service);
    if (!status) continue;
    found = {name, status->current_state == svc::kRunning};
    break;
  }
  (void)scm.close_handle(*manager);
  return found;
}

// Little-endian: bytes 04 00 02 00 give 0x00020004. The caller must make sure that four bytes
// exist from `at` on.
std::uint32_t read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::string status_text(std::int32_t status) { return "状态码 " + std::to_string(status); }

bool version_is_verified(const std::optional<std::string>& version) {
  const std::string verified = kVerifiedPresentMonVersion;
  return version && (*version == verified || version->starts_with(verified + "."));
}

// The tests run from the most capable state downwards and the first match decides, so their order
// matters. It reads flags in the record, which must all be set before the call.
std::string summary(const PresentMonCapability& c, bool api_dll_found) {
  if (c.headless_ready) return "PresentMon 官方 Headless ETW 已就绪；主动采样不依赖 Service Frame Query";
  if (c.api_handshake) return "Service/API 握手可用，但未找到经过验证的 Headless Console，主动采样保持关闭";
  if (!c.service_installed) return "未发现完整 PresentMon 官方组件";
  if (c.service_running && !api_dll_found) return "PresentMon Shared Service 正在运行，但官方采集文件不完整";
  if (c.service_running)
    return "已安装版本 " + c.api_version.value_or("未知") + " 尚未经过 Brumel 验证；不会自动降级覆盖";
  return "PresentMon Shared Service 已安装但未运行，且 Headless Console 不可用";
}

}  // namespace

// Order is preference: the installed locations come before the executable's own folder. Without a
// usable ProgramFiles only that folder is searched. A successful result holding nullopt means that
// no candidate exists.
Result<std::optional<std::string>> presentmon_api_dll_candidates(platform::Platform& platform) {
  std::vector<std::string> candidates;
  if (auto base = program_files(platform)) {
    const std::string intel = paths::join(*base, "Intel\\PresentMon");
    candidates.push_back(paths::join(intel, "SDK\\PresentMonAPI2Loader.dll"));
    candidates.push_back(paths::join(intel, "PresentMonApplication\\PresentMonAPI2Loader.dll"));
    candidates.push_back(paths::join(*base, "Intel\\PresentMonSharedService\\PresentMonAPI2.dll"));
  }
  if (auto exe = platform.children.current_executable()) {
    if (auto folder = paths::parent(*exe); folder && !folder->empty()) {
      candidates.push_back(paths::join(*folder, "PresentMonAPI2Loader.dll"));
      candidates.push_back(paths::join(*folder, "PresentMonAPI2.dll"));
    }
  }
  // A candidate that cannot be looked at ends the search: one after it is not the
  // library that would be used.
  for (const auto& candidate : candidates) {
    auto present = plain_file_present(platform.files, candidate);
    if (!present) return fail(failed_look_message(candidate, present.error()));
    if (*present) return std::optional(candidate);
  }
  return std::optional<std::string>();
}

Result<std::optional<std::string>> presentmon_console_path(platform::Platform& platform) {
  auto base = program_files(platform);
  // No usable ProgramFiles means no console, which is an ordinary absence and not a failure.
  if (!base) return std::optional<std::string>();
  std::string path = paths::join(*base, kConsoleRelative);
  auto present = plain_file_present(platform.files, path);
  if (!present) return fail(failed_look_message(path, present.error()));
  if (!*present) return std::optional<std::string>();
  return std::optional(std::move(path));
}

// Unwraps two layers: the outer one carries a failed look, the inner one an absent file, which
// becomes an error with the caller's `missing` text.
Result<std::string> presentmon_console_to_run(platform::Platform& platform, const char* missing) {
  auto found = presentmon_console_path(platform);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return fail(missing);
  return std::move(**found);
}

std::optional<std::string> presentmon_file_version(platform::Platform& platform, const std::string& path) {
  const std::uint32_t size = platform.file_versions.version_info_size(path);
  if (size == 0) return std::nullopt;
  auto data = platform.file_versions.version_info(path, size);
  if (!data) return std::nullopt;
  auto root = platform.file_versions.query_value(*data, "\\");
  // The size is checked before the fixed offsets below are read, as read32 does no bounds check.
  if (!root || root->size() < platform::kFixedFileInfoBytes) return std::nullopt;
  const std::uint32_t ms = read32(*root, 8), ls = read32(*root, 12);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

Result<std::string> load_presentmon_api(platform::Platform& platform, const std::string& path) {
  const std::string load_failure = "加载 PresentMonAPI2.dll 失败: ";
  // A library planted under the vendor's name is never loaded into this process.
  if (auto trusted = verify_authenticode(platform.trust, path); !trusted)
    return fail(load_failure + trusted.error().message);
  // Loading runs the library's own initialisation code in this process, which is why the signature
  // check has to come first.
  auto handle = platform.libraries.load_library_path(path);
  if (!handle) return fail(load_failure + platform::os_error_text(handle.error()));
  // From here every return frees the library, so the entry points may not be kept beyond this
  // function.
  LoadedLibrary library(platform.libraries, *handle);

  std::array<platform::EntryPoint, 3> entries;
  // The positions are used as indices below: 0 opens, 1 closes, 2 reads the version. All three are
  // resolved before a session is opened, so a missing close function cannot strand one.
  constexpr std::array kEntries = {"pmOpenSession", "pmCloseSession", "pmGetApiVersion"};
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    auto entry = platform.libraries.get_proc_address(library.handle(), kEntries[i]);
    if (!entry) return fail(std::string("API 缺少 ") + kEntries[i] + ": " + platform::os_error_text(entry.error()));
    entries[i] = *entry;
  }
  auto& api = platform.presentmon_api;
  std::uint64_t session = 0;
  const std::int32_t opened = api.open_session(entries[0], session);
  if (opened != 0 || session == 0) return fail("pmOpenSession 失败: " + status_text(opened));
  platform::PresentMonVersionRecord version;
  const std::int32_t got = api.get_api_version(entries[2], version);
  // Closed before the version result is judged, so a failed version query does not leave the
  // session open. If both calls fail, the version failure is the one reported.
  const std::int32_t closed = api.close_session(entries[1], session);
  if (got != 0) return fail("pmGetApiVersion 失败: " + status_text(got));
  if (closed != 0) return fail("pmCloseSession 失败: " + status_text(closed));
  // Reads the i-th 16-bit little-endian number: bytes 02 00 04 00 01 00 give "2.4.1".
  const auto u16 = [&](std::size_t i) { return std::to_string(version.bytes[2 * i] | version.bytes[2 * i + 1] << 8); };
  return u16(0) + "." + u16(1) + "." + u16(2);
}

PresentMonCapability presentmon_service_status(platform::Platform& platform) {
  PresentMonCapability c;
  const ServiceLookup service = find_service(platform.services);
  if (service.name) c.service_name = *service.name;
  c.service_installed = service.name.has_value();
  c.service_running = service.running;
  // Shown only: a look that fails leaves the entry empty and the message says why.
  std::vector<std::string> unread;
  // Turns a failed look into an empty entry and keeps its message for the end, so one unreadable
  // path does not stop the remaining checks.
  const auto shown = [&](Result<std::optional<std::string>> found) {
    if (found) return std::move(*found);
    unread.push_back(std::move(found.error().message));
    return std::optional<std::string>();
  };
  c.api_dll = shown(presentmon_api_dll_candidates(platform));
  if (c.api_dll) c.api_version = presentmon_file_version(platform, *c.api_dll);
  c.version_verified = version_is_verified(c.api_version);
  if (c.version_verified && c.service_running) {
    // Dereferencing the path is valid here because a verified version can only have been read from
    // a library that was found.
    auto handshake = load_presentmon_api(platform, *c.api_dll);
    c.api_handshake = handshake.has_value();
    c.api_status = handshake ? "已连接，API 版本 " + *handshake : handshake.error().message;
  } else {
    c.api_status = "尚未满足 API 握手条件";
  }
  c.headless_console = shown(presentmon_console_path(platform));
  // Neither the service nor the handshake is required, but the version tested is the API
  // library's: a console without a verified library is not ready.
  c.headless_ready = c.version_verified && c.headless_console.has_value();
  c.ready = c.headless_ready;
  c.message = summary(c, c.api_dll.has_value());
  // Appended after the summary, which assigns the message afresh. A failed look adds its reason
  // here and does not change the flags.
  for (const std::string& failure : unread) c.message += "；" + failure;
  return c;
}

}  // namespace kova::measure
