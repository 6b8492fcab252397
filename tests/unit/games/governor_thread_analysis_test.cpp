// The governor's automatic hot-thread analysis: what a worker's answer makes of a
// session's slot, the one re-analysis after a degrade, and how the tick shows it.
#include "games/governor/thread_analysis_slots.h"

#include <gtest/gtest.h>

#include "games/governor/governor_start.h"
#include "games/library/game_library.h"
#include "governor_fixture.h"

namespace kova::games::governor {
namespace {

using Mode = testing::ScriptedWorkerThreads::Mode;
using State = ThreadAnalysisSlot::State;

// The last number is the pid and the second the creation time, so a report must carry 4100 and
// 1000 to count as this session's own instance. The policy revision is part of the key as well,
// and a test below changes it to get a different session.
const AutoSessionKey kKey{"g1", 1000, 3, 4100};

// Thread ids count up from 700 in the order of the flags, and each creation time is 9000 plus the
// id. {false, true} therefore gives an ineligible 700/9700 and an eligible 701/9701, which the
// expected selection relies on.
probes::ThreadAnalysisReport report(std::uint32_t pid, std::uint64_t creation_time, std::vector<bool> eligible) {
  probes::ThreadAnalysisReport r;
  r.pid = pid;
  r.creation_time = creation_time;
  r.observed_threads = 40;
  r.stable_parallelism_estimate = 3;
  std::uint32_t tid = 700;
  for (bool e : eligible) {
    probes::ThreadCandidate c;
    c.tid = tid++;
    c.thread_creation_time = 9000 + c.tid;
    c.eligible_for_validation = e;
    r.candidates.push_back(c);
  }
  return r;
}

class GovernorThreadAnalysisTest : public testing::GovernorTest {
 protected:
  // One analysis with the worker's answer, received by the next poll.
  ThreadAnalysisSlot analysed(std::optional<ThreadAnalysisOutcome> answer) {
    // Run inline, the worker has finished before start_thread_analyses returns, so the single poll
    // below finds its answer. It also keeps the callback's reference to the parameter valid, since
    // the callback runs while this method is still on the stack.
    threads_.mode = Mode::run_inline;
    ThreadAnalysisSlots slots;
    start_thread_analyses(slots, {kKey}, workers_for([&](const AutoSessionKey&) { return answer; }));
    poll_thread_analyses(slots);
    // Returned by value, because the slots are local and end here.
    return slots.at(kKey);
  }
};

TEST_F(GovernorThreadAnalysisTest, OnlyOneEligibleThreadOfTheSameInstanceIsSelected) {
  struct Row {
    const char* name;
    ThreadAnalysisOutcome answer;
    State state;
    const char* message;
  };
  // The two instance rows change one half of the identity each, 4101 with 1000 and 4100 with 1001.
  // Both carry exactly one eligible thread, so it is the identity check and not the candidate
  // count that turns them down.
  const Row rows[] = {
      {"none eligible", report(4100, 1000, {false, false}), State::uncertain, thread_text::kNoCandidate},
      {"one eligible", report(4100, 1000, {false, true}), State::selected, ""},
      {"two eligible", report(4100, 1000, {true, true}), State::uncertain, thread_text::kSeveralCandidates},
      {"another pid", report(4101, 1000, {true}), State::uncertain, thread_text::kOtherInstance},
      {"a reused pid", report(4100, 1001, {true}), State::uncertain, thread_text::kOtherInstance},
      {"an analysis error", fail("未找到与游戏库完整路径一致的运行中游戏进程"), State::degraded,
       "未找到与游戏库完整路径一致的运行中游戏进程"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto slot = analysed(row.answer);
    EXPECT_EQ(slot.state, row.state);
    EXPECT_EQ(slot.message, row.message);
    EXPECT_EQ(slot.analyses_started, 1);
    // The outcome tests true when it holds a report and false for the error row. The two counts
    // are kept for uncertain answers too, even when the report belongs to another instance.
    if (row.answer) {
      EXPECT_EQ(slot.observed_threads, 40u);
      EXPECT_EQ(slot.stable_parallelism_estimate, 3);
    }
    // 701 is the second candidate of {false, true}, so the selection follows the eligible flag and
    // not the position in the list.
    if (row.state == State::selected)
      EXPECT_EQ(slot.selection, (ThreadSelection{"g1", 1000, 4100, 701, 9701}));
    else
      EXPECT_FALSE(slot.selection.has_value());
  }
}

TEST_F(GovernorThreadAnalysisTest, TheWorkerWaitsThenAnswersOnItsNamedThread) {
  // The thread mode is left as the fixture sets it: the worker's body is put in threads_.held and
  // does not run until the test calls it. That makes the state before the answer visible.
  ThreadAnalysisSlots slots;
  std::uint64_t ran_at = 0;
  const std::uint64_t started_at = clock_.monotonic_ns();
  start_thread_analyses(slots, {kKey}, workers_for([&](const AutoSessionKey& key) {
                          // Read inside the analysis callback, so the difference to started_at is
                          // the time the worker let pass before it began its analysis.
                          ran_at = clock_.monotonic_ns();
                          return std::optional<ThreadAnalysisOutcome>(report(key.pid, key.creation_time, {true}));
                        }));
  EXPECT_EQ(threads_.names, (std::vector<std::string>{"brumel-thread-analysis-4100"}));
  poll_thread_analyses(slots);
  EXPECT_EQ(slots.at(kKey).state, State::analysing) << "nothing arrived yet";
  threads_.held.at(0)();
  EXPECT_EQ(ran_at - started_at, 5'000'000'000u) << "5 s before the analysis";
  // The worker's end does not change the slot by itself; the poll takes the answer over and moves
  // the state from analysing to selected.
  poll_thread_analyses(slots);
  EXPECT_EQ(slots.at(kKey).state, State::selected);
}

TEST_F(GovernorThreadAnalysisTest, ASilentWorkerDegradesAndGetsTheOneReanalysis) {
  ThreadAnalysisSlots slots;
  threads_.mode = Mode::run_inline;
  // An empty optional stands for a worker that ended without any answer. It differs from
  // fail(...), which is an answer and brings its own message into the slot.
  const auto silent = workers_for([](const AutoSessionKey&) { return std::optional<ThreadAnalysisOutcome>(); });
  start_thread_analyses(slots, {kKey}, silent);
  poll_thread_analyses(slots);
  EXPECT_EQ(slots.at(kKey).state, State::degraded);
  EXPECT_EQ(slots.at(kKey).message, thread_text::kWorkerEnded);

  // True means that a second worker was started. The slot then counts 2 analyses and has dropped
  // the observations of the first.
  EXPECT_TRUE(start_thread_reanalysis(slots, kKey, silent));
  EXPECT_EQ(slots.at(kKey).analyses_started, 2);
  EXPECT_FALSE(slots.at(kKey).observed_threads.has_value());
  poll_thread_analyses(slots);
  EXPECT_EQ(slots.at(kKey).state, State::degraded);
  // With two analyses counted the request is refused, and the two thread names below confirm that
  // no third worker was started.
  EXPECT_FALSE(start_thread_reanalysis(slots, kKey, silent)) << "a second degrade stays";
  EXPECT_EQ(threads_.names.size(), 2u);
}

TEST_F(GovernorThreadAnalysisTest, AWorkerThatCannotStartDegradesAndItsReanalysisIsTriedUntilOneStarts) {
  ThreadAnalysisSlots slots;
  threads_.mode = Mode::refuse;
  start_thread_analyses(slots, {kKey}, workers_for(analysis_));
  EXPECT_EQ(slots.at(kKey).state, State::degraded);
  // Compared by its beginning, as the message may go on with the reason for the failed start.
  EXPECT_TRUE(slots.at(kKey).message.starts_with(thread_text::kSpawnFailed)) << slots.at(kKey).message;
  EXPECT_EQ(slots.at(kKey).analyses_started, 1);
  // The first analysis counted although its thread did not start, but a re-analysis that cannot
  // start does not: the count stays at 1. Counting it would use up the one re-analysis without any
  // worker having run, and the request after the refusal could not succeed.
  EXPECT_FALSE(start_thread_reanalysis(slots, kKey, workers_for(analysis_)));
  EXPECT_EQ(slots.at(kKey).analyses_started, 1);
  threads_.mode = Mode::hold;
  EXPECT_TRUE(start_thread_reanalysis(slots, kKey, workers_for(analysis_)));
  EXPECT_EQ(slots.at(kKey).state, State::analysing);
}

TEST_F(GovernorThreadAnalysisTest, ANewSessionKeyStartsAfreshAndADroppedSlotLosesItsAnswer) {
  ThreadAnalysisSlots slots;
  start_thread_analyses(slots, {kKey}, workers_for(analysis_));
  AutoSessionKey saved = kKey;
  // A different revision alone makes a different key, so pruning with it as the one key to keep
  // removes the slot of revision 3.
  saved.policy_revision = 4;
  prune_thread_analysis_slots(slots, {saved});
  EXPECT_TRUE(slots.empty());
  start_thread_analyses(slots, {saved}, workers_for(analysis_));
  EXPECT_EQ(slots.at(saved).analyses_started, 1);
  // The worker of revision 3 is still held when its slot is gone. Running it now must work without
  // that slot, so a worker cannot rely on its session still being there.
  threads_.held.at(0)();  // the old worker ends with nobody to tell
  EXPECT_EQ(threads_.names.size(), 2u);
}

class GovernorTickAnalysisTest : public testing::GovernorTest {
 protected:
  void SetUp() override {
    GovernorTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
    save_policy("g1");
    // Thread 700 with creation time 9700 is exactly the first candidate that report() builds, so a
    // report with {true} names a thread this process really has.
    pid_ = start_process("g1.exe", "g1", {{.tid = 700, .creation_filetime = 9700}});
    state_ = init_readonly_game_session(governor_recoveries(context()), context().state.runtime_write_lock,
                                        [](std::string_view) {});
  }
  resident::RuntimeSessionStatus tick() {
    auto services = tick_services();
    auto status = governor_shadow_tick(state_, services);
    // Both tests run one game. at(0) throws on an empty list, so a tick that lost the game fails
    // right here.
    EXPECT_EQ(status.running_games.size(), 1u);
    return status.running_games.at(0);
  }
  GovernorState state_;
  std::uint32_t pid_ = 0;
};

TEST_F(GovernorTickAnalysisTest, AFailedFirstAnalysisShowsTheReanalysisInTheSameTickAndThenStaysDegraded) {
  // Each worker answers at once, but its answer waits for the next poll. The first tick takes the
  // first failure and starts the re-analysis; the second tick takes that one's failure and has no
  // further attempt left.
  threads_.mode = Mode::run_inline;
  analysis_ = [](const AutoSessionKey&) { return std::optional<ThreadAnalysisOutcome>(fail("分析失败")); };
  const auto first = tick();
  EXPECT_EQ(first.thread_priority_phase, "auto_analyzing");
  EXPECT_EQ(first.thread_priority_error, thread_text::kReanalysing);
  EXPECT_FALSE(first.thread_priority_tid.has_value());
  const auto second = tick();
  EXPECT_EQ(second.thread_priority_phase, "degraded");
  EXPECT_EQ(second.thread_priority_error, "分析失败");
  EXPECT_EQ(threads_.names.size(), 2u);
}

TEST_F(GovernorTickAnalysisTest, ASelectedThreadIsRaisedAndOneThatDegradesIsAnalysedOnceMore) {
  analysis_ = [](const AutoSessionKey& key) {
    return std::optional<ThreadAnalysisOutcome>(report(key.pid, key.creation_time, {true}));
  };
  EXPECT_EQ(tick().thread_priority_phase, "auto_analyzing");
  // Releases the held worker between two ticks, so the next tick finds the answer, selects thread
  // 700 and raises it.
  threads_.held.at(0)();
  const auto raised = tick();
  EXPECT_EQ(raised.thread_priority_phase, "applied") << raised.thread_priority_error.value_or("");
  EXPECT_EQ(raised.thread_priority_tid, 700u);
  EXPECT_EQ(raised.thread_observed_threads, 40u);
  EXPECT_EQ(raised.thread_stable_parallelism_estimate, 3);

  // The analysis names a thread the process no longer has: the kind degrades it.
  analysis_ = [](const AutoSessionKey& key) {
    // Eligible is now 701, which the process does not have, so the re-analysis ends in a selection
    // that cannot be applied.
    auto r = report(key.pid, key.creation_time, {false, true});
    return std::optional<ThreadAnalysisOutcome>(r);
  };
  // Takes thread 700 away while it is raised, so the tick below finds the selected thread gone and
  // spends the one re-analysis on it.
  machine().mutate([&](platform::sim::MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == pid_) p.threads.clear();
  });
  clock_.advance(std::chrono::seconds(31));
  const auto degraded = tick();
  EXPECT_EQ(degraded.thread_priority_phase, "auto_analyzing");
  EXPECT_EQ(degraded.thread_priority_error, thread_text::kReanalysing);
  EXPECT_FALSE(degraded.thread_priority_tid.has_value());
  ASSERT_EQ(threads_.held.size(), 2u);
  // Index 0 is the first analysis, which has already run; index 1 is the re-analysis.
  threads_.held.at(1)();
  clock_.advance(std::chrono::seconds(31));
  const auto again = tick();
  EXPECT_EQ(again.thread_priority_phase, "degraded") << "a second degrade stays";
  EXPECT_EQ(tick().thread_priority_phase, "degraded");
  EXPECT_EQ(threads_.names.size(), 2u);
}

}  // namespace
}  // namespace kova::games::governor
