// The game thread hotspot analysis on scripted thread workloads: which thread becomes
// the one primary, when the automatic mode steps back, what a game restart or a reused
// thread id does to the result, and how long the stored record stands behind a
// confirmed selection.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "games/games_context.h"
#include "games/policy/policy_store.h"
#include "games/probes/thread_analysis_record.h"
#include "games/probes/thread_hotspot_analysis.h"
#include "games_fixture.h"
#include "json/json.h"

namespace kova::games::probes {
namespace {

using platform::sim::SimLoadPhase;
using platform::sim::SimThread;
using platform::sim::SimWorkload;

// The machine's clock, with a step of the test's script after each sleep: the
// analysis sleeps once a second, so step k runs just before the k-th new snapshot.
class ScriptedClock final : public platform::Clock {
 public:
  explicit ScriptedClock(platform::sim::ManualClock& base) : base_(base) {}
  std::uint64_t precise_filetime() override { return base_.precise_filetime(); }
  std::uint64_t monotonic_ns() override { return base_.monotonic_ns(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    base_.sleep_for(duration);
    ++sleeps_;
    if (step_) step_(sleeps_);
  }
  // The script of the next analysis; its sleeps count from 1.
  void script(std::function<void(int)> step) {
    step_ = std::move(step);
    sleeps_ = 0;
  }

 private:
  platform::sim::ManualClock& base_;
  std::function<void(int)> step_;
  int sleeps_ = 0;
};

platform::Platform with_clock(platform::Platform& p, platform::Clock& clock) {
  return {clock,        p.environment,    p.files,  p.random,          p.libraries,   p.processes,
          p.windows,    p.threads,        p.pool,   p.children,        p.registry,    p.security,
          p.priorities, p.ntdll_timer,    p.system_programs, p.directories, p.devices, p.boot,
          p.timing,     p.services,       p.power,  p.web_views,       p.tray,        p.window_icons,
          p.pipes,      p.cpu_sets,       p.ntdll_information, p.memory, p.gpu,        p.pdh,
          p.dialogs,    p.waitable_timers, p.shell_icons, p.process_counters, p.file_versions, p.trust,
          p.presentmon_api, p.event_tracing, p.http, p.window_messages, p.raw_input, p.native_windows,
          p.direct3d11, p.device_io, p.firmware, p.processor_identity, p.network_interfaces,
          p.waits,      p.audio, p.data_protection, p.shell_execute, p.webview2_loader,
          p.task_scheduler};
}

SimWorkload constant(double load) { return {load, {}}; }
// Busy for `busy` seconds at `load`, then idle for `idle` seconds, repeating.
SimWorkload busy_then_idle(double busy, double idle, double load = 50) {
  return {0, {SimLoadPhase{busy, load}, SimLoadPhase{idle, 0}}};
}

class ThreadHotspotAnalysisTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
    scripted_ = std::make_unique<ScriptedClock>(clock_);
    scripted_platform_ = std::make_unique<platform::Platform>(with_clock(platform(), *scripted_));
    scripted_context_ = std::make_unique<GamesContext>(
        GamesContext{*scripted_platform_, *writer_, state_, [this] { return topology(); }, no_thread_analysis});
  }
  void TearDown() override {
    scripted_context_.reset();
    GamesTest::TearDown();
  }
  void set_thread_mode(const std::string& mode) {
    auto policy = default_runtime_policy(context(), "g1");
    policy.thread_mode = mode;
    ASSERT_TRUE(save_game_policy(context(), policy));
  }
  SimThread thread(std::uint32_t tid, SimWorkload workload, std::int32_t priority = 0) {
    SimThread t;
    t.tid = tid;
    t.creation_filetime = clock_.precise_filetime();
    t.priority = priority;
    t.workload = std::move(workload);
    return t;
  }
  std::uint32_t start_game(std::vector<SimThread> threads) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = game("g1").exe_path;
    process.creation_filetime = clock_.precise_filetime();
    process.threads = std::move(threads);
    return machine().start_process(process);
  }
  void change_threads(std::uint32_t pid, const std::function<void(std::vector<SimThread>&)>& change) {
    machine().mutate([&](platform::sim::MachineState& s) {
      for (auto& p : s.processes)
        if (p.pid == pid) change(p.threads);
    });
  }
  void end_thread(std::vector<SimThread>& threads, std::uint32_t tid) {
    for (auto& t : threads)
      if (t.tid == tid && t.exit_filetime == 0) t.exit_filetime = clock_.precise_filetime();
  }
  Result<ThreadAnalysisReport> analyze(std::uint8_t seconds, bool automatic = true) {
    return analyze_game_threads(*scripted_context_, "g1", seconds, automatic);
  }
  static const ThreadCandidate* row(const ThreadAnalysisReport& report, std::uint32_t tid) {
    for (const auto& r : report.candidates)
      if (r.tid == tid) return &r;
    return nullptr;
  }
  std::string record_file() { return data_file("runtime-thread-analysis/g1.json"); }

  std::unique_ptr<ScriptedClock> scripted_;
  std::unique_ptr<platform::Platform> scripted_platform_;
  std::unique_ptr<GamesContext> scripted_context_;
};

TEST_F(ThreadHotspotAnalysisTest, RefusesBeforeSamplingOnTimeOrThreadMode) {
  start_game({thread(71000, constant(50))});
  for (const std::uint8_t seconds : {4, 16}) {
    auto report = analyze(seconds);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "线程分析时长必须为 5-15 秒");
  }
  set_thread_mode("off");
  EXPECT_EQ(analyze(5).error().message, "当前游戏未启用智能线程自动管理");
  // The store never yields "confirm", so the user's analysis always ends here.
  set_thread_mode("auto");
  EXPECT_EQ(analyze(10, false).error().message, "请先把线程优先级设为“每次手动确认”并保存策略");
  EXPECT_FALSE(testing::host_file_exists(record_file()));
  EXPECT_TRUE(analyze(15));
}

TEST_F(ThreadHotspotAnalysisTest, StableHotspotNeedsAllButOneIntervalObserved) {
  // A thread that appears after the k-th sleep is first paired at the next one.
  struct Case {
    std::uint8_t seconds;
    int appears_after_sleep;
    bool stable;
  };
  for (const Case c : {Case{6, 1, true}, Case{6, 2, false}, Case{5, 1, true}, Case{5, 2, false}}) {
    SCOPED_TRACE(::testing::Message() << int(c.seconds) << "s, appears after sleep " << c.appears_after_sleep);
    const std::uint32_t pid = start_game({thread(71000, constant(1))});
    scripted_->script([&](int sleep) {
      if (sleep == c.appears_after_sleep) {
        change_threads(pid, [&](auto& threads) { threads.push_back(thread(72000, constant(40))); });
      }
    });
    auto report = analyze(c.seconds);
    ASSERT_TRUE(report) << report.error().message;
    const auto* late = row(*report, 72000);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->observed_samples, c.seconds - c.appears_after_sleep);
    EXPECT_EQ(late->stable_hotspot, c.stable);
    EXPECT_EQ(late->classification, c.stable ? "primary" : "observed");
    machine().exit_process(pid);
    scripted_->script(nullptr);
  }
}

TEST_F(ThreadHotspotAnalysisTest, LabelsAndTheOnePrimary) {
  start_game({
      thread(71000, busy_then_idle(4, 1)),             // 4 of 5 busy: stability 80
      thread(72000, busy_then_idle(3, 2)),             // 3 of 5: a stable hotspot, never primary
      thread(73000, constant(90), 1),                  // busiest, already AboveNormal
      thread(74000, constant(95), 2),                  // Highest: never lowered
      thread(75000, constant(0.2)),                    // too little to count
      thread(76000, constant(0)),                      // idle: no row
  });
  auto report = analyze(5);
  ASSERT_TRUE(report) << report.error().message;
  struct Expected {
    std::uint32_t tid;
    const char* classification;
    bool stable;
  };
  // Stable hotspots first, each group by processor time.
  // 71000 meets the primary rule, but the automatic mode cannot prove that it leads the
  // busier stable hotspots before it, so it steps back.
  const Expected order[] = {{74000, "higher_than_target", true}, {73000, "already_target", true},
                            {71000, "ambiguous", true},           {72000, "secondary", true},
                            {75000, "observed", false}};
  ASSERT_EQ(report->candidates.size(), std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i].tid);
    EXPECT_EQ(report->candidates[i].tid, order[i].tid);
    EXPECT_EQ(report->candidates[i].classification, order[i].classification);
    EXPECT_EQ(report->candidates[i].stable_hotspot, order[i].stable);
    EXPECT_FALSE(report->candidates[i].eligible_for_validation);
  }
  const auto& primary = *row(*report, 71000);
  EXPECT_EQ(primary.stability_percent, 80.0);
  EXPECT_EQ(primary.active_samples, 4);
  EXPECT_EQ(row(*report, 72000)->stability_percent, 60.0);
  EXPECT_EQ(report->observed_threads, 6u);
  EXPECT_EQ(report->stable_parallelism_estimate, 4);
  EXPECT_EQ(report->writes_performed, 0u);
}

TEST_F(ThreadHotspotAnalysisTest, ClearLeadDecidesTheAutomaticPrimary) {
  struct Case {
    double runner_up_load;
    bool keeps_primary;
  };
  // 6 s window: 1200 ms (20 %) against 1080 ms (18 %) leads by neither 20 % nor 5
  // points; against 900 ms (15 %) it does.
  for (const Case c : {Case{18, false}, Case{15, true}}) {
    SCOPED_TRACE(c.runner_up_load);
    const std::uint32_t pid = start_game({thread(71000, constant(20)), thread(72000, constant(c.runner_up_load))});
    auto report = analyze(6);
    ASSERT_TRUE(report) << report.error().message;
    const auto& first = *row(*report, 71000);
    EXPECT_NEAR(first.total_cpu_ms, 1200.0, 0.01);
    EXPECT_EQ(first.classification, c.keeps_primary ? "primary" : "ambiguous");
    EXPECT_EQ(first.eligible_for_validation, c.keeps_primary);
    EXPECT_EQ(first.reason, c.keeps_primary ? "本轮唯一高置信稳定热点线程，允许本会话自动提升"
                                            : "主候选与次候选差距不足，本次会话安全跳过自动提升");
    auto stored = json::parse(testing::read_host_file(record_file()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("primary_tid")->is_null(), !c.keeps_primary);
    machine().exit_process(pid);
  }
}

TEST_F(ThreadHotspotAnalysisTest, ManyBusyThreadsGiveEightRowsButCountAll) {
  std::vector<SimThread> threads;
  for (std::uint32_t i = 0; i < 30; ++i) threads.push_back(thread(81000 + i * 4, constant(10 + i)));
  start_game(std::move(threads));
  auto report = analyze(5);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->candidates.size(), 8u);
  EXPECT_EQ(report->observed_threads, 30u);
  EXPECT_EQ(report->candidates.front().tid, 81000u + 29 * 4);
  EXPECT_EQ(report->stable_parallelism_estimate, 8);
}

TEST_F(ThreadHotspotAnalysisTest, AReusedThreadIdStartsAFreshThread) {
  const std::uint32_t pid = start_game({thread(71000, constant(50)), thread(72000, constant(5))});
  scripted_->script([&](int sleep) {
    if (sleep != 2) return;
    change_threads(pid, [&](auto& threads) {
      end_thread(threads, 71000);
      threads.push_back(thread(71000, constant(10)));
    });
  });
  auto report = analyze(5);
  ASSERT_TRUE(report) << report.error().message;
  std::vector<const ThreadCandidate*> rows;
  for (const auto& r : report->candidates)
    if (r.tid == 71000) rows.push_back(&r);
  ASSERT_EQ(rows.size(), 2u);
  // The old thread kept its one interval; the new one has only its own three (the
  // interval across the reuse counts for neither).
  std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->thread_creation_time < b->thread_creation_time; });
  EXPECT_NEAR(rows[0]->total_cpu_ms, 500.0, 0.01);
  EXPECT_EQ(rows[0]->observed_samples, 1);
  EXPECT_NEAR(rows[1]->total_cpu_ms, 300.0, 0.01);
  EXPECT_EQ(rows[1]->observed_samples, 3);
  EXPECT_EQ(report->observed_threads, 3u);
}

TEST_F(ThreadHotspotAnalysisTest, AGameRestartedDuringSamplingKeepsTheOldRecord) {
  std::uint32_t pid = start_game({thread(71000, constant(50))});
  ASSERT_TRUE(analyze(5));
  const std::string before = testing::read_host_file(record_file());
  scripted_->script([&](int sleep) {
    if (sleep != 3) return;
    machine().exit_process(pid);
    pid = start_game({thread(73000, constant(50))});
  });
  auto report = analyze(5);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "线程分析期间游戏实例已经退出或被新 PID 替换，结果已丢弃");
  EXPECT_EQ(testing::read_host_file(record_file()), before);
}

TEST_F(ThreadHotspotAnalysisTest, TheReportAndItsRecordAgree) {
  const std::uint32_t pid = start_game({thread(71000, constant(40))});
  auto report = analyze(5);
  ASSERT_TRUE(report) << report.error().message;
  const auto& r = report->candidates.at(0);
  const std::string row_text =
      R"({"tid":71000,"thread_creation_time":)" + std::to_string(r.thread_creation_time) +
      R"(,"average_core_percent":40.0,"peak_core_percent":40.0,"total_cpu_ms":2000.0,"active_samples":5,)"
      R"("observed_samples":5,"stability_percent":100.0,"current_priority":"Normal","current_priority_value":0,)"
      R"("stable_hotspot":true,"classification":"primary","eligible_for_validation":true,)"
      R"("reason":"本轮唯一高置信稳定热点线程，允许本会话自动提升"})";
  EXPECT_EQ(json::write_compact(json::encode(*report)),
            R"({"capability":"game_thread_hotspot_analysis","supported":true,"analysis_id":")" +
                report->analysis_id + R"(","expires_at":)" + std::to_string(report->expires_at) +
                R"(,"game_id":"g1","game_name":"Game g1","process_name":"g1.exe","pid":)" + std::to_string(pid) +
                R"(,"creation_time":)" + std::to_string(report->creation_time) +
                R"(,"analysis_seconds":5,"sample_interval_ms":1000,"requested_rights":"THREAD_QUERY_LIMITED_INFORMATION",)"
                R"("writes_performed":0,"observed_threads":1,"stable_parallelism_estimate":1,"inaccessible_reads":0,)"
                R"("candidates":[)" + row_text + R"(],)"
                R"("selection_rule":"唯一主候选需满足稳定率、平均占用及与次候选至少 20% 或 5 个百分点差距",)"
                R"("warning":"候选仅表示稳定 CPU 活动，不等同于渲染线程、输入线程或性能收益证明"})");
  auto stored = json::parse(testing::read_host_file(record_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("expires_at")->as_u64(), stored->find("created_at")->as_u64().value() + 300);
  EXPECT_EQ(stored->find("primary_tid")->as_u64(), 71000u);
  EXPECT_EQ(json::write_compact(*stored->find("candidates")), "[" + row_text + "]");
}

TEST_F(ThreadHotspotAnalysisTest, TheRecordStandsForFiveMinutesBehindTheConfirmation) {
  const std::uint32_t pid = start_game({thread(71000, constant(40))});
  auto report = analyze(5);
  ASSERT_TRUE(report) << report.error().message;
  const std::uint64_t thread_created = report->candidates.at(0).thread_creation_time;
  clock_.advance(std::chrono::seconds(300));
  auto at_limit = validate_thread_confirmation(platform(), "g1", report->analysis_id, 71000);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->pid, pid);
  EXPECT_EQ(at_limit->process_creation_time, report->creation_time);
  EXPECT_EQ(at_limit->thread_creation_time, thread_created);
  // The policy save asks the same question through the context.
  EXPECT_TRUE(games_context(platform(), *writer_, state_).confirm_thread("g1", report->analysis_id, 71000));
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(validate_thread_confirmation(platform(), "g1", report->analysis_id, 71000).error().message,
            "线程分析结果已超过 5 分钟，请重新分析");
  EXPECT_FALSE(testing::host_file_exists(record_file()));
  EXPECT_EQ(load_thread_analysis(platform(), "g1", report->analysis_id, 71000).error().message,
            "没有可用的线程分析结果，请重新分析");
}

}  // namespace
}  // namespace kova::games::probes

namespace kova::games::probes {
namespace {

class ThreadAnalysisRecordTest : public testing::GamesTest {
 protected:
  std::string record_file() { return data_file("runtime-thread-analysis/g1.json"); }
  void write_record(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(host().host_file(record_file())).parent_path());
    testing::write_host_file(record_file(), text);
  }
  static std::string row(std::uint32_t tid, bool eligible, const std::string& priority_value = R"("current_priority_value":0,)") {
    return R"({"tid":)" + std::to_string(tid) +
           R"(,"thread_creation_time":77,"average_core_percent":40.0,"peak_core_percent":40.0,"total_cpu_ms":2000.0,)"
           R"("active_samples":5,"observed_samples":5,"stability_percent":100.0,"current_priority":"Normal",)" +
           priority_value + R"("stable_hotspot":true,"classification":")" + (eligible ? "primary" : "secondary") +
           R"(","eligible_for_validation":)" + (eligible ? "true" : "false") + R"(,"reason":"r"})";
  }
  static std::string record(const std::string& primary, const std::string& rows, const std::string& extra = "") {
    return R"({"schema":1,"analysis_id":"a1","game_id":"g1","pid":42,"creation_time":9,"created_at":1,)"
           R"("expires_at":18446744073709551615,)" + primary + R"("candidates":[)" + rows + "]" + extra + "}";
  }
};

TEST_F(ThreadAnalysisRecordTest, OnlyThePrimaryOfTheNamedAnalysisResolves) {
  struct Case {
    const char* name;
    std::string text;
    std::string analysis_id;
    std::uint32_t tid;
    std::string error;  // empty: resolves to pid 42
  };
  const Case cases[] = {
      {"primary", record(R"("primary_tid":5,)", row(4, false) + "," + row(5, true)), "a1", 5, ""},
      {"unknown fields are ignored", record(R"("primary_tid":5,)", row(5, true), R"(,"later":1)"), "a1", 5, ""},
      {"a row without its priority value", record(R"("primary_tid":5,)", row(5, true, "")), "a1", 5, ""},
      {"a newer analysis", record(R"("primary_tid":5,)", row(5, true)), "a0", 5,
       "线程分析结果已经被更新，请重新确认候选"},
      {"not the primary", record(R"("primary_tid":5,)", row(4, false) + "," + row(5, true)), "a1", 4,
       "只允许验证本次分析生成的单一主候选线程"},
      {"no primary (ambiguous)", record(R"("primary_tid":null,)", row(5, false)), "a1", 5,
       "只允许验证本次分析生成的单一主候选线程"},
      {"primary_tid absent", record("", row(5, true)), "a1", 5, "只允许验证本次分析生成的单一主候选线程"},
      {"primary row not eligible", record(R"("primary_tid":5,)", row(5, false)), "a1", 5,
       "该线程不在本次分析的验证白名单内"},
      {"no candidates", R"({"schema":1,"analysis_id":"a1","game_id":"g1","pid":42,"creation_time":9,"created_at":1,"expires_at":2,"primary_tid":5})",
       "a1", 5, "线程分析记录无效，请重新分析"},
      {"a field twice", record(R"("primary_tid":5,"pid":43,)", row(5, true)), "a1", 5, "线程分析记录无效，请重新分析"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_record(c.text);
    auto identity = validate_thread_confirmation(platform(), "g1", c.analysis_id, c.tid);
    if (c.error.empty()) {
      ASSERT_TRUE(identity) << identity.error().message;
      EXPECT_EQ(identity->pid, 42u);
      EXPECT_EQ(identity->process_creation_time, 9u);
      EXPECT_EQ(identity->thread_creation_time, 77u);
    } else {
      ASSERT_FALSE(identity);
      EXPECT_EQ(identity.error().message, c.error);
    }
  }
  std::filesystem::remove(host().host_file(record_file()));
  EXPECT_EQ(load_thread_analysis(platform(), "g1", "a1", 5).error().message, "没有可用的线程分析结果，请重新分析");
  // The id names the file: one that may not is never read.
  EXPECT_EQ(load_thread_analysis(platform(), "../g1", "a1", 5).error().message, "没有可用的线程分析结果，请重新分析");
}

}  // namespace
}  // namespace kova::games::probes
