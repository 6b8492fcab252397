/*
 * Measures the application's process tree over one window by reading the same processes twice and
 * turning the difference into CPU load. Between the readings it rechecks the stop token, the
 * window's presentation and the running games, and marks changes in the caller's
 * ResourceMeasurement. The process tree is listed again at the end to reveal starts and exits.
 * Memory and handles come from the second reading; the PresentMon service is read alongside but
 * kept out of the application's totals. A failed condition check or process listing abandons the
 * whole snapshot, while one unreadable process merely leaves gaps in its entry.
 */
#include "measure/resource/resource_snapshot.h"

#include <algorithm>
#include <cmath>

#include "games/resident/running_games_view.h"
#include "measure/resource/process_readings.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

// Longest sleep between two condition checks, 100 ms; a window change that comes and goes within
// one gap is not noticed.
constexpr std::uint64_t kCheckIntervalNs = 100'000'000;
constexpr double kBytesPerMb = 1048576.0;

// Built once and copied into each snapshot, because callers then append to the list or replace it.
const std::vector<std::string>& snapshot_interpretation() {
  static const std::vector<std::string> texts{
      "这是用户主动触发的一次性基线，不会常驻采样。",
      "Brumel 合计与 PresentMon Shared Service 分开统计，避免把第三方服务算入 WebView2。",
      "进程内存占用为私有工作集：当前独占驻留物理内存，含本工具 WebView2 子进程；不包含共享页或全部系统归因开销。",
      "私有提交量不是物理内存；总工作集含共享页，跨进程相加可能重复。任务管理器的进程分组、活动页口径及刷新时点可能不同，不能保证数值相等。",
      "CPU 为采样窗口平均值；内存为结束时读数，不是峰值。状态每 100ms 核验，不能排除更短的状态变化。",
      "游戏状态使用常驻监测最近一次回读，沿用原发现周期；不是每 100ms 重新扫描进程。",
      "隐藏到托盘不退出工具；本次结果仅保存在当前工具进程内，不代表长期占用。",
  };
  return texts;
}

// The four-iterator std::equal also compares lengths, so a mere prefix does not match. Folding
// covers A to Z alone and does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Stop is tested first, so a requested stop gives stopped_text even if the window could no longer
// be queried. A changed window or game list is not a failure here: it is noted in the measurement
// and sampling goes on.
Result<void> check_conditions(SamplingContext& context) {
  if (context.stop.stop_requested()) return fail(context.stopped_text);
  auto state = context.presentation();
  if (!state) return std::unexpected(state.error());
  observe_measurement_conditions(context.measurement, *state, games::resident::read_running_games_view(context.resident));
  return {};
}

// The tree's entries in snapshot order.
std::vector<TreeProcess> tree_members(const std::vector<TreeProcess>& all, const std::set<std::uint32_t>& tree) {
  std::vector<TreeProcess> out;
  for (const TreeProcess& p : all)
    if (tree.contains(p.pid)) out.push_back(p);
  return out;
}

// A process that cannot be read is left out of the map instead of failing the call; a missing key
// is how later code recognises it.
ProcessReadings read_all(platform::Platform& platform, const std::vector<TreeProcess>& members,
                         std::optional<std::uint32_t> service_pid) {
  ProcessReadings readings;
  for (const TreeProcess& p : members)
    if (auto m = read_process_metrics(platform, p.pid)) readings.emplace(p.pid, *m);
  if (service_pid)
    if (auto m = read_process_metrics(platform, *service_pid)) readings.insert_or_assign(*service_pid, *m);
  return readings;
}

}  // namespace

// Scales, rounds to a whole number and scales back: 12.34 becomes 123.4, then 123, then 12.3.
double round_mb(double mb) { return std::round(mb * 10.0) / 10.0; }
// For example 1,572,864 bytes divided by 1,048,576 gives 1.5.
double bytes_to_mb(std::uint64_t bytes) { return round_mb(static_cast<double>(bytes) / kBytesPerMb); }
double round_percent(double percent) { return std::round(percent * 1000.0) / 1000.0; }

// The caller's context.measurement is updated in place during the call, but snap.context and the
// scenario are left for the caller to fill in.
Result<ResourceSnapshot> take_resource_snapshot(platform::Platform& platform, std::uint64_t running_game_count,
                                                std::uint64_t window_ns, SamplingContext& context) {
  auto first_list = snapshot_process_tree(platform);
  if (!first_list) return std::unexpected(first_list.error());
  const std::uint32_t own = platform.processes.current_process_id();
  const std::set<std::uint32_t> first_tree = find_process_tree(platform, *first_list, own);
  // The members are fixed here for both readings. A child started later gets no entry and shows up
  // only through process_tree_changed.
  const std::vector<TreeProcess> members = tree_members(*first_list, first_tree);

  const PresentMonServiceStatus service = query_presentmon_services(platform);
  // First reading, the base for the CPU difference; it has to precede the window.
  const ProcessReadings first = read_all(platform, members, service.pid);

  platform::Clock& clock = platform.clock;
  const std::uint64_t start = clock.monotonic_ns();
  if (auto checked = check_conditions(context); !checked) return std::unexpected(checked.error());
  for (;;) {
    // Elapsed time is measured from the start on every pass, so late wake-ups do not add up over
    // the window.
    const std::uint64_t elapsed = clock.monotonic_ns() - start;
    if (elapsed >= window_ns) break;
    // The last sleep is cut to what remains: with punctual wake-ups a 250 ms window sleeps 100,
    // 100 and 50 ms.
    clock.sleep_for(std::chrono::nanoseconds(std::min(window_ns - elapsed, kCheckIntervalNs)));
    if (auto checked = check_conditions(context); !checked) return std::unexpected(checked.error());
  }
  // The real length is used for the CPU average and the reported duration, as it can exceed
  // window_ns when a sleep or check runs long.
  const std::uint64_t elapsed_ns = clock.monotonic_ns() - start;
  // A reported count of 0 becomes 1.
  const std::uint32_t processors = std::max<std::uint32_t>(platform.process_counters.active_processor_count(), 1);
  const ProcessReadings second = read_all(platform, members, service.pid);
  // One more check after the second reading, so a change while the processes were being read is
  // noted too.
  if (auto checked = check_conditions(context); !checked) return std::unexpected(checked.error());

  auto second_list = snapshot_process_tree(platform);
  if (!second_list) return std::unexpected(second_list.error());
  const std::set<std::uint32_t> second_tree = find_process_tree(platform, *second_list, own);

  const double elapsed_s = static_cast<double>(elapsed_ns) / 1e9;
  ResourceSnapshot snap;
  snap.running_game_count = running_game_count;
  snap.logical_processor_count = processors;
  // Sets of process ids are compared, not their sizes: one child replaced by another still counts
  // as a change.
  snap.process_tree_changed = first_tree != second_tree;
  bool any_private_ws = false;
  std::uint64_t private_ws_bytes = 0;
  for (const TreeProcess& p : members) {
    ResourceProcessEntry e;
    e.pid = p.pid;
    e.parent_pid = p.parent_pid;
    e.name = p.name;
    // The own process is recognised by its id, whatever its name; the others are told apart by
    // executable name.
    e.role = p.pid == own ? kOwnProcessRole : ascii_iequals(p.name, "msedgewebview2.exe") ? kWebViewRole : kToolRole;
    e.thread_count = p.thread_count;
    const auto reading = second.find(p.pid);
    // The process was in the first list but gave no second reading. Its entry stays, with the
    // measured values absent rather than zero, which later makes the result ineligible for
    // comparison.
    if (reading == second.end()) {
      e.private_working_set_error = kProcessReadingMissing;
    } else {
      const ProcessMetrics& m = reading->second;
      if (m.handle_count_valid) e.handle_count = m.handle_count;
      e.working_set_mb = bytes_to_mb(m.working_set);
      e.private_mb = bytes_to_mb(m.private_bytes);
      if (m.private_working_set_valid) {
        e.private_working_set_mb = bytes_to_mb(m.private_working_set);
        // Raw bytes are summed and rounded once at the end. Three processes of 0.04 MB give 0.1
        // this way, whereas rounding each first would give 0.
        private_ws_bytes += m.private_working_set;
        any_private_ws = true;
      }
      e.private_working_set_error = m.private_working_set_note;
      e.cpu_percent = cpu_percent_of_interval(first, second, p.pid, elapsed_s, processors);
      e.creation_time_100ns = std::to_string(m.creation_time);
      e.page_fault_count = m.page_fault_count;
    }
    snap.processes.push_back(std::move(e));
  }
  // The pair's first part is false for the own process, which puts it first; the rest follow by
  // ascending id. With own id 40, the ids 12, 40, 90 become 40, 12, 90.
  std::stable_sort(snap.processes.begin(), snap.processes.end(), [own](const auto& a, const auto& b) {
    return std::pair(a.pid != own, a.pid) < std::pair(b.pid != own, b.pid);
  });

  snap.app_process_count = snap.processes.size();
  for (const ResourceProcessEntry& e : snap.processes) {
    if (e.role == kWebViewRole) ++snap.webview_process_count;
    // An absent value adds nothing, so these totals cover the processes that could be read.
    snap.total_working_set_mb += e.working_set_mb.value_or(0);
    snap.total_private_mb += e.private_mb.value_or(0);
    snap.total_cpu_percent += e.cpu_percent.value_or(0);
    snap.total_handle_count += e.handle_count.value_or(0);
  }
  // The terms are already rounded, but adding decimal fractions as doubles can leave a tail such
  // as 0.30000000000000004.
  snap.total_working_set_mb = round_mb(snap.total_working_set_mb);
  snap.total_private_mb = round_mb(snap.total_private_mb);
  snap.total_cpu_percent = round_percent(snap.total_cpu_percent);
  // Left absent when no process gave a valid value, so that unreadable is not shown as 0 MB.
  if (any_private_ws) snap.total_private_working_set_mb = bytes_to_mb(private_ws_bytes);

  PresentMonServiceEntry& entry = snap.presentmon_service;
  entry.name = service.name;
  entry.installed = service.installed;
  entry.running = service.running;
  entry.start_mode = service.start_mode;
  entry.pid = service.pid;
  // Both readings used the id found before the window; a service without a process keeps its
  // figures absent.
  if (service.pid) {
    if (const auto it = second.find(*service.pid); it != second.end()) {
      entry.working_set_mb = bytes_to_mb(it->second.working_set);
      entry.private_mb = bytes_to_mb(it->second.private_bytes);
      if (it->second.private_working_set_valid) entry.private_working_set_mb = bytes_to_mb(it->second.private_working_set);
    }
    entry.cpu_percent = cpu_percent_of_interval(first, second, *service.pid, elapsed_s, processors);
  }

  snap.captured_at_unix_ms = clock.unix_ms_or_zero();
  snap.sample_duration_ms = elapsed_ns / 1'000'000;
  snap.interpretation = snapshot_interpretation();
  return snap;
}

}  // namespace kova::measure
