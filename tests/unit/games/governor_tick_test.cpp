// The governor's tick on a simulated machine with a scripted library and policies:
// which processes make a running game, the phases each policy gives, the targets the
// runtime kinds get and what comes back from them.
#include "games/governor/governor_tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "games/core_isolation/global_core_isolation.h"
#include "games/governor/governor_start.h"
#include "games/governor/thread_analysis_slots.h"
#include "games/governor/tick_selections.h"
#include "games/gpu_priority/gpu_priority_journal.h"
#include "games/library/game_library.h"
#include "games/runtime/cpu_schedule_journal.h"
#include "games/runtime/game_memory_priority_kind.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/process_priority_kind.h"
#include "games/runtime/session_log.h"
#include "games/runtime/thread_priority_journal.h"
#include "governor_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "storage/process_identity.h"

namespace kova::games::governor {
namespace {

using resident::ResidentStatus;
using resident::RuntimeSessionStatus;

class GovernorTickTest : public testing::GovernorTest {
 protected:
  // Without an argument the background steps are idle. Tests that look at what a tick hands to
  // those steps pass a callback of their own, which copies the inputs and then calls the idle
  // steps for the result.
  ResidentStatus tick(BackgroundSteps steps = idle_background_steps()) {
    auto services = tick_services(std::move(steps));
    // The same state_ goes into each call, so successive ticks of one test continue their
    // sessions, cached times and analyses.
    return governor_shadow_tick(state_, services);
  }
  // The result refers into the given status. A temporary status lasts until the end of the full
  // expression, so only_game(tick()) can be read or copied there but not kept as a reference.
  const RuntimeSessionStatus& only_game(const ResidentStatus& status) {
    EXPECT_EQ(status.running_games.size(), 1u);
    return status.running_games.front();
  }
  std::uint32_t start_process_at(const std::string& image_path) {
    platform::sim::SimProcess process;
    // Takes what follows the last backslash: "D:\\Other\\G1.exe" gives "G1.exe". Without a
    // backslash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole string.
    process.exe_name = image_path.substr(image_path.rfind('\\') + 1);
    process.image_path = image_path;
    process.creation_filetime = clock_.precise_filetime();
    // Moves on after the time was taken, so that the next process started gets a different
    // creation time. Pid and creation time together tell instances apart.
    clock_.advance(std::chrono::milliseconds(3));
    return machine().start_process(process);
  }
  std::uint32_t priority_class_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.priority_class;
      // A pid that is not running gives 0. The type is spelled out because both returns of the
      // lambda must deduce the same type.
      return std::uint32_t{0};
    });
  }
  std::size_t process_priority_journals() { return files_in(runtime::kProcessPriorityJournalFolder); }
  std::size_t files_in(std::string_view name) {
    std::size_t n = 0;
    const std::string folder = data_file(std::string(name));
    // A folder that does not exist counts as empty. The directory iterator below would throw on
    // it, and a journal folder may be missing as long as nothing was written there.
    if (!testing::host_file_exists(folder)) return 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(host().host_file(folder))) ++n;
    return n;
  }

  void SetUp() override {
    GovernorTest::SetUp();
    state_ = init_readonly_game_session(governor_recoveries(context()), context().state.runtime_write_lock,
                                        [](std::string_view) {});
  }

  // Made anew for each test in SetUp, after the fixture's own set-up, since the recoveries need
  // its context.
  GovernorState state_;
};

TEST_F(GovernorTickTest, OneStatusPerGameFromItsFirstProcessWithEveryInstanceCounted) {
  ASSERT_TRUE(save_game_library(context(), {{"g1", "Game", "C:\\Games\\Game\\game.exe", "Game", false}}));
  const std::uint32_t first = start_process("game.exe");
  const std::uint32_t second = start_process("GAME.EXE");
  // A trailing space or a missing letter makes another name, while upper and lower case do not
  // matter: of the five processes here, three are instances of the game.
  start_process("game.exe ");
  start_process("game.ex");
  const std::uint32_t third = start_process("Game.exe");
  std::vector<GameInstance> instances;
  const auto status = tick([&](const BackgroundStepInputs& in) {
    instances = in.game_instances;
    return idle_background_steps()(in);
  });
  const auto& game = only_game(status);
  // The first of the three instances stands for the game in its status; the other two show up in
  // the process ids and in the background steps' instances.
  EXPECT_EQ(game.pid, first);
  EXPECT_EQ(game.creation_time, created(first));
  // Creation times count 100 ns units from the FILETIME epoch, so the Unix epoch's offset is
  // subtracted first and 10,000 units then make one millisecond.
  EXPECT_EQ(game.started_unix_ms, (created(first) - platform::kFiletimeUnixEpoch) / 10'000);
  std::vector<std::uint32_t> pids{first, second, third};
  // The status lists the process ids in ascending order, whatever order they were started in.
  std::ranges::sort(pids);
  EXPECT_EQ(status.game_process_ids, pids);
  ASSERT_EQ(instances.size(), 3u);
  for (const auto& instance : instances) {
    // One spelling for all three, although the processes were started as "game.exe", "GAME.EXE"
    // and "Game.exe".
    EXPECT_EQ(instance.exe_name, "game.exe");
    EXPECT_EQ(instance.game_id, "g1");
    EXPECT_EQ(instance.creation_time, created(instance.pid));
  }
  EXPECT_TRUE(status.monitoring);
  EXPECT_EQ(status.last_scan_unix_ms, clock_.unix_ms());
}

TEST_F(GovernorTickTest, AnEnabledDefaultPolicyReachesEveryKindOfThisBuild) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  // Saved without a change function, so the policy keeps its default values, and the phases below
  // are what a user gets without touching a setting.
  save_policy("g1");
  start_process("g1.exe", "g1");
  const auto status = tick();
  const auto& game = only_game(status);
  EXPECT_TRUE(game.session_id.has_value()) << "the session log opened the session";
  EXPECT_EQ(game.policy_enabled, true);
  EXPECT_EQ(game.process_priority_phase, "applied");
  EXPECT_EQ(game.cpu_schedule_phase, "applied");
  EXPECT_FALSE(game.confirmed_plan_cpu_set_ids.empty());
  EXPECT_EQ(game.io_priority_phase, "applied");
  EXPECT_EQ(game.game_memory_priority_phase, "already_target") << "a new process runs at the highest level";
  EXPECT_EQ(game.gpu_priority_phase, "applied");
  EXPECT_EQ(game.gpu_priority_target, "High");
  EXPECT_EQ(game.gpu_priority_current, "High");
  // The worker is held and not released in this test, so the phase stays at analysing and the
  // second tick must not start another one.
  EXPECT_EQ(game.thread_priority_phase, "auto_analyzing");
  EXPECT_EQ(threads_.names, (std::vector<std::string>{"brumel-thread-analysis-" + std::to_string(game.pid)}));
  EXPECT_EQ(process_priority_journals(), 1u);

  const auto again = tick();
  EXPECT_EQ(only_game(again).session_id, game.session_id) << "the same session";
  EXPECT_EQ(threads_.names.size(), 1u) << "one analysis per session";
}

TEST_F(GovernorTickTest, ADisabledOrUnreadablePolicyShowsItsPhases) {
  ASSERT_TRUE(save_game_library(context(), {game("g1"), game("g2")}));
  save_policy("g1", [](RuntimePolicy& p) { p.enabled = false; });
  auto path = game_policy_path(context(), "g2");
  ASSERT_TRUE(path);
  // The file exists but cannot be parsed, which must not be mistaken for a policy that is switched
  // off or for a game without one.
  testing::write_host_file(data_file("game-policies/g2.json"), "{ not json");
  start_process("g1.exe", "g1");
  start_process("g2.exe", "g2");
  const auto status = tick();
  ASSERT_EQ(status.running_games.size(), 2u);
  const auto& disabled = status.running_games[0];
  EXPECT_EQ(disabled.policy_enabled, false);
  for (const auto* phase : {&disabled.process_priority_phase, &disabled.cpu_schedule_phase,
                            &disabled.core_isolation_phase, &disabled.thread_priority_phase,
                            &disabled.gpu_priority_phase, &disabled.io_priority_phase,
                            &disabled.game_memory_priority_phase})
    EXPECT_EQ(*phase, "disabled");

  // An unreadable policy shows mixed phases: process priority is degraded and carries the policy's
  // error, the CPU schedule and the hot thread stay pending, and I/O and memory priority are
  // disabled.
  const auto& broken = status.running_games[1];
  ASSERT_TRUE(broken.policy_error.has_value());
  EXPECT_EQ(broken.process_priority_phase, "degraded");
  EXPECT_EQ(broken.process_priority_error, broken.policy_error);
  EXPECT_EQ(broken.cpu_schedule_phase, "pending");
  EXPECT_EQ(broken.thread_priority_phase, "pending");
  EXPECT_EQ(broken.io_priority_phase, "disabled");
  EXPECT_EQ(broken.game_memory_priority_phase, "disabled");
  // Neither game may start an analysis: one policy is off and the other could not be read.
  EXPECT_TRUE(threads_.names.empty());
}

TEST_F(GovernorTickTest, BothScheduleModesAndTheIsolationPlanReachTheCpuKind) {
  ASSERT_TRUE(save_game_library(context(), {game("g1"), game("g2")}));
  // The preferred isolation ids 268 to 271 do not overlap the ids 260 to 263 of both game
  // policies, so the plan and the isolation have no processor in common.
  ASSERT_TRUE(save_global_core_isolation(context(), {.enabled = true, .physical_cores = 2,
                                                     .preferred_cpu_set_ids = {268, 269, 270, 271}}));
  const auto plan = [](const char* mode) {
    // The inner lambda holds the mode by value, because save_policy calls it after the outer call
    // and its parameter are gone. The pointer itself stays valid, as it points to a string
    // literal.
    return [mode](RuntimePolicy& p) {
      p.core_schedule_mode = mode;
      p.cpu_set_ids = {260, 261, 262, 263};
    };
  };
  save_policy("g1", plan("cpu_sets"));
  save_policy("g2", plan("affinity"));
  start_process("g1.exe", "g1");
  start_process("g2.exe", "g2");
  const auto status = tick();
  ASSERT_EQ(status.running_games.size(), 2u);
  for (const auto& game : status.running_games) {
    SCOPED_TRACE(game.id);
    EXPECT_TRUE(game.core_isolation_global_enabled);
    EXPECT_EQ(game.core_isolation_mode, "global") << game.core_isolation_error.value_or("");
    EXPECT_EQ(game.core_isolation_preferred_cpu_set_ids, (std::vector<std::uint32_t>{268, 269, 270, 271}));
    EXPECT_EQ(game.cpu_schedule_phase, "applied") << game.cpu_schedule_error.value_or("");
    EXPECT_EQ(game.core_isolation_phase, "applied");
  }
  // Both games ask for the same processors, so the targets can differ just through the schedule
  // mode.
  EXPECT_NE(status.running_games[0].cpu_schedule_target, status.running_games[1].cpu_schedule_target);
}

TEST_F(GovernorTickTest, ACpuScheduleTakenOverFromOutsideDegradesThePlannedIsolation) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  ASSERT_TRUE(save_global_core_isolation(context(), {.enabled = true, .physical_cores = 2,
                                                     .preferred_cpu_set_ids = {268, 269, 270, 271}}));
  save_policy("g1", [](RuntimePolicy& p) {
    p.core_schedule_mode = "cpu_sets";
    p.cpu_set_ids = {260, 261, 262, 263};
  });
  const std::uint32_t pid = start_process("g1.exe", "g1");
  ASSERT_EQ(only_game(tick()).core_isolation_phase, "applied");
  machine().mutate([&](platform::sim::MachineState& s) {
    // Written straight into the simulated process, past the governor, the way another program
    // would change it. 256 and 257 are not in the policy's plan, so the next tick sees a foreign
    // value.
    for (auto& p : s.processes)
      if (p.pid == pid) p.default_cpu_sets = {256, 257};
  });
  clock_.advance(std::chrono::seconds(5));
  // One deviating reading is not enough to give up the schedule. The first tick after the change
  // reports a pending drift, and the second, five seconds later, names an external owner.
  EXPECT_EQ(only_game(tick()).cpu_schedule_phase, "drift_pending");
  clock_.advance(std::chrono::seconds(5));
  const auto status = tick();
  const auto& taken = only_game(status);
  ASSERT_EQ(taken.cpu_schedule_phase, "external_owner");
  // The isolation rests on the CPU schedule, so losing the schedule takes it down as well, with
  // the same error text.
  EXPECT_EQ(taken.core_isolation_phase, "degraded");
  EXPECT_TRUE(taken.core_isolation_error.has_value());
  EXPECT_EQ(taken.core_isolation_error, taken.cpu_schedule_error);
}

TEST_F(GovernorTickTest, ACreationTimeIsKeptWhileItsPidRunsAndForgottenOnceItIsGone) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  // Switched off, so that the test is about the listing and its cached creation time and not about
  // the runtime kinds.
  save_policy("g1", [](RuntimePolicy& p) { p.enabled = false; });
  // Puts a new process with the same path on a given pid and returns its creation time. The clock
  // moves on each time, so successive processes on one pid differ in that time.
  const auto successor = [&](std::uint32_t pid) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = "C:\\Games\\g1\\g1.exe";
    process.creation_filetime = clock_.precise_filetime();
    clock_.advance(std::chrono::milliseconds(3));
    machine().start_process_with_pid(pid, process);
    return created(pid);
  };
  const std::uint32_t pid = start_process("g1.exe", "g1");
  const std::uint64_t first = created(pid);
  EXPECT_EQ(only_game(tick()).creation_time, first);

  // Taken over between two ticks: the cached time stands, no query is made.
  ASSERT_NE(successor(pid), first);
  EXPECT_EQ(only_game(tick()).creation_time, first);

  // The cached time goes away in a tick that does not see the pid. Without the tick on the next
  // line, the successor would again be listed with the time of the first process.
  machine().exit_process(pid);
  EXPECT_TRUE(tick().running_games.empty());
  const std::uint64_t later = successor(pid);
  EXPECT_EQ(only_game(tick()).creation_time, later) << "a tick without the pid dropped its cached time";
}

TEST_F(GovernorTickTest, AnUnreadableCreationTimeListsTheGameWithoutTargets) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  save_policy("g1");
  platform::sim::SimProcess process;
  process.exe_name = "g1.exe";
  process.image_path = "C:\\Games\\g1\\g1.exe";
  process.creation_filetime = clock_.precise_filetime();
  // Refuses the query that the creation time comes from, while the snapshot still lists the
  // process by name.
  process.deny_limited_query = true;
  const std::uint32_t pid = machine().start_process(process);
  // Starts with a dummy entry, so the empty list at the end proves that the callback ran and was
  // given no instances.
  std::vector<GameInstance> instances{{"x", "x", 1, 1}};
  const auto status = tick([&](const BackgroundStepInputs& in) {
    instances = in.game_instances;
    return idle_background_steps()(in);
  });
  const auto& game = only_game(status);
  EXPECT_EQ(game.pid, pid);
  // Zero stands for an unknown creation time. The start time is zero too; subtracting the epoch
  // offset from an unsigned zero would instead wrap to a huge number.
  EXPECT_EQ(game.creation_time, 0u);
  EXPECT_EQ(game.started_unix_ms, 0u);
  // Without a creation time the instance cannot be told from a later one on the same pid, so it
  // gets no session, no targets and no journal. Its pid still appears among the game's process
  // ids.
  EXPECT_FALSE(game.session_id.has_value());
  EXPECT_EQ(game.process_priority_phase, "disabled");
  EXPECT_EQ(game.cpu_schedule_phase, "disabled");
  EXPECT_EQ(game.io_priority_phase, "disabled");
  EXPECT_EQ(game.game_memory_priority_phase, "disabled");
  EXPECT_EQ(status.game_process_ids, (std::vector<std::uint32_t>{pid}));
  EXPECT_TRUE(instances.empty());
  EXPECT_EQ(process_priority_journals(), 0u);
}

TEST_F(GovernorTickTest, TwoInstallsOfOneProcessNameEachGetTheirOwnEntrysPolicy) {
  // Both entries share the process name and differ in their full path, so the name alone cannot
  // decide which policy applies.
  ASSERT_TRUE(save_game_library(context(), {{"g1", "Zeta", "C:\\Games\\g1\\g1.exe", "g1", false},
                                            {"g2", "Alpha", "D:\\Other\\g1.exe", "g1", false}}));
  save_policy("g1");
  save_policy("g2");
  const auto tick_seeing = [&](std::vector<GameInstance>& instances) {
    return tick([&](const BackgroundStepInputs& in) {
      instances = in.game_instances;
      return idle_background_steps()(in);
    });
  };
  // Started as "G1.exe" while the library says "g1.exe": the comparison of full paths ignores case
  // as well.
  const std::uint32_t second = start_process_at("D:\\Other\\G1.exe");
  std::vector<GameInstance> instances;
  const auto status = tick_seeing(instances);
  const auto& running = only_game(status);
  EXPECT_EQ(running.id, "g2") << "the running install's own entry, not the first of its name";
  EXPECT_EQ(running.pid, second);
  EXPECT_TRUE(running.session_id.has_value());
  EXPECT_EQ(running.process_priority_phase, "applied");
  EXPECT_EQ(running.cpu_schedule_phase, "applied");
  EXPECT_EQ(running.io_priority_phase, "applied");
  // 128 is 0x80, the class that the policy word "high" maps to in the selection test below.
  EXPECT_EQ(priority_class_of(second), 128u);
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances[0].game_id, "g2");
  EXPECT_EQ(status.game_process_ids, std::vector<std::uint32_t>{second});

  // Both installs running: each entry drives its own process and leaves the other alone.
  const std::uint32_t first = start_process("g1.exe", "g1");
  const auto both = tick_seeing(instances);
  ASSERT_EQ(both.running_games.size(), 2u);
  EXPECT_EQ(both.running_games[0].id, "g2");  // "Alpha" sorts first
  EXPECT_EQ(both.running_games[0].pid, second);
  EXPECT_EQ(both.running_games[1].id, "g1");
  EXPECT_EQ(both.running_games[1].pid, first);
  for (const auto& game : both.running_games) {
    EXPECT_EQ(game.process_priority_phase, "applied") << game.id;
    EXPECT_TRUE(game.session_id.has_value()) << game.id;
  }
  // Two installs are two sessions, and the line below checks that the arrival of the second
  // process did not restart the session already running.
  EXPECT_NE(both.running_games[0].session_id, both.running_games[1].session_id);
  EXPECT_EQ(only_game(status).session_id, both.running_games[0].session_id) << "the second install's session goes on";
  EXPECT_EQ(priority_class_of(first), 128u);
  EXPECT_EQ(process_priority_journals(), 2u);
  EXPECT_EQ(instances.size(), 2u);
}

TEST_F(GovernorTickTest, TwoEntriesNamingOneFileShareTheInstanceButOnlyTheFirstOwnsIt) {
  // Written differently, both paths name the same file.
  ASSERT_TRUE(save_game_library(context(), {{"g1", "Zeta", "C:\\Games\\g1\\g1.exe", "g1", false},
                                            {"g2", "Alpha", "C:/Games/g1/g1.exe", "g1", false}}));
  save_policy("g1");
  save_policy("g2");
  // One process matches both entries. The library order decides who owns it, so g1 does, although
  // g2 is shown first because of its name.
  const std::uint32_t pid = start_process("g1.exe", "g1");
  std::vector<GameInstance> instances;
  const auto status = tick([&](const BackgroundStepInputs& in) {
    instances = in.game_instances;
    return idle_background_steps()(in);
  });
  ASSERT_EQ(status.running_games.size(), 2u);
  const auto& second = status.running_games[0];  // "Alpha" sorts first
  const auto& first = status.running_games[1];
  EXPECT_EQ(second.id, "g2");
  EXPECT_EQ(first.pid, pid);
  EXPECT_EQ(second.pid, pid);
  EXPECT_EQ(first.process_priority_phase, "applied");
  // The second entry drives nothing, so no tick would change a "pending" of its own.
  for (const auto* phase : {&second.process_priority_phase, &second.cpu_schedule_phase,
                            &second.core_isolation_phase, &second.thread_priority_phase,
                            &second.gpu_priority_phase, &second.io_priority_phase,
                            &second.game_memory_priority_phase})
    EXPECT_EQ(*phase, "disabled");
  EXPECT_FALSE(second.session_id.has_value());
  EXPECT_EQ(process_priority_journals(), 1u);
  EXPECT_EQ(threads_.names.size(), 1u) << "one analysis, for the owner";
  // The background steps get the shared process once, under its owner's id; a second entry for it
  // would count one process twice.
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances[0].game_id, "g1");
  EXPECT_EQ(status.game_process_ids, std::vector<std::uint32_t>{pid});
}

TEST_F(GovernorTickTest, ATickWhoseSnapshotFailedChangesNothingAndSaysSo) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  save_policy("g1");
  const std::uint32_t pid = start_process("g1.exe", "g1");
  // Kept whole, since the failed tick must show the same games and process ids again.
  const auto before = tick();
  const auto session = only_game(before).session_id;
  ASSERT_TRUE(session.has_value());
  ASSERT_EQ(priority_class_of(pid), 128u);

  // Arms a single failure, so the tick after this one reads the processes normally again.
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  const auto failed = tick();
  EXPECT_TRUE(failed.scan_error.value_or("").starts_with("读取进程快照失败，本轮未作任何更改: "))
      << failed.scan_error.value_or("no scan error");
  // Encoding both lists compares every encoded field at once, not just the ids or the number of
  // games.
  EXPECT_EQ(json::to_compact(json::encode(failed.running_games)), json::to_compact(json::encode(before.running_games)))
      << "the last complete tick's games, not a machine without games";
  EXPECT_EQ(failed.game_process_ids, before.game_process_ids);
  // A failed snapshot taken for an empty one would look as if the game had exited: its priority
  // would be restored, its journal removed and its session closed while it still runs.
  EXPECT_EQ(priority_class_of(pid), 128u) << "nothing restored";
  EXPECT_EQ(process_priority_journals(), 1u);

  const auto after = tick();
  EXPECT_FALSE(after.scan_error.has_value());
  EXPECT_EQ(only_game(after).session_id, session) << "the same session goes on";
  EXPECT_EQ(files_in(runtime::kSessionFolder), 1u) << "the history is one session, not two";
  EXPECT_EQ(priority_class_of(pid), 128u);
}

TEST_F(GovernorTickTest, AJournalWhoseAttributesCannotBeReadStaysUntilItsRemovalSucceeds) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  save_policy("g1");
  const std::uint32_t pid = start_process("g1.exe", "g1");
  // Copied out of the temporary status, which ends with this line.
  const auto applied = only_game(tick());
  ASSERT_EQ(applied.process_priority_phase, "applied");
  const std::string_view folders[] = {runtime::kProcessPriorityJournalFolder, runtime::kCpuScheduleJournalFolder,
                                      runtime::kIoJournalFolder, gpu_priority::kGpuJournalFolder};
  // Each of the four kinds must have written its journal first; otherwise the check after the
  // failed removal would prove nothing.
  for (const auto folder : folders) ASSERT_EQ(files_in(folder), 1u) << folder;

  machine().exit_process(pid);
  // Each call arms one failure, and twelve are queued so that the attribute reads of all four
  // kinds fail in the tick that releases the ended process.
  for (int i = 0; i < 12; ++i) faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied);
  const auto ended = tick();
  EXPECT_TRUE(ended.running_games.empty());
  // The failures of all kinds are gathered in one text. Searching for each prefix checks that one
  // kind's failure neither hides the others nor stops them from being tried.
  const std::string shown = ended.release_error.value_or("");
  for (const char* kind : {"GPU 优先级释放失败: ", "CPU 调度释放失败: ", "I/O 优先级释放失败: ", "进程优先级释放失败: "})
    EXPECT_NE(shown.find(kind), std::string::npos) << "a removal that failed is no removal: " << shown;
  for (const auto folder : folders) EXPECT_EQ(files_in(folder), 1u) << folder;

  // Once the attributes read again, a later tick removes every journal.
  std::optional<std::string> release_error = ended.release_error;
  // Failures left over from the queue can still hit later ticks, so the loop goes on until a tick
  // reports no release error, for at most twelve ticks.
  for (int i = 0; i < 12 && release_error; ++i) release_error = tick().release_error;
  EXPECT_FALSE(release_error.has_value()) << release_error.value_or("");
  for (const auto folder : folders) EXPECT_EQ(files_in(folder), 0u) << folder;
}

TEST_F(GovernorTickTest, AnUnreadableLibraryIsReportedAndTheRestStillRuns) {
  // The text is not valid JSON, so the tick has no library to match processes against and lists no
  // running games.
  testing::write_host_file(data_file(kLibraryFileName), "[broken");
  bool background_ran = false;
  const auto status = tick([&](const BackgroundStepInputs& in) {
    // Shows that the tick goes on to its background steps after the library error and does not
    // return early.
    background_ran = true;
    return idle_background_steps()(in);
  });
  EXPECT_TRUE(status.library_error.has_value());
  EXPECT_TRUE(status.running_games.empty());
  EXPECT_TRUE(background_ran);
  EXPECT_EQ(json::to_compact(status.worker_cpu), R"({"cpu_set_ids":[],"logical_cpu_indices":[],"error":null})");
}

TEST_F(GovernorTickTest, WithoutASessionLogItsStartErrorStandsForEveryTick) {
  // Puts the state into the shape of a start whose session log could not be opened: no log, and an
  // error that says why.
  state_.session_log.reset();
  state_.session_error = "只读会话日志无法解析 x";
  EXPECT_EQ(tick().session_error, state_.session_error);
  // Asked twice because a tick must not clear the error: no later step would set it again while
  // the log is missing.
  EXPECT_EQ(tick().session_error, state_.session_error);
}

// The kinds of a tick in their fixed order, each by the call that changes its setting
// and the folder of the journal it writes just before that call.
struct TickKind {
  // Names the parameterised test and labels its failures, so it may hold just letters, digits and
  // underscores, as GoogleTest requires of such names.
  const char* kind;
  // Handed to crash_at as it stands, so it must match the name under which the simulated machine
  // knows the call.
  const char* write;
  std::string_view journals;
};
// The position in this table is the test parameter and also the expected order. A kind that is
// added or moved in the tick needs the same place here, or the comparison with the stopped index
// fails.
constexpr TickKind kTickOrder[] = {
    {"memory", "SetProcessInformation", runtime::kGameMemoryJournalFolder},
    {"gpu", "D3DKMTSetProcessSchedulingPriorityClass", gpu_priority::kGpuJournalFolder},
    {"cpu", "SetProcessDefaultCpuSets", runtime::kCpuScheduleJournalFolder},
    {"hot_thread", "SetThreadPriority", runtime::kThreadPriorityJournalFolder},
    {"io", "NtSetInformationProcess", runtime::kIoJournalFolder},
    {"process", "SetPriorityClass", runtime::kProcessPriorityJournalFolder},
};

// A tick stopped at one kind's write has the journals of that kind and of the kinds
// before it on disk, and none of the kinds after it.
class GovernorTickOrderTest : public GovernorTickTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  bool journal_written(std::string_view folder) {
    const std::string path = data_file(std::string(folder));
    // A folder may exist without any journal in it, so its presence alone proves nothing. The
    // existence check comes first because is_empty throws on a missing path.
    return testing::host_file_exists(path) && !std::filesystem::is_empty(host().host_file(path));
  }
};

TEST_P(GovernorTickOrderTest, AKindWritesOnlyAfterTheKindsBeforeIt) {
  const std::size_t stopped = GetParam();
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  // The table watches the default CPU sets call for the cpu kind, so the policy fixes the mode
  // that uses it.
  save_policy("g1", [](RuntimePolicy& p) { p.core_schedule_mode = "cpu_sets"; });
  const std::uint32_t pid = start_process("g1.exe", "g1", {{.tid = 700, .creation_filetime = 9700}});
  machine().mutate([&](platform::sim::MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == pid) p.memory_priority = 3;  // so the memory kind has something to write
  });
  // With an inline worker the answer is there within the first tick, so the hot thread gets its
  // write in the same tick as the other kinds. A held worker would leave that kind without a
  // journal.
  threads_.mode = testing::ScriptedWorkerThreads::Mode::run_inline;
  analysis_ = [](const AutoSessionKey& key) {
    probes::ThreadAnalysisReport report;
    report.pid = key.pid;
    report.creation_time = key.creation_time;
    probes::ThreadCandidate hot;
    // Both numbers match the thread given to start_process above; a candidate with another id or
    // creation time would name no thread of this process.
    hot.tid = 700;
    hot.thread_creation_time = 9700;
    hot.eligible_for_validation = true;
    report.candidates.push_back(hot);
    return std::optional<ThreadAnalysisOutcome>(report);
  };
  // The body runs in a child process that ends at the chosen call. Nothing the tick does in memory
  // comes back to this process, so the check below looks at the journal files left on disk.
  EXPECT_EXIT(
      {
        faults().crash_at(kTickOrder[stopped].write);
        (void)tick();
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  // With stopped = 2 the journals of memory, gpu and cpu must exist and those of hot_thread, io
  // and process must not. The stopped kind counts as written because its journal comes before its
  // call.
  for (std::size_t i = 0; i < std::size(kTickOrder); ++i)
    EXPECT_EQ(journal_written(kTickOrder[i].journals), i <= stopped) << kTickOrder[i].kind;
}

// The range ends before the size of the table, so each kind is the stopping point once, and the
// kind's name replaces the index in the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, GovernorTickOrderTest, ::testing::Range<std::size_t>(0, std::size(kTickOrder)),
                         [](const auto& info) { return std::string(kTickOrder[info.param].kind); });

TEST(GovernorTickSelections, PolicyWordsMapToLevelsAndClasses) {
  struct Row {
    const char* word;
    // An empty value means that the word is unknown to that setting. A word can be valid for one
    // and not for another: "normal" is memory level 5 but gives no process class here.
    std::optional<std::uint32_t> memory, process, gpu;
  };
  // Words are matched exactly. "P5", "High" and "normal " differ from known words just by case or
  // a trailing space and map to nothing. "above_normal" has a process class but no GPU class, so
  // the two mappings are not interchangeable.
  const Row rows[] = {
      {"p5", 5, {}, {}},          {"normal", 5, {}, {}}, {"p4", 4, {}, {}},        {"p3", 3, {}, {}},
      {"low", 2, {}, {}},         {"very_low", 1, {}, {}}, {"P5", {}, {}, {}},     {"off", {}, {}, {}},
      {"high", {}, 0x80, 4},      {"above_normal", {}, 0x8000, {}},                {"realtime", {}, 0x100, 5},
      {"High", {}, {}, {}},       {"normal ", {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(memory_priority_level(row.word), row.memory);
    EXPECT_EQ(process_priority_class(row.word), row.process);
    EXPECT_EQ(gpu_priority_class(row.word), row.gpu);
  }
}

TEST(GovernorTickSelections, RunningGamesSortByNameBytesStably) {
  std::vector<RuntimeSessionStatus> games(5);
  // By bytes, upper case comes before lower case, so "B" precedes "a", and "A" precedes "AB" as
  // its prefix. The two games named "A" tell whether the sort is stable.
  const char* names[] = {"B", "A", "AB", "a", "A"};
  for (std::size_t i = 0; i < games.size(); ++i) {
    games[i].name = names[i];
    // The pid records the starting position, so the two equal names must come out as 1 and then 4.
    games[i].pid = static_cast<std::uint32_t>(i);
  }
  sort_running_games(games);
  std::vector<std::pair<std::string, std::uint32_t>> order;
  for (const auto& g : games) order.emplace_back(g.name, g.pid);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"A", 1}, {"A", 4}, {"AB", 2}, {"B", 0}, {"a", 3}}));
}

TEST(GovernorTickSelections, WorkerCpuCandidatesSortByCoreThenProcessorThenId) {
  // Each key is needed once: ids 5 and 7 share core 0 and processor 2, so the id decides between
  // them; ids 3 and 9 share core 1, where processor 0 goes before 1. Core 0 comes first although
  // its processor number is the highest.
  std::vector<CpuSetInfo> sets{{.id = 9, .logical_processor_index = 1, .core_index = 1},
                               {.id = 3, .logical_processor_index = 0, .core_index = 1},
                               {.id = 7, .logical_processor_index = 2, .core_index = 0},
                               {.id = 5, .logical_processor_index = 2, .core_index = 0}};
  sort_worker_cpu_candidates(sets);
  std::vector<std::uint32_t> ids;
  for (const auto& s : sets) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 7, 3, 9}));
}

TEST(GovernorTickSelections, StaleGpuEntriesAreTheTrackedOnesNoTargetNames) {
  using K = runtime::PriorityInstanceKey;
  // The first and third entries share the game and the pid and differ in the last number, 100
  // against 101, as two processes do that had one pid after the other.
  const std::vector<K> tracked{{"g1", 10, 100}, {"g2", 20, 200}, {"g1", 10, 101}};
  EXPECT_EQ(stale_gpu_entries(tracked, {}), tracked);
  // The target gives the same two numbers in the opposite order, 100 and then 10, and covers the
  // first entry alone. The entry with 101 stays stale although game and pid agree, so a reused pid
  // does not keep an old entry alive.
  EXPECT_EQ(stale_gpu_entries(tracked, {{"g1", 100, 10, 1, 4}}), (std::vector<K>{{"g2", 20, 200}, {"g1", 10, 101}}));
}

}  // namespace
}  // namespace kova::games::governor
