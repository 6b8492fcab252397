/*
 * Defines the record of one resource measurement and the entry point that takes it. A
 * ResourceSnapshot holds one ResourceProcessEntry per process of the application's tree, their
 * totals and a separate PresentMonServiceEntry. The caller supplies a SamplingContext, through
 * which take_resource_snapshot watches for a stop and notes changed conditions. It returns the
 * snapshot with scenario and context still unset; the caller completes them once the measurement
 * has been judged. Each record lists its JSON fields in json_record.
 */
#pragma once
// What the application itself costs the machine over one sampling window: its own
// process and every descendant (the WebView2 processes, tool children), each with CPU
// over the window and memory, handles and threads at its end, and the PresentMon
// service counted apart.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"
#include "measure/resource/resource_context.h"

namespace kova::platform {
struct Platform;
}
namespace kova::games::resident {
class ResidentState;
}

namespace kova::measure {

// Stands in private_working_set_error when the second reading of a process is missing.
inline constexpr const char* kProcessReadingMissing = "进程指标读取失败或进程已退出";
// The three roles are matched as text: the WebView count compares an entry's role with
// kWebViewRole, so entries must be given these same constants.
inline constexpr const char* kOwnProcessRole = "Kova 主进程";
inline constexpr const char* kWebViewRole = "WebView2 子进程";
inline constexpr const char* kToolRole = "工具子进程";
// Placeholder until the caller of take_resource_snapshot writes the real scenario.
inline constexpr const char* kPendingScenario = "窗口状态待核验";

// Optional values are absent when the reading failed or was not valid, which differs from a
// measured 0. The comparison verdict depends on that difference.
struct ResourceProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string name;
  std::string role;
  // Comes from the process list made before the window, unlike the handles and memory, which are
  // read after it.
  std::uint32_t thread_count = 0;
  std::optional<std::uint32_t> handle_count;
  std::optional<double> working_set_mb;
  std::optional<double> private_mb;
  std::optional<double> private_working_set_mb;
  // Can be filled from the reading's own note or, when there was no reading at all, with
  // kProcessReadingMissing.
  std::optional<std::string> private_working_set_error;
  std::optional<double> cpu_percent;
  // Decimal text, because a 64-bit count of 100 ns units can pass 2^53, beyond which JSON readers
  // that keep numbers as doubles lose digits.
  std::optional<std::string> creation_time_100ns;
  std::optional<std::uint32_t> page_fault_count;

  static auto json_record() {
    using namespace json;
    using E = ResourceProcessEntry;
    // C++ does not enumerate members by itself: one added above must be listed here too, or the
    // record will not carry it.
    return record<E>("ResourceProcessEntry", field("pid", &E::pid), field("parent_pid", &E::parent_pid),
                     field("name", &E::name), field("role", &E::role), field("thread_count", &E::thread_count),
                     optional_field("handle_count", &E::handle_count),
                     optional_field("working_set_mb", &E::working_set_mb),
                     optional_field("private_mb", &E::private_mb),
                     optional_field("private_working_set_mb", &E::private_working_set_mb),
                     optional_field("private_working_set_error", &E::private_working_set_error),
                     optional_field("cpu_percent", &E::cpu_percent),
                     optional_field("creation_time_100ns", &E::creation_time_100ns),
                     optional_field("page_fault_count", &E::page_fault_count));
  }
};

inline constexpr const char* kPresentMonDependency =
    "仅 Z7e 长帧深度诊断当前依赖；普通 Governor 与单次 Headless 采样不依赖";

// The defaults describe a service that is not installed. The installed, running and start mode
// values come from a query made before the window; the memory figures are read after it.
struct PresentMonServiceEntry {
  std::string name = "PresentMonSharedService";
  bool installed = false;
  bool running = false;
  std::string start_mode = "未安装";
  // Without an id the four measured values below stay absent.
  std::optional<std::uint32_t> pid;
  std::optional<double> working_set_mb;
  std::optional<double> private_mb;
  std::optional<double> private_working_set_mb;
  // Needs a reading of the service at both ends of the window, like the CPU value of a process
  // entry.
  std::optional<double> cpu_percent;
  std::string dependency = kPresentMonDependency;

  static auto json_record() {
    using namespace json;
    using E = PresentMonServiceEntry;
    // The dependency text is written out with the rest although the sampling code leaves it at its
    // default.
    return record<E>("PresentMonServiceEntry", field("name", &E::name), field("installed", &E::installed),
                     field("running", &E::running), field("start_mode", &E::start_mode),
                     optional_field("pid", &E::pid), optional_field("working_set_mb", &E::working_set_mb),
                     optional_field("private_mb", &E::private_mb),
                     optional_field("private_working_set_mb", &E::private_working_set_mb),
                     optional_field("cpu_percent", &E::cpu_percent), field("dependency", &E::dependency));
  }
};

struct ResourceSnapshot {
  std::uint64_t captured_at_unix_ms = 0;
  // The measured length in whole milliseconds, cut rather than rounded: 5,000,900,000 ns gives
  // 5000. It can be longer than the window asked for.
  std::uint64_t sample_duration_ms = 0;
  std::string scenario = kPendingScenario;
  // Passed in by the caller and copied unchanged; it is not recounted at the end of the window.
  std::uint64_t running_game_count = 0;
  std::uint32_t logical_processor_count = 1;
  // Equals the size of processes, so it includes those whose second reading failed.
  std::uint64_t app_process_count = 0;
  std::uint64_t webview_process_count = 0;
  double total_working_set_mb = 0;
  double total_private_mb = 0;
  // Absent when no process had a valid private working set. If some had one, it is the sum over
  // those.
  std::optional<double> total_private_working_set_mb;
  double total_cpu_percent = 0;
  std::uint64_t total_handle_count = 0;
  std::vector<ResourceProcessEntry> processes;
  PresentMonServiceEntry presentmon_service;
  std::vector<std::string> interpretation;
  // True when the set of process ids differed between the listings before and after the window.
  // This alone is enough to bar the result from comparison.
  bool process_tree_changed = false;
  // Empty when take_resource_snapshot returns; the caller moves its measurement in after judging
  // it.
  std::optional<ResourceMeasurement> context;

  static auto json_record() {
    using namespace json;
    using S = ResourceSnapshot;
    // The names are the keys a consumer sees, so renaming one changes the output format even if
    // the member keeps its name.
    return record<S>(
        "ResourceSnapshot", field("captured_at_unix_ms", &S::captured_at_unix_ms),
        field("sample_duration_ms", &S::sample_duration_ms), field("scenario", &S::scenario),
        field("running_game_count", &S::running_game_count),
        field("logical_processor_count", &S::logical_processor_count),
        field("app_process_count", &S::app_process_count), field("webview_process_count", &S::webview_process_count),
        field("total_working_set_mb", &S::total_working_set_mb), field("total_private_mb", &S::total_private_mb),
        optional_field("total_private_working_set_mb", &S::total_private_working_set_mb),
        field("total_cpu_percent", &S::total_cpu_percent), field("total_handle_count", &S::total_handle_count),
        field("processes", &S::processes), field("presentmon_service", &S::presentmon_service),
        field("interpretation", &S::interpretation), field("process_tree_changed", &S::process_tree_changed),
        optional_field("context", &S::context));
  }
};

// MB of 1,048,576 bytes to one decimal, and a percentage to three, half away from zero.
double round_mb(double mb);
// Rounds too, so adding many converted values accumulates rounding; sum the bytes first where that
// matters.
double bytes_to_mb(std::uint64_t bytes);
double round_percent(double percent);

// What a sampling window checks at least every 100 ms, owned by the caller.
struct SamplingContext {
  // A reference: the measurement must outlive the sampling call and must not be moved from before
  // it returns.
  ResourceMeasurement& measurement;
  // The main window's presentation; a failure ends the snapshot with its text.
  std::function<Result<WindowPresentation>()> presentation;
  // Supplies the view of running games that is compared with the first one at each check.
  const games::resident::ResidentState& resident;
  // Ends the window with `stopped_text` once requested.
  std::stop_token stop = {};
  // A plain pointer that is not copied here, so it must stay valid during the call; a string
  // constant suits it.
  const char* stopped_text = "";
};

// Blocks the calling thread for at least window_ns unless it fails early. Failures come from
// listing the processes, from the presentation call or from a requested stop; an unreadable single
// process is not one.
Result<ResourceSnapshot> take_resource_snapshot(platform::Platform& platform, std::uint64_t running_game_count,
                                                std::uint64_t window_ns, SamplingContext& context);

}  // namespace kova::measure
