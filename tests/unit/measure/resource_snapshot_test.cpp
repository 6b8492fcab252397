// The process-tree snapshot on the simulated machine: which processes count, in which
// order, and what a reading that fails or changes under the window leaves.
#include <gtest/gtest.h>

#include "games/resident/resident_state.h"
#include "measure/resource/process_readings.h"
#include "measure/resource/resource_snapshot.h"
#include "platform/sim/desktop/sim_web_view_processes.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

using platform::sim::SimProcess;

// Takes resource snapshots of a simulated process tree over a five-second window and checks which
// processes they list and which figures are null. take() runs one snapshot and hands the number of
// each window check to a callback, through which a test can end, start or replace processes, or
// arm faults, between the first and the second reading. The tree consists of the program's own
// process, the web view's processes that SetUp starts, and whatever a test adds under own_. The
// last test checks the rounding and the CPU figure alone, without a machine.
constexpr std::uint64_t kFiveSeconds = 5'000'000'000;

class ResourceSnapshotTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    own_ = platform().processes.current_process_id();
    // The web view's first controller starts the runtime's process tree.
    (void)host().web_views().controller("main");
  }

  // All processes get the same memory, 20 MB of working set with 16 MB of it private. A creation
  // time is given only where a test needs a process older than its parent.
  SimProcess process(std::uint32_t parent, const std::string& name, std::uint64_t creation = 0) {
    SimProcess p;
    p.parent_pid = parent;
    p.exe_name = name;
    p.image_path = "C:\\Tools\\" + name;
    p.creation_filetime = creation;
    p.working_set.bytes = p.working_set.full = 20 * 1048576;
    p.working_set.private_bytes = 16 * 1048576;
    return p;
  }

  Result<ResourceSnapshot> take(std::function<void(int)> at_check = {}) {
    measurement_ = new_measurement(SampleMode::Visible, WindowPresentation::ShownBackground, {}, 10000);
    int checks = 0;
    // The context refers to locals of this function by reference, which holds because the snapshot
    // is finished before take() returns.
    SamplingContext context{measurement_,
                            [&]() -> Result<WindowPresentation> {
                              // Called before the count goes up, so the first check is number 0
                              // and a full run ends with number 51.
                              if (at_check) at_check(checks);
                              ++checks;
                              return WindowPresentation::ShownBackground;
                            },
                            resident_};
    // The window is given in nanoseconds; the report turns it into 5000 ms.
    auto snap = take_resource_snapshot(platform(), 0, kFiveSeconds, context);
    checks_ = checks;
    return snap;
  }

  std::vector<std::uint32_t> pids(const ResourceSnapshot& s) {
    std::vector<std::uint32_t> out;
    for (const auto& e : s.processes) out.push_back(e.pid);
    return out;
  }

  std::uint32_t own_ = 0;
  int checks_ = 0;
  ResourceMeasurement measurement_;
  games::resident::ResidentState resident_;
};

TEST_F(ResourceSnapshotTest, OwnProcessFirstThenAscendingPidsWithTheirRoles) {
  // The odd case of the name is the point: the web view role must be given whatever the case is.
  const std::uint32_t tool = machine().start_process(process(own_, "MSEdgeWebView2.EXE"));
  // Its parent is 4 and not the own process, so it must stay out of the list.
  const std::uint32_t stranger = machine().start_process(process(4, "svchost.exe"));
  auto snap = take();
  ASSERT_TRUE(snap) << snap.error().message;
  // Stops the test before processes[0] is read; six is the own process and the five web view ones.
  ASSERT_GE(snap->processes.size(), 6u);
  EXPECT_EQ(snap->processes[0].pid, own_);
  EXPECT_EQ(snap->processes[0].role, kOwnProcessRole);
  auto rest = pids(*snap);
  rest.erase(rest.begin());
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
  EXPECT_EQ(std::count(rest.begin(), rest.end(), stranger), 0);
  // The runtime's browser and its three children, plus the case-folded name.
  EXPECT_EQ(snap->webview_process_count, 5u);
  EXPECT_EQ(snap->app_process_count, snap->processes.size());
  for (const auto& e : snap->processes) {
    if (e.pid == tool) { EXPECT_EQ(e.role, kWebViewRole); }
    EXPECT_TRUE(e.private_working_set_mb && e.cpu_percent && e.handle_count) << e.pid;
    if (e.role == kWebViewRole) { EXPECT_GT(e.thread_count, 0u); }
  }
  EXPECT_FALSE(snap->process_tree_changed);
  EXPECT_EQ(snap->sample_duration_ms, 5000u);
  EXPECT_EQ(snap->interpretation.size(), 7u);
  EXPECT_EQ(snap->scenario, kPendingScenario);
  // The snapshot leaves its context empty, although a measurement was passed in.
  EXPECT_FALSE(snap->context);
  // Once before the loop, every 100 ms of the 5 s, once after the second reading.
  EXPECT_EQ(checks_, 52);
}

TEST_F(ResourceSnapshotTest, WithoutTheLargeCountersPrivateWorkingSetIsNullWhileOtherTotalsStay) {
  host().process_counters().set_private_working_set_supported(false);
  auto snap = take();
  ASSERT_TRUE(snap);
  // With no reading to add up the total is null, not 0, which would look like a measured value.
  EXPECT_FALSE(snap->total_private_working_set_mb);
  EXPECT_GT(snap->total_private_mb, 0);
  EXPECT_GT(snap->total_working_set_mb, 0);
  for (const auto& e : snap->processes) {
    EXPECT_FALSE(e.private_working_set_mb);
    EXPECT_EQ(e.private_working_set_error, "系统未返回有效的私有工作集，可能不支持 EX2");
    EXPECT_TRUE(e.working_set_mb && e.private_mb);
  }
  EXPECT_NE(json::to_compact(*snap).find(R"("total_private_working_set_mb":null)"), std::string::npos);
}

TEST_F(ResourceSnapshotTest, AFailedHandleCountOrSecondReadingNullsOnlyThatProcess) {
  const std::uint32_t first_child = machine().start_process(process(own_, "a.exe"));
  const std::uint32_t second_child = machine().start_process(process(own_, "b.exe"));
  auto snap = take([&](int check) {
    // The end-of-window reading goes in tree order: the own process, then its children
    // in snapshot order; the handle count of one and the open of another fail.
    if (check == 50) {
      // Checks run from 0 to 51, and 50 is the last one inside the loop. The faults are therefore
      // armed after the first reading and hit only the second; armed before take(), they would hit
      // the first.
      faults().fail_next("GetProcessHandleCount", 5);
      faults().fail_next("OpenProcess", 5, 1);
    }
  });
  ASSERT_TRUE(snap);
  int handles_missing = 0, unreadable = 0;
  for (const auto& e : snap->processes) {
    // A missing handle count with memory present marks the process whose count failed; the one
    // that couldn't be opened has no memory either and is counted by its error text.
    handles_missing += (!e.handle_count && e.working_set_mb) ? 1 : 0;
    unreadable += e.private_working_set_error == std::optional<std::string>(kProcessReadingMissing) ? 1 : 0;
  }
  EXPECT_EQ(handles_missing, 1);
  EXPECT_EQ(unreadable, 1);
  // A process that can't be read is still there, so the tree hasn't changed.
  EXPECT_FALSE(snap->process_tree_changed) << first_child << " " << second_child;
}

TEST_F(ResourceSnapshotTest, ChildExitingOrStartingInTheWindowChangesTheTree) {
  const std::uint32_t leaving = machine().start_process(process(own_, "helper.exe"));
  std::uint32_t late = 0;
  auto snap = take([&](int check) {
    // Both events fall between the two readings: check 10 is about 1 s into the window and check
    // 20 about 2 s.
    if (check == 10) machine().exit_process(leaving);
    if (check == 20) late = machine().start_process(process(own_, "late.exe"));
  });
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->process_tree_changed);
  const auto all = pids(*snap);
  EXPECT_EQ(std::count(all.begin(), all.end(), late), 0) << "a process started in the window is not read";
  const auto gone = std::find_if(snap->processes.begin(), snap->processes.end(), [&](auto& e) { return e.pid == leaving; });
  // The list comes from the start of the window, so the ended process keeps its row, with its
  // figures null.
  ASSERT_NE(gone, snap->processes.end());
  EXPECT_EQ(gone->private_working_set_error, kProcessReadingMissing);
  // The expression is false only if all four values are absent.
  EXPECT_FALSE(gone->working_set_mb || gone->cpu_percent || gone->handle_count || gone->creation_time_100ns);
}

TEST_F(ResourceSnapshotTest, ReusedPidHasNoCpuButItsMemoryAndAStaleParentPullsNothingIn) {
  const std::uint32_t child = machine().start_process(process(own_, "tool.exe"));
  // An older process whose recorded parent id is now the own process's id.
  clock_.advance(std::chrono::seconds(1));
  // Creation time 1 lies before that of the own process. A real child can't be older than its
  // parent, so the link must come from a reused id.
  const std::uint32_t unrelated = machine().start_process(process(own_, "older.exe", 1));
  auto snap = take([&](int check) {
    // Check 30 is about 3 s into the window, so the two readings meet different processes under
    // one id.
    if (check == 30) machine().start_process_with_pid(child, process(own_, "tool.exe"));
  });
  ASSERT_TRUE(snap);
  const auto reused = std::find_if(snap->processes.begin(), snap->processes.end(), [&](auto& e) { return e.pid == child; });
  ASSERT_NE(reused, snap->processes.end());
  // CPU time is a difference between the two readings and means nothing across two processes,
  // while memory comes from one reading and stays valid.
  EXPECT_FALSE(reused->cpu_percent);
  EXPECT_TRUE(reused->working_set_mb && reused->private_working_set_mb);
  const auto all = pids(*snap);
  EXPECT_EQ(std::count(all.begin(), all.end(), unrelated), 0);
}

TEST_F(ResourceSnapshotTest, PresentMonServiceCountsApartWithItsStartMode) {
  machine().mutate(platform::sim::MachineArea::services, [](platform::sim::MachineState& s) {
    platform::sim::SimService service;
    // One object is pushed twice, each time as a copy. The second keeps state 4, running, and
    // changes the name and start type, from 2, automatic, to 3, manual.
    service.name = "PresentMonService";
    service.start_type = 2;
    service.state = 4;
    s.services.push_back(service);
    service.name = "PresentMonSharedService";
    service.start_type = 3;
    s.services.push_back(service);
  });
  auto snap = take();
  ASSERT_TRUE(snap);
  const auto& svc = snap->presentmon_service;
  // Both services exist and run, and the shared one is reported although it stands second in the
  // list.
  EXPECT_EQ(svc.name, "PresentMonSharedService");
  EXPECT_TRUE(svc.installed && svc.running);
  EXPECT_EQ(svc.start_mode, "手动");
  ASSERT_TRUE(svc.pid);
  const auto all = pids(*snap);
  EXPECT_EQ(std::count(all.begin(), all.end(), *svc.pid), 0);

  EXPECT_EQ(start_type_text(4), "已禁用");
  // A start type without a name of its own keeps its number in the text.
  EXPECT_EQ(start_type_text(9), "未知(9)");
  // A default snapshot has the service's name and "not installed" filled in already, so the object
  // is complete even when nothing was read.
  ResourceSnapshot none;
  EXPECT_NE(json::to_compact(none).find(R"("presentmon_service":{"name":"PresentMonSharedService","installed":false,)"
                                        R"("running":false,"start_mode":"未安装","pid":null)"),
            std::string::npos);
}

TEST_F(ResourceSnapshotTest, LowMemoryTargetShrinksTheWebViewChildrenAndNormalBringsThemBack) {
  // Adds up the web view processes below the browser. The browser process is left out by its
  // parent, which is the own process.
  auto children_private_ws = [&] {
    auto snap = take();
    double total = 0;
    for (const auto& e : snap->processes)
      if (e.role == kWebViewRole && e.parent_pid != own_) total += e.private_working_set_mb.value_or(0);
    return total;
  };
  const double normal = children_private_ws();
  auto core = host().web_views().controller("main")->get_core_web_view();
  auto target = (*core)->query_memory_target();
  ASSERT_TRUE((*target)->put_memory_usage_target_level(platform::MemoryUsageTargetLevel::Low));
  const double low = children_private_ws();
  EXPECT_LT(low, normal * 0.5);
  ASSERT_TRUE((*target)->put_memory_usage_target_level(platform::MemoryUsageTargetLevel::Normal));
  // The figure is taken 30 simulated seconds after the level is back to normal, and it has to pass
  // twice the low one, not reach the first figure again.
  clock_.advance(std::chrono::seconds(30));
  EXPECT_GT(children_private_ws(), low * 2);
}

TEST_F(ResourceSnapshotTest, FailedProcessSnapshotOrWindowEndsTheSnapshot) {
  // No process list means no tree to measure, so the whole snapshot fails; a single unreadable
  // process only loses its own figures.
  faults().fail_next("CreateToolhelp32Snapshot", 5);
  auto first = take();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message.rfind("创建进程快照失败: ", 0), 0u) << first.error().message;

  measurement_ = new_measurement(SampleMode::Visible, WindowPresentation::ShownForeground, {}, 10000);
  // The window callback fails at its first call, and its error has to come back unchanged.
  SamplingContext gone{measurement_, []() -> Result<WindowPresentation> { return fail(app::kMainWindowUnavailable); },
                       resident_};
  auto second = take_resource_snapshot(platform(), 0, kFiveSeconds, gone);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, app::kMainWindowUnavailable);
}

TEST(ResourceFigures, RoundHalfAwayFromZero) {
  // 1048576 + 104857 bytes is just under 1.1 MB and rounds to one decimal.
  EXPECT_EQ(bytes_to_mb(1048576 + 104857), 1.1);
  // 2.25 is exact in binary, so this is a true tie; rounding half to even would give 2.2.
  EXPECT_EQ(round_mb(2.25), 2.3);
  EXPECT_EQ(round_percent(0.0005), 0.001);
  ProcessReadings a{{7, {.cpu_time_100ns = 0, .creation_time = 5}}};
  ProcessReadings b{{7, {.cpu_time_100ns = 10'000'000, .creation_time = 5}}};
  // 10,000,000 units of 100 ns are 1 s. Over 10 s on 4 processors 40 s were available, and 1 / 40
  // is 2.5 %.
  EXPECT_EQ(cpu_percent_of_interval(a, b, 7, 10.0, 4), 2.5) << "1 s of CPU over 10 s on 4 processors";
  // Another creation time under the same id means another process, so there is no figure.
  b[7].creation_time = 6;
  EXPECT_FALSE(cpu_percent_of_interval(a, b, 7, 10.0, 4));
  // An interval of zero gives no value instead of a division by zero.
  EXPECT_FALSE(cpu_percent_of_interval(a, a, 7, 0.0, 4));
}

}  // namespace
}  // namespace kova::measure
