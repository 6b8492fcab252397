#include "games/governor/process_lasso.h"

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "games/governor/process_names.h"
#include "platform/services.h"
#include "storage/presence.h"
#include "storage/process_identity.h"

namespace kova::games::governor {
namespace {

constexpr std::string_view kInsightsName = "lassoinsights.exe";
constexpr std::string_view kGovernorName = "processgovernor.exe";
constexpr int kRechecks = 6;
constexpr auto kRecheckPause = std::chrono::milliseconds(250);

bool qualifies(std::string_view candidate) {
  auto file = windows_file_name(candidate);
  return file && is_process_lasso_executable_name(*file);
}


// Service handles close on every path.
class ScGuard {
 public:
  ScGuard(platform::ServiceManager& services, platform::ScHandle handle) : services_(services), handle_(handle) {}
  ScGuard(const ScGuard&) = delete;
  ScGuard& operator=(const ScGuard&) = delete;
  ~ScGuard() { (void)services_.close_handle(handle_); }
  platform::ScHandle get() const { return handle_; }

 private:
  platform::ServiceManager& services_;
  platform::ScHandle handle_;
};

// The service's configured command line, when every step of asking for it works.
std::optional<std::string> service_command_line(platform::ServiceManager& services) {
  auto manager = services.open_manager(platform::svc::kManagerConnect);
  if (!manager) return std::nullopt;
  ScGuard manager_guard(services, *manager);
  auto service = services.open_service(*manager, kProcessLassoService, platform::svc::kQueryConfig);
  if (!service) return std::nullopt;
  ScGuard service_guard(services, *service);
  const platform::ServiceConfigSize size = services.query_config_size(*service);
  if (size.bytes_needed == 0) return std::nullopt;
  auto config = services.query_config(*service, size.bytes_needed);
  if (!config || !text::is_valid_utf8(config->binary_path)) return std::nullopt;
  return config->binary_path;
}

std::optional<std::string> service_executable(platform::ServiceManager& services) {
  auto line = service_command_line(services);
  if (!line) return std::nullopt;
  if (auto quoted = find_process_lasso_in_quoted_parts(*line)) return quoted;
  return find_process_lasso_in_tokens(*line);
}

// The path a component runs from: its own image path when that is official, else the
// service's executable (or a sibling of it of the process's name) when that file
// exists and is official; a look at that file that fails is its error.
Result<std::optional<std::string>> component_path(platform::Platform& platform,
                                                  const storage::ProcessListEntry& process,
                                                  const std::optional<std::string>& service_exe) {
  if (auto image = storage::query_process_image_path(platform.processes, process.pid);
      image && is_process_lasso_path(*image))
    return text::sanitize_utf8(*image);
  if (!service_exe) return std::nullopt;
  std::optional<std::string> candidate;
  const auto service_file = windows_file_name(*service_exe);
  if (service_file && text::equal_ignoring_ascii_case(*service_file, process.exe_name)) {
    candidate = *service_exe;
  } else if (const auto cut = service_exe->find_last_of("\\/"); cut != std::string::npos && cut > 0) {
    candidate = service_exe->substr(0, cut + 1) + process.exe_name;
  }
  if (!candidate || !is_process_lasso_path(*candidate)) return std::nullopt;
  auto present = storage::file_present(platform.files, *candidate);
  if (!present) return fail("无法查看 " + text::sanitize_utf8(*candidate) + ": " + platform::os_error_text(present.error()));
  if (!*present) return std::nullopt;
  return candidate;
}

std::vector<std::string> closeable_names(const ProcessLassoStatus& status) {
  std::vector<std::string> names;
  for (const auto& c : status.components)
    if (c.closeable) names.push_back(c.name);
  return names;
}

// ControlService(SERVICE_CONTROL_STOP) on the product's service; false when a step
// failed. It does not wait for the stop to settle.
bool stop_service(platform::ServiceManager& services) {
  auto manager = services.open_manager(platform::svc::kManagerConnect);
  if (!manager) return false;
  ScGuard manager_guard(services, *manager);
  auto service = services.open_service(*manager, kProcessLassoService, platform::svc::kStop);
  if (!service) return false;
  ScGuard service_guard(services, *service);
  return services.stop_service(*service).has_value();
}

bool terminate(platform::Processes& processes, std::uint32_t pid) {
  auto handle = processes.open_process(pid, platform::kProcessTerminate);
  if (!handle) return false;
  const bool ended = processes.terminate(*handle, 0).has_value();
  (void)processes.close_handle(*handle);
  return ended;
}

}  // namespace

json::Value serialize_process_lasso_component(const ProcessLassoComponent& component) {
  json::Value out = json::Value::map();
  out.insert("pid", component.pid);
  out.insert("name", component.name);
  out.insert("path", component.path ? json::Value(*component.path) : json::Value(nullptr));
  if (component.path_error) out.insert("path_error", *component.path_error);
  out.insert("closeable", component.closeable);
  return out;
}

json::Value process_lasso_status_value(const ProcessLassoStatus& status) {
  json::Value components = json::Value::array();
  for (const auto& c : status.components) components.push_back(serialize_process_lasso_component(c));
  return json::Value::object({{"detected", status.detected}, {"closeable", status.closeable},
                              {"components", std::move(components)}});
}

bool is_process_lasso_executable_name(std::string_view name) {
  return text::equal_ignoring_ascii_case(name, "processlasso.exe") ||
         text::equal_ignoring_ascii_case(name, kGovernorName);
}

bool is_process_lasso_path(std::string_view path) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '"') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
  std::string p = text::ascii_lower(text::sanitize_utf8(trimmed));
  std::replace(p.begin(), p.end(), '/', '\\');
  if (!qualifies(p)) return false;
  const auto holds = [&](std::string_view marker) { return p.find(marker) != std::string::npos; };
  if (holds("\\processlasso64\\")) return true;
  return (holds("\\process lasso\\") || holds("\\bitsum\\process lasso\\")) &&
         (holds("\\program files\\") || holds("\\program files (x86)\\"));
}

std::optional<std::string> find_process_lasso_in_quoted_parts(std::string_view line) {
  std::size_t piece = 1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t quote = line.find('"', start);
    const std::string_view part = line.substr(start, quote == std::string_view::npos ? line.npos : quote - start);
    // Even pieces (counting from one) lie between an opening and a closing quote.
    if (piece % 2 == 0 && qualifies(part)) return std::string(part);
    if (quote == std::string_view::npos) return std::nullopt;
    start = quote + 1;
    ++piece;
  }
}

std::optional<std::string> find_process_lasso_in_tokens(std::string_view line) {
  for (std::string_view token : text::split_unicode_space(line)) {
    while (!token.empty() && token.front() == '"') token.remove_prefix(1);
    while (!token.empty() && token.back() == '"') token.remove_suffix(1);
    if (qualifies(token)) return std::string(token);
  }
  return std::nullopt;
}

ProcessLassoStatus detect_process_lasso(platform::Platform& platform) {
  const std::optional<std::string> service_exe = service_executable(platform.services);
  ProcessLassoStatus status;
  for (const storage::ProcessListEntry& process : storage::list_processes(platform.processes)) {
    const bool closeable_kind = is_process_lasso_executable_name(process.exe_name);
    if (!closeable_kind && !text::equal_ignoring_ascii_case(process.exe_name, kInsightsName)) continue;
    auto path = component_path(platform, process, service_exe);
    ProcessLassoComponent component{process.pid, process.exe_name, path.value_or(std::nullopt), false};
    if (!path) component.path_error = path.error().message;
    component.closeable = closeable_kind && component.path.has_value();
    status.components.push_back(std::move(component));
  }
  std::stable_sort(status.components.begin(), status.components.end(),
                   [](const auto& a, const auto& b) { return a.pid < b.pid; });
  status.detected = !status.components.empty();
  status.closeable = std::any_of(status.components.begin(), status.components.end(),
                                 [](const auto& c) { return c.closeable; });
  return status;
}

Result<ProcessLassoStatus> close_process_lasso(platform::Platform& platform) {
  const ProcessLassoStatus found = detect_process_lasso(platform);
  if (!found.closeable) {
    // A component whose file could not be looked at may be one to close: said, not
    // passed over as "nothing to close".
    for (const auto& c : found.components)
      if (c.path_error && is_process_lasso_executable_name(c.name)) return fail(*c.path_error);
    return fail(kNothingSafeToClose);
  }

  bool step_failed = false;
  const bool stops_service = std::any_of(found.components.begin(), found.components.end(), [](const auto& c) {
    return c.closeable && text::equal_ignoring_ascii_case(c.name, kGovernorName);
  });
  if (stops_service && !stop_service(platform.services)) step_failed = true;
  for (const auto& c : found.components) {
    if (!c.closeable) continue;
    // The stopped service takes its own process with it.
    if (stops_service && text::equal_ignoring_ascii_case(c.name, kGovernorName)) continue;
    if (!terminate(platform.processes, c.pid)) step_failed = true;
  }

  ProcessLassoStatus latest = detect_process_lasso(platform);
  for (int i = 0; i < kRechecks && latest.closeable; ++i) {
    platform.clock.sleep_for(kRecheckPause);
    latest = detect_process_lasso(platform);
  }
  if (!latest.closeable) return latest;
  std::string message = std::string(kNotFullyClosed) + ": ";
  const std::vector<std::string> remaining = closeable_names(latest);
  for (std::size_t i = 0; i < remaining.size(); ++i) message += (i ? ", " : "") + remaining[i];
  if (step_failed) message += kCheckServiceHint;
  return fail(std::move(message));
}

}  // namespace kova::games::governor
