/*
 * Turns a finished long-frame report into ranked candidate causes. Five independent rules read the
 * report, sharing two derived thresholds and a few constants but no mutable state, and a rule that
 * lacks its evidence returns nullopt. classify_long_frame_candidates first refuses a report
 * without incidents or with lost events, then runs the rules, appends the tool-write note to each
 * formed candidate and sorts by confidence, then category. When no rule forms a candidate,
 * insufficient_reasons says what was absent. Three rules keep pointers into the report's rows
 * while they work, so the report must not change during the call.
 */
#include "measure/longframe/candidate_classification.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "measure/longframe/diagnostic_report.h"
#include "measure/sorted_json.h"

namespace kova::measure {
namespace {

constexpr double kElevatedRatio = 1.5;
// Floor beside the ratio: over a tiny baseline, a 0.03 ms wait can reach 3× and still mean nothing
// for a frame.
constexpr double kMinReadyWaitMs = 0.5;
constexpr double kMinInterruptPeakUs = 100.0;
// A contributor must meet this floor and the share below. The floor decides for windows under
// 1,310,720 bytes (65,536 / 0.05); above that the 5% share asks for more.
constexpr std::uint64_t kMinContributorBytes = 65'536;
constexpr double kMinContributorShare = 0.05;
constexpr std::size_t kMaxNamedContributors = 5;

// These texts are also compared by long_frame_confidence_rank, so the sort order depends on them
// as well as the display.
constexpr const char* kHigh = "较高";
constexpr const char* kMedium = "中";
constexpr const char* kLow = "低";

// For display text only; the rules compare the unrounded values, so a ratio of 1.149 passes a "<
// 1.15" test yet prints as 1.15. snprintf cuts output that exceeds the buffer instead of
// overrunning it.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The test runs before the addition because unsigned a + b would wrap to a small number and make
// huge traffic look negligible.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The values every rule reads: F, the longest frame (never 0), and L, the capture's
// latency boundary.
struct Thresholds {
  double longest_frame_ms;
  double latency_boundary_ms;
};

// The 0.001 floor lets the rules divide by the longest frame. The latency boundary is twice p99
// but at least 16.67 ms: a p99 of 7 ms gives 16.67, a p99 of 12 ms gives 24.
Thresholds thresholds_of(const LongFrameDiagnosticReport& report) {
  return {std::max(report.max_frame_ms, 0.001), std::max(2.0 * report.p99_frame_ms, 16.67)};
}

LongFrameCandidate candidate(const char* category, std::string confidence) {
  LongFrameCandidate out;
  out.category = category;
  out.confidence = std::move(confidence);
  return out;
}

// Category 0: Ready-Wait raised in windows, or the slowest frame waited on the CPU.
std::optional<LongFrameCandidate> cpu_scheduling_candidate(
    const LongFrameDiagnosticReport& report) {
  const auto& scheduler = report.system_correlation.scheduler_correlation;
  std::vector<const SchedulerIncidentCorrelation*> elevated;
  for (const auto& row : scheduler.incident_correlations) {
    // The ratio is optional and is tested for presence first; a row without one cannot count as
    // raised.
    if (row.ready_wait_density_ratio && *row.ready_wait_density_ratio >= kElevatedRatio &&
        row.ready_wait_ms >= kMinReadyWaitMs)
      elevated.push_back(&row);
  }
  // Needs both fields, a wait of at least 1 ms and a wait strictly above 1.25 times the work: with
  // 4 ms of work, 5 ms of waiting fails and 5.1 ms passes.
  const bool stage_signal = report.cpu_busy_ms && report.cpu_wait_ms &&
                            *report.cpu_wait_ms >= 1.0 &&
                            *report.cpu_wait_ms > 1.25 * *report.cpu_busy_ms;
  if (elevated.empty() && !stage_signal) return std::nullopt;
  const std::size_t count = elevated.size();
  // Two raised windows plus the stage signal give high; two windows alone, or one with the signal,
  // give medium; one window alone or the signal alone gives low. No other rule reaches high.
  const char* confidence = count >= 2                   ? (stage_signal ? kHigh : kMedium)
                           : count == 1 && stage_signal ? kMedium
                                                        : kLow;
  auto out = candidate(kCpuSchedulingCategory, confidence);
  for (const auto* row : elevated) {
    out.incident_ranks.push_back(row->incident_rank);
    out.support_evidence.push_back("异常事件 #" + std::to_string(row->incident_rank) +
                                   " 的 Ready-Wait 为 " + fixed(row->ready_wait_ms, 3) +
                                   " ms，密度 " + fixed(*row->ready_wait_density_ratio, 2) + "×");
  }
  // stage_signal already implies that both optionals hold values. When it is the sole evidence,
  // incident_ranks stays empty, since no window supports the candidate.
  if (stage_signal)
    out.support_evidence.push_back("最大帧所在行 CPU 等待 " + fixed(*report.cpu_wait_ms, 3) +
                                   " ms，高于 CPU 工作 " + fixed(*report.cpu_busy_ms, 3) + " ms");
  if (scheduler.open_ready_threads == 0)
    out.counter_evidence.push_back("采集结束时没有目标线程仍停留在 Ready 状态");
  out.summary =
      "异常窗口内目标游戏线程出现高于整段基线的 "
      "Ready-Wait；这表示调度等待同步抬升，不等同于已经找到具体竞争进程。";
  out.data_sources = {"Windows Kernel Context Switch / ReadyThread ETW",
                      "PresentMon CPU 工作与等待字段"};
  out.suggested_validation =
      "保持同一场景复测，并分别比较 Windows 默认、已验证 CPU Sets 与硬亲和性方案；只有多轮 1% "
      "Low、p99/p99.9 "
      "同向改善才保留。";
  return out;
}

// Category 1: the slowest frame's GPU work took most of it.
std::optional<LongFrameCandidate> gpu_render_candidate(const LongFrameDiagnosticReport& report,
                                                       const Thresholds& t) {
  // Both bounds must hold: a 40 ms frame needs 22 ms of GPU work, while for a 3 ms frame the 2 ms
  // floor asks for more than 55% does.
  if (!report.gpu_busy_ms || *report.gpu_busy_ms < 2.0 ||
      *report.gpu_busy_ms < 0.55 * t.longest_frame_ms)
    return std::nullopt;
  const double busy = *report.gpu_busy_ms;
  // A missing wait or CPU field counts as 0 and so does not lower the confidence. With 22 ms of
  // GPU work, medium allows up to 8.8 ms of waiting and needs CPU work below 17.6 ms.
  const double wait = report.gpu_wait_ms.value_or(0.0);
  const double cpu_bound = report.cpu_busy_ms ? 1.25 * *report.cpu_busy_ms : 0.0;
  auto out = candidate(kGpuRenderCategory, wait <= 0.4 * busy && busy > cpu_bound ? kMedium : kLow);
  out.incident_ranks = {1};
  out.support_evidence = {"GPU 工作 " + fixed(busy, 3) + " ms，占最大帧 " +
                          fixed(t.longest_frame_ms, 3) + " ms 的 " +
                          fixed(100.0 * busy / t.longest_frame_ms, 0) + "%"};
  if (wait <= 0.1)
    out.counter_evidence.push_back(
        "最大帧所在行没有明显 GPU 等待；当前证据更像 GPU 工作量抬升，而不是等待队列堵塞");
  out.counter_evidence.push_back(
      "该阶段字段只来自最大帧所在行，尚未形成多个异常窗口的独立重复证据");
  out.summary =
      "最大帧所在行的 GPU 工作时间占帧时间较高；它是渲染压力候选，不能单凭一次最大帧判定 GPU "
      "为元凶。";
  out.data_sources = {"PresentMon GPU 工作 / GPU 时间 / GPU 等待字段"};
  out.suggested_validation =
      "固定分辨率和画质复测，先降低一个明确 GPU 负载项；若 p99/p99.9 "
      "与最大帧稳定下降，才提高该方向可信度。";
  return out;
}

// Category 2: the slowest frame waited on the GPU and a pipeline latency ran high.
std::optional<LongFrameCandidate> display_chain_candidate(const LongFrameDiagnosticReport& report,
                                                          const Thresholds& t) {
  // The wait must reach 2 ms and a fifth of the longest frame, so a 30 ms frame needs 6 ms.
  if (!report.gpu_wait_ms || *report.gpu_wait_ms < 2.0 ||
      *report.gpu_wait_ms < 0.2 * t.longest_frame_ms)
    return std::nullopt;
  // Latencies are held against the capture's boundary, not the frame's length, because a pipeline
  // latency can span more than one frame.
  const bool display =
      report.display_latency_ms && *report.display_latency_ms >= t.latency_boundary_ms;
  const bool gpu = report.gpu_latency_ms && *report.gpu_latency_ms >= t.latency_boundary_ms;
  // A long GPU wait alone forms nothing; one latency at the boundary gives low, both give medium.
  if (!display && !gpu) return std::nullopt;
  auto out = candidate(kDisplayChainCategory, display && gpu ? kMedium : kLow);
  out.incident_ranks = {1};
  const std::string boundary = fixed(t.latency_boundary_ms, 3);
  if (display)
    out.support_evidence.push_back("最大帧所在行显示流水线延迟 " +
                                   fixed(*report.display_latency_ms, 3) + " ms，高于本轮观察边界 " +
                                   boundary + " ms");
  if (gpu)
    out.support_evidence.push_back("最大帧所在行 GPU 流水线延迟 " +
                                   fixed(*report.gpu_latency_ms, 3) + " ms，高于本轮观察边界 " +
                                   boundary + " ms");
  out.support_evidence.push_back("同一行 GPU 等待 " + fixed(*report.gpu_wait_ms, 3) +
                                 " ms，达到最大帧的 " +
                                 fixed(100.0 * *report.gpu_wait_ms / t.longest_frame_ms, 0) + "%");
  out.counter_evidence = {
      "GPU Latency 与 Display Latency "
      "是流水线总延迟，可能大于单帧时间；它们不能按单帧占比解释，也不能单独触发候选",
      "当前仍只有最大帧所在行的阶段字段，尚未建立多个异常窗口与正常基线的独立对照"};
  out.summary =
      "最大帧所在行出现较高显示或 GPU 延迟；需要用显示模式与同步设置复测，不能直接归咎于某个驱动。";
  out.data_sources = {"PresentMon GPU Latency / Display Latency / Present Mode"};
  out.suggested_validation =
      "保持场景一致，分别验证全屏模式、垂直同步、帧率上限和窗口合成路径；一次只改一个变量。";
  return out;
}

// A missing ratio counts as 0, so a row with neither can never reach kElevatedRatio.
double larger_density(const InterruptIncidentCorrelation& row) {
  return std::max(row.dpc_density_ratio.value_or(0.0), row.isr_density_ratio.value_or(0.0));
}

// Category 3: DPC/ISR density and peak raised together in windows.
std::optional<LongFrameCandidate> interrupt_candidate(const LongFrameDiagnosticReport& report) {
  std::vector<const InterruptIncidentCorrelation*> elevated;
  double largest = 0;
  for (const auto& row : report.system_correlation.incident_correlations) {
    // Density and peak are each the larger of DPC and ISR, taken separately: a DPC density of 1.6
    // with an ISR peak of 120 µs passes.
    if (larger_density(row) >= kElevatedRatio &&
        std::max(row.max_dpc_us, row.max_isr_us) >= kMinInterruptPeakUs) {
      elevated.push_back(&row);
      largest = std::max(largest, larger_density(row));
    }
  }
  if (elevated.empty()) return std::nullopt;
  // One window at 1.7× gives low; a second raised window, or a single one at 2.0×, gives medium.
  auto out = candidate(kInterruptCategory, elevated.size() >= 2 || largest >= 2.0 ? kMedium : kLow);
  for (const auto* row : elevated) {
    out.incident_ranks.push_back(row->incident_rank);
    std::string line = "异常事件 #" + std::to_string(row->incident_rank) + " 的 DPC/ISR 密度最高 " +
                       fixed(larger_density(*row), 2) + "×，峰值 " +
                       fixed(std::max(row->max_dpc_us, row->max_isr_us), 1) + " µs";
    if (row->top_driver) line += "，顶部驱动 " + *row->top_driver;
    out.support_evidence.push_back(std::move(line));
  }
  out.counter_evidence = {
      "中断密度抬升只表示同窗发生；驱动名称是时间贡献者，不等同于已确认故障驱动"};
  out.summary =
      "一个或多个异常窗口内 DPC/ISR 密度和峰值同时抬升；仍需多轮复现并确认同一驱动重复出现。";
  out.data_sources = {"Windows Kernel DPC / ISR ETW"};
  out.suggested_validation =
      "在同一场景复测至少 3 "
      "轮；只有同一驱动在异常窗口重复抬升，再检查对应设备驱动、电源管理和中断配置。";
  return out;
}

std::uint64_t incident_bytes(const DiskIoIncidentCorrelation& row) {
  return saturating_sum(row.read_bytes, row.write_bytes);
}

// A named, confirmed process whose I/O is large in itself and against the window's.
bool qualifies(const FileIoContributor& contributor, std::uint64_t window_bytes) {
  // Without a confirmed identity and a name there is no process to suggest to the user, however
  // large its traffic.
  if (window_bytes == 0 || !contributor.identity_confirmed || !contributor.process_name)
    return false;
  // In a window of 10,000,000 bytes the share asks for 500,000, so a process with 400,000 fails
  // although it is well over the floor.
  const std::uint64_t bytes = saturating_sum(contributor.read_bytes, contributor.write_bytes);
  return bytes >= kMinContributorBytes &&
         static_cast<double>(bytes) >= kMinContributorShare * static_cast<double>(window_bytes);
}

bool has_qualifying_contributor(const DiskIoIncidentCorrelation& row) {
  return std::ranges::any_of(row.background_contributors, [&](const FileIoContributor& c) {
    return qualifies(c, incident_bytes(row));
  });
}

// Density alone is not enough. A raised window without a qualifying process is left to
// insufficient_reasons to explain.
bool io_elevated(const DiskIoIncidentCorrelation& row) {
  return row.density_ratio && *row.density_ratio >= kElevatedRatio &&
         has_qualifying_contributor(row);
}

std::vector<std::string> background_names(
    const std::vector<const DiskIoIncidentCorrelation*>& elevated) {
  // A pid that qualifies in one raised window is accepted in the others too, even where its own
  // traffic there is small.
  auto qualifies_somewhere = [&](std::uint32_t pid) {
    return std::ranges::any_of(elevated, [&](const DiskIoIncidentCorrelation* row) {
      return std::ranges::any_of(row->background_contributors, [&](const FileIoContributor& c) {
        return c.pid == pid && qualifies(c, incident_bytes(*row));
      });
    });
  };
  std::vector<std::string> names;
  for (const auto* row : elevated) {
    for (const auto& contributor : row->background_contributors) {
      if (contributor.process_name && qualifies_somewhere(contributor.pid))
        names.push_back(*contributor.process_name);
    }
  }
  // std::unique removes only adjacent repeats, so the sort must come first. The cut to five
  // therefore keeps the first names in byte order, not the heaviest processes.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > kMaxNamedContributors) names.resize(kMaxNamedContributors);
  return names;
}

// Category 4: file I/O raised in windows with a confirmed background process behind it.
std::optional<LongFrameCandidate> background_candidate(const LongFrameDiagnosticReport& report) {
  const auto& disk = report.system_correlation.disk_io_correlation;
  std::vector<const DiskIoIncidentCorrelation*> elevated;
  double largest = 0;
  for (const auto& row : disk.incident_correlations) {
    if (!io_elevated(row)) continue;
    elevated.push_back(&row);
    largest = std::max(largest, *row.density_ratio);
  }
  if (elevated.empty()) return std::nullopt;
  // A single window needs 2.5× for medium here, against 2.0× in the interrupt rule.
  auto out =
      candidate(kBackgroundCategory, elevated.size() >= 2 || largest >= 2.5 ? kMedium : kLow);
  for (const auto* row : elevated) {
    out.incident_ranks.push_back(row->incident_rank);
    out.support_evidence.push_back("异常事件 #" + std::to_string(row->incident_rank) +
                                   " 文件 I/O 密度 " + fixed(*row->density_ratio, 2) +
                                   "×，读写合计 " + std::to_string(incident_bytes(*row) / 1024) +
                                   " KiB");
  }
  // Searches all rows, not just the raised ones: window #3 at 1.8× can form the candidate while
  // #1, at 1.05×, speaks against I/O as the cause of the slowest frame.
  const auto first = std::ranges::find_if(
      disk.incident_correlations,
      [](const DiskIoIncidentCorrelation& row) { return row.incident_rank == 1; });
  if (first != disk.incident_correlations.end() && first->density_ratio &&
      *first->density_ratio < 1.15)
    out.counter_evidence.push_back("最严重异常事件 #1 的 I/O 密度仅 " +
                                   fixed(*first->density_ratio, 2) +
                                   "×，不支持把 I/O 当作最大帧的直接原因");
  out.counter_evidence.push_back("受保护进程、反作弊和身份未确认进程不会被列为可调优责任候选");
  out.background_contributors = background_names(elevated);
  out.summary =
      "部分异常窗口内后台文件 I/O "
      "高于整段基线，并存在可确认贡献进程；当前只支持复测，不自动限制进程。";
  out.data_sources = {"Windows Kernel FileIO Read/Write Init ETW"};
  out.suggested_validation =
      "保持同一场景，先关闭或暂停一个明确的非系统后台贡献者再复测；若异常窗口与 1% Low "
      "连续改善，才考虑加入全局后台规则。";
  return out;
}

// Called only when no rule formed a candidate. The general reason comes first; the rest name
// evidence that was unavailable or could not be used.
std::vector<std::string> insufficient_reasons(const LongFrameDiagnosticReport& report) {
  const auto& correlation = report.system_correlation;
  std::vector<std::string> reasons{
      "现有指标没有形成满足阈值的候选组合；这比强行选择一个原因更可靠"};
  if (correlation.scheduler_correlation.status == kInsufficientEvidence)
    reasons.push_back("CPU 调度时间线不可用");
  const auto& disk = correlation.disk_io_correlation;
  if (disk.status == kInsufficientEvidence) {
    reasons.push_back("文件 I/O 时间线不可用");
  } else {
    const bool raised =
        std::ranges::any_of(disk.incident_correlations, [](const DiskIoIncidentCorrelation& row) {
          return row.density_ratio && *row.density_ratio >= kElevatedRatio;
        });
    // Given only if no window at all has a qualifying contributor, including windows whose density
    // was not raised.
    if (raised && std::ranges::none_of(disk.incident_correlations, has_qualifying_contributor))
      reasons.push_back(
          "异常窗口内 I/O "
          "密度曾同步抬升，但流量主要来自系统缓存、受保护链路或身份未确认进程，不能列为可调优候选");
  }
  if (!report.gpu_busy_ms)
    reasons.push_back("PresentMon 未提供独立 GPU Busy 字段，不能判断 GPU 渲染压力");
  if (!report.gpu_latency_ms && !report.display_latency_ms)
    reasons.push_back("PresentMon 未提供显示链延迟字段");
  return reasons;
}

// Higher confidence first, then lower category rank: a medium interrupt candidate precedes a low
// CPU scheduling one. Equal pairs must compare false both ways, as the sort requires.
bool ranks_before(const LongFrameCandidate& a, const LongFrameCandidate& b) {
  const int confidence_a = long_frame_confidence_rank(a.confidence);
  const int confidence_b = long_frame_confidence_rank(b.confidence);
  if (confidence_a != confidence_b) return confidence_a > confidence_b;
  return long_frame_category_rank(a.category) < long_frame_category_rank(b.category);
}

}  // namespace

int long_frame_category_rank(std::string_view category) {
  // The order here is the tie-break order. A new label also needs the loop bound and the fallback
  // 5 raised, or it would rank as unknown.
  constexpr std::string_view labels[] = {kCpuSchedulingCategory, kGpuRenderCategory,
                                         kDisplayChainCategory, kInterruptCategory,
                                         kBackgroundCategory};
  for (int rank = 0; rank < 5; ++rank) {
    if (labels[rank] == category) return rank;
  }
  return 5;
}

int long_frame_confidence_rank(std::string_view confidence) {
  if (confidence == kHigh) return 3;
  if (confidence == kMedium) return 2;
  return 1;
}

// Takes just the count, so the desktop can rebuild the same sentence without a diagnostic report
// struct.
std::string tool_write_note_text(std::uint64_t capture_write_count) {
  if (capture_write_count == 0)
    return "采集期间 Brumel 没有发生策略写入，当前异常不能解释为工具同窗改写";
  return "采集期间 Brumel 有 " + std::to_string(capture_write_count) +
         " 次策略写入；时间重合必须单独复测，不能直接归因";
}

void tool_write_note(const LongFrameDiagnosticReport& report,
                     std::vector<std::string>& counter_evidence) {
  counter_evidence.push_back(tool_write_note_text(
      report.system_correlation.tool_activity_correlation.capture_write_count));
}

CandidateClassificationReport classification_unavailable(std::string reason) {
  return {kInsufficientEvidence, {}, {std::move(reason)}};
}

CandidateClassificationReport classify_long_frame_candidates(
    const LongFrameDiagnosticReport& report) {
  if (report.long_frame_incidents.empty()) return classification_unavailable(kNoIncidentsReason);
  // Lost events void the whole classification, even the rules that read only frame stage fields.
  if (const std::uint32_t lost = report.system_correlation.events_lost; lost != 0)
    return classification_unavailable("系统事件跟踪丢失 " + std::to_string(lost) +
                                      " 个事件，候选分类已作废");

  const Thresholds t = thresholds_of(report);
  std::vector<LongFrameCandidate> candidates;
  // Every rule runs before the loop starts. Elements of the braced list are const, so `formed` is
  // a copy, which is what allows the move below.
  for (auto formed : {cpu_scheduling_candidate(report), gpu_render_candidate(report, t),
                      display_chain_candidate(report, t), interrupt_candidate(report),
                      background_candidate(report)}) {
    if (!formed) continue;
    // Must stay the last addition to counter_evidence: with_desktop_tool_activity later replaces
    // the final line, and anything appended after the note would be overwritten in its place.
    tool_write_note(report, formed->counter_evidence);
    candidates.push_back(std::move(*formed));
  }
  if (candidates.empty()) return {kInsufficientEvidence, {}, insufficient_reasons(report)};
  // Stable: what is still equal keeps the order of the categories.
  std::ranges::stable_sort(candidates, ranks_before);
  return {kCandidatesFormedStatus, std::move(candidates), {}};
}

json::Value encode_candidate_classification(const CandidateClassificationReport& report) {
  return with_sorted_keys(json::encode(report));
}

}  // namespace kova::measure
