// The candidate classification over small reports: each category's threshold edges
// as rows of one table, the order of candidates, the reasons when none forms, the
// tool-write note and the named background processes.
#include "measure/longframe/candidate_classification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "measure/longframe/diagnostic_report.h"

namespace kova::measure {
namespace {

// Each test starts from a report in which no category forms, raises the figures it needs and
// checks what classify_long_frame_candidates makes of them. The builders each make one incident,
// contributor or row; a row's rank names the incident window it belongs to, and the three rows
// helpers replace the whole list of their timeline. find then picks one category's candidate out
// of the result. The expected texts are spelled out, so a change in wording, rounding or order
// fails here.
LongFrameWindow incident(std::uint64_t rank) {
  LongFrameWindow w;
  w.rank = rank;
  w.context_end_ms = 100;
  return w;
}

// One incident, every timeline available and nothing elevated; the slowest frame 10 ms.
LongFrameDiagnosticReport quiet_report() {
  LongFrameDiagnosticReport r;
  r.long_frame_incidents = {incident(1)};
  // The shares of the slowest frame follow from these 10 ms: GPU busy needs 5.5 ms and the display
  // chain's GPU wait 2.0 ms. A test that changes max_frame_ms moves both limits.
  r.max_frame_ms = 10;
  r.p99_frame_ms = 5;
  // All three statuses have to be the available ones. Otherwise the missing timelines would add
  // reasons of their own when no candidate forms.
  r.system_correlation.status = kSystemTimelineAvailable;
  r.system_correlation.scheduler_correlation.status = kSchedulerAvailableStatus;
  // With zero open threads the CPU candidate would gain a counter-evidence line, so the quiet
  // report holds one and the evidence test sets it to zero on purpose.
  r.system_correlation.scheduler_correlation.open_ready_threads = 1;
  r.system_correlation.disk_io_correlation.status = kDiskIoAvailableStatus;
  return r;
}

// Both figures have to reach their limits, 0.5 ms and 1.5. A null ratio does not qualify, however
// long the wait.
SchedulerIncidentCorrelation ready_wait(std::uint64_t rank, double ms,
                                        std::optional<double> ratio) {
  SchedulerIncidentCorrelation row;
  row.incident_rank = rank;
  row.ready_wait_ms = ms;
  row.ready_wait_density_ratio = ratio;
  return row;
}

// The larger of the two ratios and the larger of the two peaks are judged independently, so a DPC
// ratio of 1.9 counts together with an ISR peak of 100 µs.
InterruptIncidentCorrelation interrupts(std::uint64_t rank, std::optional<double> dpc_ratio,
                                        std::optional<double> isr_ratio, double max_dpc_us,
                                        double max_isr_us) {
  InterruptIncidentCorrelation row;
  row.incident_rank = rank;
  row.dpc_density_ratio = dpc_ratio;
  row.isr_density_ratio = isr_ratio;
  row.max_dpc_us = max_dpc_us;
  row.max_isr_us = max_isr_us;
  return row;
}

FileIoContributor contributor(std::uint32_t pid, std::optional<std::string> name,
                              std::uint64_t bytes) {
  // The third field is true only when a name is given. A contributor without one is unidentified,
  // and its traffic cannot form the background category.
  return {pid, name, name.has_value(), bytes, 0, 1};
}

DiskIoIncidentCorrelation file_io(std::uint64_t rank, std::optional<double> ratio,
                                  std::uint64_t total_bytes,
                                  std::vector<FileIoContributor> contributors) {
  DiskIoIncidentCorrelation row;
  row.incident_rank = rank;
  row.density_ratio = ratio;
  // The window's total is set apart from its contributors, which lets a case move a contributor's
  // share without touching its bytes.
  row.read_bytes = total_bytes;
  row.background_contributors = std::move(contributors);
  return row;
}

// The pointer leads into the report's own candidates, so the report has to outlive it; keep the
// result in a named variable before calling this. A category that did not form gives nullptr.
const LongFrameCandidate* find(const CandidateClassificationReport& report, const char* category) {
  for (const auto& c : report.candidates)
    if (c.category == category) return &c;
  return nullptr;
}

using Change = std::function<void(LongFrameDiagnosticReport&)>;

struct Row {
  const char* name;
  // Applied to a fresh quiet report, so a row states just what differs from it.
  Change change;
  const char* category;
  const char* confidence;  // nullptr: the category does not form
};

void scheduler_rows(LongFrameDiagnosticReport& r, std::vector<SchedulerIncidentCorrelation> rows) {
  r.system_correlation.scheduler_correlation.incident_correlations = std::move(rows);
}
void interrupt_rows(LongFrameDiagnosticReport& r, std::vector<InterruptIncidentCorrelation> rows) {
  r.system_correlation.incident_correlations = std::move(rows);
}
void file_io_rows(LongFrameDiagnosticReport& r, std::vector<DiskIoIncidentCorrelation> rows) {
  r.system_correlation.disk_io_correlation.incident_correlations = std::move(rows);
}

TEST(CandidateClassification, EachThresholdEdgeFormsTheCategoryOrNot) {
  // The stage and each qualifying window count as one signal each: one gives 低, two give 中, and
  // the stage with two windows gives 较高. An absent busy figure is not read as zero, so a wait of
  // 9.0 ms without it is no signal.
  const char* cpu = kCpuSchedulingCategory;
  // GPU confidence starts at 中 and drops to 低 when the wait goes above 0.4 × busy (3.2 ms for 8.0)
  // or when busy is not strictly above 1.25 × CPU busy, as with 10.0 against 8.0.
  const char* gpu = kGpuRenderCategory;
  // L is twice the p99 frame time but at least 16.67 ms: a p99 of 5 or 8.335 leaves it there, and
  // 10 raises it to 20, so that 19.99 fails. One latency at L gives 低, both give 中.
  const char* display = kDisplayChainCategory;
  // A lone window gives 中 from a ratio of 2.0 on and 低 below that. A high ratio alone is not
  // enough: 3.0 with a peak of 99.9 µs forms nothing.
  const char* dpc = kInterruptCategory;
  const char* io = kBackgroundCategory;
  // Edges come in pairs, one value that just qualifies and one that just misses, with the other
  // conditions held where they pass. That way a moved limit, or ≥ turned into >, fails a row that
  // names the edge.
  const Row rows[] = {
      // CPU: the stage signal needs wait ≥ 1.0 and strictly above 1.25 × busy.
      {"cpu stage alone", [](auto& r) { r.cpu_busy_ms = 2.0, r.cpu_wait_ms = 3.0; }, cpu, "低"},
      {"cpu wait 1.0 is enough", [](auto& r) { r.cpu_busy_ms = 0.5, r.cpu_wait_ms = 1.0; }, cpu,
       "低"},
      {"cpu wait 0.9", [](auto& r) { r.cpu_busy_ms = 0.0, r.cpu_wait_ms = 0.9; }, cpu, nullptr},
      {"cpu wait exactly 1.25 busy", [](auto& r) { r.cpu_busy_ms = 2.0, r.cpu_wait_ms = 2.5; }, cpu,
       nullptr},
      {"cpu wait without busy", [](auto& r) { r.cpu_wait_ms = 9.0; }, cpu, nullptr},
      {"ready-wait at both edges", [](auto& r) { scheduler_rows(r, {ready_wait(1, 0.5, 1.5)}); },
       cpu, "低"},
      {"ready-wait ratio 1.49", [](auto& r) { scheduler_rows(r, {ready_wait(1, 5, 1.49)}); }, cpu,
       nullptr},
      {"ready-wait 0.49 ms", [](auto& r) { scheduler_rows(r, {ready_wait(1, 0.49, 9)}); }, cpu,
       nullptr},
      {"ready-wait null ratio",
       [](auto& r) { scheduler_rows(r, {ready_wait(1, 5, std::nullopt)}); }, cpu, nullptr},
      {"one window and the stage",
       [](auto& r) {
         scheduler_rows(r, {ready_wait(1, 1, 2)});
         r.cpu_busy_ms = 2.0, r.cpu_wait_ms = 3.0;
       },
       cpu, "中"},
      {"two windows",
       [](auto& r) {
         // The quiet report holds only incident 1, yet the row for rank 2 raises the confidence:
         // the rows are counted without looking up their incidents.
         scheduler_rows(r, {ready_wait(1, 1, 2), ready_wait(2, 1, 2)});
       },
       cpu, "中"},
      {"two windows and the stage",
       [](auto& r) {
         scheduler_rows(r, {ready_wait(1, 1, 2), ready_wait(2, 1, 2)});
         r.cpu_busy_ms = 2.0, r.cpu_wait_ms = 3.0;
       },
       cpu, "较高"},
      // GPU: busy ≥ 2.0 and ≥ 0.55 × F (F = 10 here, so 5.5 ms).
      {"gpu busy 5.5 of 10", [](auto& r) { r.gpu_busy_ms = 5.5; }, gpu, "中"},
      {"gpu busy 5.49 of 10", [](auto& r) { r.gpu_busy_ms = 5.49; }, gpu, nullptr},
      {"gpu busy 1.99 of a 1 ms frame", [](auto& r) { r.max_frame_ms = 1, r.gpu_busy_ms = 1.99; },
       gpu, nullptr},
      {"gpu wait exactly 0.4 busy", [](auto& r) { r.gpu_busy_ms = 8.0, r.gpu_wait_ms = 3.2; }, gpu,
       "中"},
      {"gpu wait above 0.4 busy", [](auto& r) { r.gpu_busy_ms = 8.0, r.gpu_wait_ms = 3.21; }, gpu,
       "低"},
      {"gpu busy exactly 1.25 cpu busy", [](auto& r) { r.gpu_busy_ms = 10.0, r.cpu_busy_ms = 8.0; },
       gpu, "低"},
      // Display: wait ≥ 2.0 and ≥ 0.2 × F, and a latency ≥ L (p99 5 → L = 16.67).
      {"display latency at L", [](auto& r) { r.gpu_wait_ms = 2.0, r.display_latency_ms = 16.67; },
       display, "低"},
      {"both latencies at L",
       [](auto& r) { r.gpu_wait_ms = 2.0, r.display_latency_ms = 16.67, r.gpu_latency_ms = 16.67; },
       display, "中"},
      {"gpu wait 1.99", [](auto& r) { r.gpu_wait_ms = 1.99, r.gpu_latency_ms = 100; }, display,
       nullptr},
      {"no gpu wait", [](auto& r) { r.gpu_latency_ms = 500, r.display_latency_ms = 500; }, display,
       nullptr},
      {"p99 8.335 keeps L at 16.67",
       [](auto& r) { r.p99_frame_ms = 8.335, r.gpu_wait_ms = 2.0, r.gpu_latency_ms = 16.67; },
       display, "低"},
      {"p99 10 puts L at 20",
       [](auto& r) { r.p99_frame_ms = 10, r.gpu_wait_ms = 2.0, r.gpu_latency_ms = 19.99; }, display,
       nullptr},
      {"gpu wait below 0.2 F",
       [](auto& r) { r.max_frame_ms = 20, r.gpu_wait_ms = 3.99, r.gpu_latency_ms = 100; }, display,
       nullptr},
      // DPC/ISR: larger ratio ≥ 1.5 and larger peak ≥ 100 µs.
      {"ratio 3.0 with small peaks",
       [](auto& r) { interrupt_rows(r, {interrupts(1, 3.0, 3.0, 99.9, 50)}); }, dpc, nullptr},
      {"lone window ratio 1.9",
       [](auto& r) { interrupt_rows(r, {interrupts(1, 1.9, std::nullopt, 0, 100)}); }, dpc, "低"},
      {"lone window ratio 2.0",
       [](auto& r) { interrupt_rows(r, {interrupts(1, std::nullopt, 2.0, 100, 0)}); }, dpc, "中"},
      {"ratio 1.49", [](auto& r) { interrupt_rows(r, {interrupts(1, 1.49, 1.49, 500, 500)}); }, dpc,
       nullptr},
      {"two windows ratio 1.5",
       [](auto& r) {
         interrupt_rows(r, {interrupts(1, 1.5, 0, 100, 0), interrupts(2, 1.5, 0, 100, 0)});
       },
       dpc, "中"},
      // Background I/O: density ≥ 1.5 with a confirmed contributor of ≥ 64 KiB and ≥ 5 %.
      {"density 4.0, unidentified only",
       [](auto& r) {
         // All of this window's traffic belongs to a process without a name. A density of 4.0
         // shows that I/O rose, but there is nobody to hold responsible.
         file_io_rows(r, {file_io(1, 4.0, 1 << 20, {contributor(9, std::nullopt, 1 << 20)})});
       },
       io, nullptr},
      {"confirmed 64 KiB at 5 %",
       [](auto& r) {
         // 65'536 of 1'310'720 bytes is exactly 5 %, so both limits are met at their edge. The
         // density of 2.49 stays just below the 2.5 that would lift a lone window to 中.
         file_io_rows(r, {file_io(1, 2.49, 1'310'720, {contributor(9, "a.exe", 65'536)})});
       },
       io, "低"},
      {"confirmed 64 KiB, R 2.5",
       [](auto& r) {
         file_io_rows(r, {file_io(1, 2.5, 65'536, {contributor(9, "a.exe", 65'536)})});
       },
       io, "中"},
      {"one byte short of 64 KiB",
       [](auto& r) { file_io_rows(r, {file_io(1, 4, 65'535, {contributor(9, "a.exe", 65'535)})}); },
       io, nullptr},
      {"below 5 % of the window",
       [](auto& r) {
         // One byte more in the total than in the 5 % row above pushes the share just below the
         // limit, although the contributor still has its 64 KiB.
         file_io_rows(r, {file_io(1, 4, 1'310'721, {contributor(9, "a.exe", 65'536)})});
       },
       io, nullptr},
      {"density 1.49",
       [](auto& r) {
         file_io_rows(r, {file_io(1, 1.49, 65'536, {contributor(9, "a.exe", 65'536)})});
       },
       io, nullptr},
      {"two windows",
       [](auto& r) {
         // Two windows reach 中 at the lowest density that counts, where a lone window would need
         // 2.5.
         file_io_rows(r, {file_io(1, 1.5, 65'536, {contributor(9, "a.exe", 65'536)}),
                          file_io(2, 1.5, 65'536, {contributor(9, "a.exe", 65'536)})});
       },
       io, "中"},
  };
  for (const Row& row : rows) {
    auto report = quiet_report();
    row.change(report);
    const auto result = classify_long_frame_candidates(report);
    // Only the row's own category is looked up, so another category may form beside it without
    // failing the row.
    const LongFrameCandidate* formed = find(result, row.category);
    if (!row.confidence) {
      EXPECT_EQ(formed, nullptr) << row.name;
      continue;
    }
    // This has to stop the test, since the next line dereferences the pointer. The rows after a
    // failing one are then not run.
    ASSERT_NE(formed, nullptr) << row.name;
    EXPECT_EQ(formed->confidence, row.confidence) << row.name;
    EXPECT_EQ(result.status, "已生成相关候选；尚未确认原因") << row.name;
    // The reasons belong to the result without candidates; a single candidate is enough to leave
    // them empty.
    EXPECT_TRUE(result.insufficient_reasons.empty()) << row.name;
  }
}

TEST(CandidateClassification, EvidenceLinesCarryTheWindowsAndTheStageFigures) {
  auto report = quiet_report();
  report.long_frame_incidents = {incident(1), incident(2)};
  report.cpu_busy_ms = 2.0;
  report.cpu_wait_ms = 3.0;
  report.gpu_busy_ms = 6.0;
  // Window 1 has a ratio of 9 but waits only 0.1 ms, so it stays out of the CPU evidence. The
  // other row's figures show the rounding: three decimals for the wait (1.235) and two for the
  // ratio (2.35).
  scheduler_rows(report, {ready_wait(2, 1.23456, 2.346), ready_wait(1, 0.1, 9)});
  // The ratio in the evidence comes from the ISR side (2.5) and the peak from the DPC side
  // (150.04, shown as 150.0), because each is the larger of its pair. The driver is named only in
  // the line of the window that has one.
  auto dpc_row = interrupts(2, 1.234, 2.5, 150.04, 80);
  dpc_row.top_driver = "ndis.sys";
  interrupt_rows(report, {dpc_row, interrupts(1, 1.6, std::nullopt, 120, 0)});
  report.system_correlation.scheduler_correlation.open_ready_threads = 0;
  const auto result = classify_long_frame_candidates(report);

  const auto* cpu = find(result, kCpuSchedulingCategory);
  ASSERT_NE(cpu, nullptr);
  // The stage signal adds an evidence line but no rank when a window qualifies, so incident 1 is
  // missing here.
  EXPECT_EQ(cpu->incident_ranks, std::vector<std::uint64_t>{2});
  EXPECT_EQ(cpu->support_evidence,
            (std::vector<std::string>{"异常事件 #2 的 Ready-Wait 为 1.235 ms，密度 2.35×",
                                      "最大帧所在行 CPU 等待 3.000 ms，高于 CPU 工作 2.000 ms"}));
  EXPECT_EQ(cpu->counter_evidence.front(), "采集结束时没有目标线程仍停留在 Ready 状态");

  const auto* gpu = find(result, kGpuRenderCategory);
  ASSERT_NE(gpu, nullptr);
  // The GPU category has no window rows of its own and is tied to incident 1. Its 6.0 ms are 60 %
  // of the 10 ms frame, above the 55 % it needs.
  EXPECT_EQ(gpu->incident_ranks, std::vector<std::uint64_t>{1});
  EXPECT_EQ(gpu->support_evidence,
            std::vector<std::string>{"GPU 工作 6.000 ms，占最大帧 10.000 ms 的 60%"});
  EXPECT_EQ(gpu->counter_evidence.front(),
            "最大帧所在行没有明显 GPU 等待；当前证据更像 GPU 工作量抬升，而不是等待队列堵塞");

  const auto* dpc = find(result, kInterruptCategory);
  ASSERT_NE(dpc, nullptr);
  // The ranks keep the order of the rows and are not sorted.
  EXPECT_EQ(dpc->incident_ranks, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(dpc->support_evidence,
            (std::vector<std::string>{
                "异常事件 #2 的 DPC/ISR 密度最高 2.50×，峰值 150.0 µs，顶部驱动 ndis.sys",
                "异常事件 #1 的 DPC/ISR 密度最高 1.60×，峰值 120.0 µs"}));
}

TEST(CandidateClassification, BackgroundEvidenceAndItsNamedProcesses) {
  auto report = quiet_report();
  report.long_frame_incidents = {incident(1), incident(2), incident(3)};
  // Window 1 is barely raised; windows 2 and 3 name six confirmed processes between
  // them, one of them twice, and a small one that qualifies only in window 3.
  file_io_rows(
      report,
      {file_io(1, 1.1, 2'000'000, {}),
       file_io(2, 3.0, 1'000'000,
               {contributor(11, "zeta.exe", 200'000), contributor(12, "beta.exe", 100'000),
                contributor(13, "tiny.exe", 1'000)}),
       file_io(3, 2.0, 300'000,
               {contributor(14, "alpha.exe", 100'000), contributor(11, "zeta.exe", 100'000),
                contributor(15, "gamma.exe", 70'000), contributor(16, "delta.exe", 66'000)})});
  // Window 3 also carries pid 13 qualifying; window 2's row for it does not.
  report.system_correlation.disk_io_correlation.incident_correlations[2]
      .background_contributors.push_back(contributor(13, "tiny.exe", 65'536));
  // Five per cent of window 2 is 50'000 bytes and of window 3 15'000, both below 64 KiB, so the
  // 65'536 bytes decide: tiny.exe misses with 1'000 and just qualifies with 65'536.
  const auto result = classify_long_frame_candidates(report);
  const auto* io = find(result, kBackgroundCategory);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->confidence, "中");
  EXPECT_EQ(io->incident_ranks, (std::vector<std::uint64_t>{2, 3}));
  // KiB are cut off, not rounded: 1'000'000 / 1024 is 976.56 and 300'000 / 1024 is 292.97.
  EXPECT_EQ(io->support_evidence,
            (std::vector<std::string>{"异常事件 #2 文件 I/O 密度 3.00×，读写合计 976 KiB",
                                      "异常事件 #3 文件 I/O 密度 2.00×，读写合计 292 KiB"}));
  // Incident 1 does not qualify with its 1.10, and because it is the worst incident, this speaks
  // against the candidate the other windows form. The tool-write note comes last.
  EXPECT_EQ(io->counter_evidence,
            (std::vector<std::string>{
                "最严重异常事件 #1 的 I/O 密度仅 1.10×，不支持把 I/O 当作最大帧的直接原因",
                "受保护进程、反作弊和身份未确认进程不会被列为可调优责任候选",
                "采集期间 Brumel 没有发生策略写入，当前异常不能解释为工具同窗改写"}));
  // The names are made unique, sorted and then cut to five. Six processes qualify, and zeta.exe
  // drops out as the last in the alphabet although it moved the most bytes.
  EXPECT_EQ(
      io->background_contributors,
      (std::vector<std::string>{"alpha.exe", "beta.exe", "delta.exe", "gamma.exe", "tiny.exe"}));
}

TEST(CandidateClassification, CandidatesGoByConfidenceThenCategory) {
  auto report = quiet_report();
  report.cpu_busy_ms = 2.0;
  report.cpu_wait_ms = 3.0;  // CPU "低"
  report.gpu_busy_ms = 6.0;  // GPU "中"
  // The 6.0 ms of GPU work are above 5.5 and above 1.25 × 2.0, hence 中, while the CPU stage alone
  // gives 低. The higher confidence goes first, ahead of the category order.
  auto result = classify_long_frame_candidates(report);
  ASSERT_EQ(result.candidates.size(), 2u);
  EXPECT_EQ(result.candidates[0].category, kGpuRenderCategory);
  EXPECT_EQ(result.candidates[1].category, kCpuSchedulingCategory);

  // The ready-wait window is the second CPU signal next to the stage. With equal confidence the
  // category rank decides, and CPU scheduling precedes GPU rendering.
  scheduler_rows(report, {ready_wait(1, 1, 2)});  // CPU now "中" too
  result = classify_long_frame_candidates(report);
  ASSERT_EQ(result.candidates.size(), 2u);
  EXPECT_EQ(result.candidates[0].category, kCpuSchedulingCategory);
  EXPECT_EQ(result.candidates[1].category, kGpuRenderCategory);

  EXPECT_EQ(long_frame_category_rank("后台 CPU/I/O 竞争"), 4);
  // A category that is not known gets 5, so it sorts behind the background category.
  EXPECT_EQ(long_frame_category_rank("其他"), 5);
  EXPECT_EQ(long_frame_confidence_rank("较高"), 3);
  // The bare 高 is not read as 较高: it ranks 1 and not 3.
  EXPECT_EQ(long_frame_confidence_rank("高"), 1);
}

TEST(CandidateClassification, EveryCandidateEndsWithExactlyOneToolWriteNote) {
  // The figures are chosen so that all five categories form at once. A change to one of them can
  // drop a category and break the count below.
  auto report = quiet_report();
  report.cpu_busy_ms = 2.0;
  report.cpu_wait_ms = 3.0;
  report.gpu_busy_ms = 6.0;
  // 2.0 sits on the display chain's minimum, which is 2.0 ms and also 0.2 × 10. It stays below 0.4
  // × 6.0 = 2.4, so it does not count against the GPU candidate.
  report.gpu_wait_ms = 2.0;
  report.display_latency_ms = 40;
  interrupt_rows(report, {interrupts(1, 2, 2, 200, 200)});
  file_io_rows(report, {file_io(1, 2, 65'536, {contributor(9, "a.exe", 65'536)})});
  for (std::uint64_t writes : {0u, 3u}) {
    report.system_correlation.tool_activity_correlation.capture_write_count = writes;
    const std::string note =
        writes == 0 ? "采集期间 Brumel 没有发生策略写入，当前异常不能解释为工具同窗改写"
                    : "采集期间 Brumel 有 3 次策略写入；时间重合必须单独复测，不能直接归因";
    const auto result = classify_long_frame_candidates(report);
    ASSERT_EQ(result.candidates.size(), 5u);
    for (const auto& c : result.candidates) {
      EXPECT_EQ(c.counter_evidence.back(), note) << c.category;
      // Looking at the last line alone would miss a second note earlier in the list, for instance
      // one added both per category and at the end.
      EXPECT_EQ(std::count_if(
                    c.counter_evidence.begin(), c.counter_evidence.end(),
                    [](const std::string& line) { return line.starts_with("采集期间 Brumel"); }),
                1)
          << c.category;
    }
  }
}

TEST(CandidateClassification, WithoutCandidatesTheReportSaysWhatWasMissing) {
  auto stage_would_pass = quiet_report();
  // 9.0 of 10 ms would form a GPU candidate, so the empty results below come from the missing
  // incidents and the lost events, not from weak figures.
  stage_would_pass.gpu_busy_ms = 9.0;
  stage_would_pass.long_frame_incidents.clear();
  EXPECT_EQ(classify_long_frame_candidates(stage_would_pass),
            classification_unavailable("本轮没有可关联的相对异常事件"));

  stage_would_pass.long_frame_incidents = {incident(1)};
  // Lost events void the whole classification, including the GPU candidate that needs no window
  // rows, and the loss is then the only reason given.
  stage_would_pass.system_correlation.events_lost = 17;
  const auto lost = classify_long_frame_candidates(stage_would_pass);
  EXPECT_EQ(lost.status, "证据不足");
  EXPECT_TRUE(lost.candidates.empty());
  EXPECT_EQ(lost.insufficient_reasons,
            std::vector<std::string>{"系统事件跟踪丢失 17 个事件，候选分类已作废"});

  // The quiet report has no GPU busy and no latency figure, so with both timelines withdrawn every
  // reason appears, the general one first.
  auto voided = quiet_report();
  voided.system_correlation.scheduler_correlation.status = "证据不足";
  voided.system_correlation.disk_io_correlation.status = "证据不足";
  EXPECT_EQ(
      classify_long_frame_candidates(voided).insufficient_reasons,
      (std::vector<std::string>{"现有指标没有形成满足阈值的候选组合；这比强行选择一个原因更可靠",
                                "CPU 调度时间线不可用", "文件 I/O 时间线不可用",
                                "PresentMon 未提供独立 GPU Busy 字段，不能判断 GPU 渲染压力",
                                "PresentMon 未提供显示链延迟字段"}));

  auto untunable = quiet_report();
  // 1.0 and 3.0 ms are far too small for a candidate, but the fields are present, so the reasons
  // about missing fields disappear. One of the two latencies is enough for that.
  untunable.gpu_busy_ms = 1.0;
  untunable.display_latency_ms = 3.0;
  // A raised density without an identified process gets its own reason, so the reader learns that
  // the I/O did rise and why nothing was named.
  file_io_rows(untunable, {file_io(1, 4.0, 1 << 20, {contributor(9, std::nullopt, 1 << 20)})});
  const auto reasons = classify_long_frame_candidates(untunable);
  EXPECT_EQ(reasons.status, "证据不足");
  EXPECT_EQ(
      reasons.insufficient_reasons,
      (std::vector<std::string>{
          "现有指标没有形成满足阈值的候选组合；这比强行选择一个原因更可靠",
          "异常窗口内 I/O 密度曾同步抬升，但流量主要来自系统缓存、受保护链路或身份未确认进程，"
          "不能列为可调优候选"}));
}

}  // namespace
}  // namespace kova::measure
