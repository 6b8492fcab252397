/*
 * Sends commands through a Dispatcher bound to a ShellCore and compares the success flag and JSON
 * text that reach a RecordingReply. Most tests share a fixture whose call() hands the command to
 * invoke_handler and then waits, so sync and async commands are checked the same way. Two tests
 * build their own dispatcher instead: one watches the events told to pages, the other runs on the
 * simulated machine's pool. Tests that shut a pool down do so to let its tasks finish before
 * counting, or to see what a call answers afterwards.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/posix/task_pool.h"
#include "platform/posix/threads.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

using platform::shell::CommandCall;
using platform::shell::CommandPayload;
using testing::json_call;
using testing::RecordingReply;

struct Probe {
  std::uint8_t cores;
  std::optional<std::string> label;
  bool prelaunch;
};

// A command that reads three inputs in order, then answers what it read.
Result<json::Value> read_probe(CommandInputs& in) {
  // Each read returns its own error before the next begins, so the order of these reads decides
  // which of several bad inputs is reported.
  auto cores = in.required<std::uint8_t>("physicalCores");
  if (!cores) return std::unexpected(cores.error());
  // A missing label and a null one both arrive as an empty optional, which value_or below turns
  // into "-"; only a value of the wrong type is an error.
  auto label = in.optional<std::string>("label");
  if (!label) return std::unexpected(label.error());
  auto prelaunch = in.required<bool>("enablePrelaunch");
  if (!prelaunch) return std::unexpected(prelaunch.error());
  return json::Value::object({{"cores", *cores}, {"label", label->value_or("-")}, {"prelaunch", *prelaunch}});
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The table covers each way a handler can end: with a value, with an empty result, and with an
  // exception. The two keeps_ handlers capture the fixture, so their tasks must not outlive it.
  DispatcherTest()
      : core_(std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                           platform::shell::Hooks{}, states_)),
        pool_(threads_),
        dispatcher_({{"probe_args", CommandMode::Sync, read_probe},
                     {"probe_async", CommandMode::Async, read_probe},
                     {"throws_async", CommandMode::Async,
                      [](CommandInputs&) -> Result<json::Value> { throw std::runtime_error("kaputt"); }},
                     {"returns_nothing", CommandMode::Sync, [](CommandInputs&) -> Result<json::Value> { return {}; }},
                     {"keeps_sync", CommandMode::Sync, [this](CommandInputs& in) { return keep_a_guard(in); }},
                     {"keeps_async", CommandMode::Async, [this](CommandInputs& in) { return keep_a_guard(in); }}},
                    pool_) {}

  // A guard the command keeps until it is answered; its end notes how many answers
  // the call had by then.
  struct Guard {
    // The destructor reads watched_ through this pointer, so a test must set watched_ before it
    // calls a keeps_ command.
    DispatcherTest* test;
    ~Guard() { test->answers_at_guard_end_ = test->watched_->answer_count(); }
  };
  Result<json::Value> keep_a_guard(CommandInputs& in) {
    // Two guards end here: the temporary at the end of this statement, noting 0 answers while the
    // command still runs, and the kept copy later. The later one overwrites the count, and that is
    // the value the test reads.
    in.keep_until_answered(std::make_shared<Guard>(Guard{this}));
    return json::Value("installed");
  }

  // Every call passed in must carry a RecordingReply, because the cast is unchecked. "not taken"
  // means invoke_handler returned false and no reply is awaited; "no answer" means the call was
  // taken but the wait ended empty.
  RecordingReply::Answer call(CommandCall c) {
    auto reply = std::static_pointer_cast<RecordingReply>(c.reply);
    if (!dispatcher_.invoke_handler(*core_, c)) return {false, "not taken"};
    auto answer = reply->wait();
    return answer.value_or(RecordingReply::Answer{false, "no answer"});
  }
  RecordingReply::Answer call(std::string name, std::string body) {
    return call(json_call(std::move(name), std::move(body), std::make_shared<RecordingReply>()));
  }

  std::shared_ptr<RecordingReply> watched_;
  // -1 stands for no guard ended yet. It is atomic because an async command's guard can end on a
  // pool thread while the test reads it.
  std::atomic<int> answers_at_guard_end_{-1};
  // Members are built in this order and the constructor relies on it: core_ takes states_, pool_
  // takes threads_ and dispatcher_ takes pool_.
  platform::shell::StateRegistry states_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  platform::posix::PosixThreads threads_;
  platform::posix::ThreadTaskPool pool_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, ArgumentTexts) {
  struct Case {
    const char* body;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"physicalCores": 8, "enablePrelaunch": true})", true, R"({"cores":8,"label":"-","prelaunch":true})"},
      {R"({"physicalCores": 8, "label": null, "enablePrelaunch": false})", true,
       R"({"cores":8,"label":"-","prelaunch":false})"},
      {R"({"physicalCores": 256, "enablePrelaunch": true})", false,
       R"("invalid args `physicalCores` for command `probe_args`: invalid value: integer `256`, expected u8")"},
      {R"({"physicalCores": -1, "enablePrelaunch": true})", false,
       R"("invalid args `physicalCores` for command `probe_args`: invalid value: integer `-1`, expected u8")"},
      {R"({"physicalCores": 1.5, "enablePrelaunch": true})", false,
       R"("invalid args `physicalCores` for command `probe_args`: invalid type: floating point `1.5`, expected u8")"},
      {R"({"enablePrelaunch": true})", false, R"("command probe_args missing required key physicalCores")"},
      // The first failing input answers; later ones are not read.
      {R"({"physicalCores": 2, "label": 7})", false,
       R"("invalid args `label` for command `probe_args`: invalid type: integer `7`, expected a string")"},
      {R"({"physicalCores": 2})", false, R"("command probe_args missing required key enablePrelaunch")"},
      {"", false, R"("command probe_args missing required key physicalCores")"},
  };
  for (const auto& c : cases) {
    const auto answer = call("probe_args", c.body);
    EXPECT_EQ(answer.ok, c.ok) << c.body;
    EXPECT_EQ(answer.json, c.answer) << c.body;
  }
}

TEST_F(DispatcherTest, BytesPayloadAndUnreadableBody) {
  auto reply = std::make_shared<RecordingReply>();
  // Built by hand to carry bytes instead of JSON. The error names the first input the command
  // reads and says why it cannot be there, rather than calling the key missing.
  CommandCall raw{"probe_args", {CommandPayload::Kind::Raw, "\x01\x02"}, reply, "main", "http://127.0.0.1:1"};
  EXPECT_EQ(call(raw).json,
            R"("command probe_args expected a value for key physicalCores but the IPC call used a bytes payload")");
  // A body that cannot be parsed is also blamed on the first input read. Only the start is
  // compared, since the rest is the parser's own wording.
  EXPECT_TRUE(call("probe_args", "{nope").json.starts_with(R"("invalid args `physicalCores` for command `probe_args`: )"));
}

TEST_F(DispatcherTest, InputsOfAnySizeGetAShortClearErrorNeverACrash) {
  const std::string digits(40'000, '9');
  const std::string prefix = "\"invalid args `physicalCores` for command `probe_args`: ";
  struct Case {
    std::string body;
    std::string answer_start;
  };
  // The quoted input is cut after 200 characters: "x at line " is 10 and 190 digits follow, then
  // the ellipsis. Each expected start ends with the closing quote of the JSON string, so no parser
  // position may follow the message.
  const Case cases[] = {
      // A text that itself looks like a position, long enough to have overflowed a
      // backtracking matcher's stack.
      {R"({"physicalCores": "x at line )" + digits + R"( column 1"})",
       prefix + "invalid type: string \\\"x at line " + digits.substr(0, 190) +
           "\u2026\\\", expected u8\""},
      {R"({"physicalCores": )" + digits + "}", prefix + "number out of range\""},
      {R"({"physicalCores": ")" + std::string(1'000'000, 'a'), prefix + "EOF while parsing a string\""},
      {std::string(100'000, '['), prefix + "recursion limit exceeded\""},
  };
  for (const auto& c : cases) {
    const auto answer = call("probe_args", c.body);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.json.starts_with(c.answer_start)) << answer.json.substr(0, 400);
    // The longest expected answer, the one with the cut quotation, is just under 300 bytes, so 400
    // leaves room but still catches an input echoed whole.
    EXPECT_LT(answer.json.size(), 400u) << "an error text quotes at most the beginning of an input";
  }
}

TEST_F(DispatcherTest, NamesMatchExactlyAndOnlyTheMainPageMayCall) {
  // A different case or a trailing space makes another name, and invoke_handler then leaves the
  // call to its caller instead of answering it.
  EXPECT_EQ(call("Probe_args", "{}").json, "not taken");
  EXPECT_EQ(call("probe_args ", "{}").json, "not taken");
  EXPECT_EQ(call("returns_nothing", "{}").json, "null");

  for (auto [label, origin] : {std::pair{"settings", "http://127.0.0.1:4242"}, std::pair{"main", "https://evil.example"},
                               std::pair{"main", "http://127.0.0.1:4242.evil"}, std::pair{"main", ""}}) {
    auto reply = std::make_shared<RecordingReply>();
    CommandCall c{"returns_nothing", {CommandPayload::Kind::Json, "{}"}, reply, label, origin};
    EXPECT_EQ(call(c).json, R"("Command returns_nothing not allowed by ACL")") << label << " " << origin;
  }
}

TEST_F(DispatcherTest, AsyncCallsAnswerExactlyOnceEvenWhenTheTaskFails) {
  constexpr int kCalls = 200;
  std::vector<std::shared_ptr<RecordingReply>> replies;
  std::vector<std::thread> callers;
  std::latch go(1);
  // All replies exist before the first thread starts, so the vector no longer changes while the
  // callers read it.
  for (int i = 0; i < kCalls; ++i) replies.push_back(std::make_shared<RecordingReply>());
  for (int i = 0; i < kCalls; ++i)
    callers.emplace_back([&, i] {
      // The latch holds every caller until all are created, so the 200 calls overlap instead of
      // running one after another.
      go.wait();
      // Odd calls succeed and even ones throw, 100 of each, so both endings compete for the pool
      // at the same time.
      auto c = json_call(i % 2 ? "probe_async" : "throws_async", R"({"physicalCores": 1, "enablePrelaunch": true})",
                         replies[i]);
      dispatcher_.invoke_handler(*core_, c);
    });
  go.count_down();
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCalls; ++i) {
    auto answer = replies[i]->wait();
    ASSERT_TRUE(answer) << i;
    if (i % 2) EXPECT_TRUE(answer->ok);
    else EXPECT_EQ(answer->json, R"("命令 throws_async 执行失败：kaputt")");
  }
  // Counting waits for the pool to end its tasks; otherwise a second answer sent late would be
  // missed.
  pool_.shutdown();
  for (auto& r : replies) EXPECT_EQ(r->answer_count(), 1u);
}

// Long work is told to every page before it runs and after it ended, whichever way the
// command runs; another request of the same command, or another command, is not.
TEST(DispatcherLongWork, StartAndEndOfLongWorkReachEveryPageAndNothingElseDoes) {
  platform::shell::StateRegistry states;
  auto core = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                           platform::shell::Hooks{}, states);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> told;
  // The end of async work can be told from a pool thread after the reply has arrived, so the list
  // is guarded and each addition wakes the waiting test.
  core->observe_events([&](const std::string& event, const std::string& payload) {
    std::lock_guard lock(mutex);
    told.push_back(event + " " + payload);
    changed.notify_all();
  });
  platform::posix::PosixThreads threads;
  platform::posix::ThreadTaskPool pool(threads);
  const auto answer = [](CommandInputs&) -> Result<json::Value> { return json::Value(true); };
  const auto refuse = [](CommandInputs&) -> Result<json::Value> { return fail("busy"); };
  // The last argument names the long work. An empty word makes any scan request count and reports
  // the command's name as the work; "run" counts for calibrate only when the request is that word
  // or an object whose action is it.
  Dispatcher dispatcher({{"scan", CommandMode::Sync, answer},
                         {"calibrate", CommandMode::Async, refuse},
                         {"quick", CommandMode::Async, answer}},
                        pool, {{"scan", ""}, {"calibrate", "run"}});
  struct Case {
    const char* command;
    const char* body;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"scan", "{}",
       {R"(long-work {"command":"scan","work":"scan","phase":"started"})",
        R"(long-work {"command":"scan","work":"scan","phase":"ended","ok":true})"}},
      {"calibrate", R"({"request":"run"})",
       {R"(long-work {"command":"calibrate","work":"run","phase":"started"})",
        R"(long-work {"command":"calibrate","work":"run","phase":"ended","ok":false})"}},
      {"calibrate", R"({"request":{"action":"run"}})",
       {R"(long-work {"command":"calibrate","work":"run","phase":"started"})",
        R"(long-work {"command":"calibrate","work":"run","phase":"ended","ok":false})"}},
      {"calibrate", R"({"request":"status"})", {}},
      {"calibrate", "not json", {}},
      {"quick", "{}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    {
      std::lock_guard lock(mutex);
      told.clear();
    }
    auto reply = std::make_shared<RecordingReply>();
    auto call = json_call(c.command, c.body, reply);
    ASSERT_TRUE(dispatcher.invoke_handler(*core, call));
    ASSERT_TRUE(reply->wait().has_value());
    // The end reaches the pages through their event stream: wait for it, bounded, where one is due.
    std::unique_lock lock(mutex);
    // A case that expects no events has its condition met at once, since any size is at least 0,
    // and so costs no waiting.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return told.size() >= c.told.size(); });
    EXPECT_EQ(told, c.told);
  }
}

// A kept quit goes on when the install's guard ends: the page must have the install's
// own answer by then, never the closing host's.
TEST_F(DispatcherTest, WhatACommandKeepsUntilAnsweredEndsOnlyAfterTheAnswer) {
  // keeps_async has to come last, because its round shuts the shared pool down.
  for (const char* name : {"keeps_sync", "keeps_async"}) {
    SCOPED_TRACE(name);
    // Reset for each round, or the 1 left by keeps_sync would let keeps_async pass without its
    // guard ending.
    answers_at_guard_end_ = -1;
    watched_ = std::make_shared<RecordingReply>();
    EXPECT_EQ(call(json_call(name, "{}", watched_)).json, R"("installed")");
    // Every task has ended, the kept guard with it.
    if (std::string_view(name) == "keeps_async") pool_.shutdown();
    // 1 means the answer was already out when the guard ended; 0 would mean the guard went first.
    EXPECT_EQ(answers_at_guard_end_.load(), 1);
  }
}

TEST_F(DispatcherTest, ATaskThePoolDropsStillAnswers) {
  // With the pool shut down the handler never runs, yet the call is still taken and answered. The
  // text differs from that of a task that threw, which carries the exception's message.
  pool_.shutdown();
  const auto answer = call("probe_async", "{}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("命令 probe_async 未能完成")");
}

// The machine's own blocking pool, as the desktop application dispatches on it.
class DispatcherOnTheMachineTest : public testing::SimTest {};

TEST_F(DispatcherOnTheMachineTest, AShortCommandAnswersWhileEightLongOnesRun) {
  platform::shell::StateRegistry states;
  auto core = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                           platform::shell::Hooks{}, states);
  std::mutex mutex;
  std::condition_variable changed;
  int long_running = 0;
  bool release = false;
  // Each long command occupies its thread until release is set. It counts itself first, so the
  // test can tell a running command from a queued one.
  auto long_command = [&](CommandInputs&) -> Result<json::Value> {
    std::unique_lock lock(mutex);
    ++long_running;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return json::Value("long");
  };
  Dispatcher dispatcher({{"long_async", CommandMode::Async, long_command},
                         {"short_async", CommandMode::Async,
                          [](CommandInputs&) -> Result<json::Value> { return json::Value("short"); }}},
                        platform().pool);
  // May run twice, once in the test and once from the guard below; setting release again changes
  // nothing.
  auto let_go = [&] {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  };
  // However the test ends, the long commands end before the dispatcher they run in.
  struct ReleaseAtEnd {
    std::function<void()> let_go;
    platform::TaskPool& pool;
    // A failed ASSERT leaves the test early, so this belongs in a destructor. Releasing comes
    // before shutdown, which would otherwise wait for commands that cannot end. Being declared
    // last, the guard is destroyed before the dispatcher and the mutex.
    ~ReleaseAtEnd() {
      let_go();
      pool.shutdown();
    }
  } release_at_end{let_go, platform().pool};
  std::vector<std::shared_ptr<RecordingReply>> long_replies;
  for (int i = 0; i < 8; ++i) {
    long_replies.push_back(std::make_shared<RecordingReply>());
    auto c = json_call("long_async", "{}", long_replies.back());
    ASSERT_TRUE(dispatcher.invoke_handler(*core, c));
  }
  {
    std::unique_lock lock(mutex);
    // The short command is sent only once all eight are blocked inside their handlers, so it needs
    // a ninth thread to be answered.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return long_running == 8; }));
  }
  auto short_reply = std::make_shared<RecordingReply>();
  auto c = json_call("short_async", "{}", short_reply);
  ASSERT_TRUE(dispatcher.invoke_handler(*core, c));
  // The wait comes before let_go, so an answer here proves that the short command finished while
  // the others were still held.
  const auto answer = short_reply->wait();
  let_go();
  ASSERT_TRUE(answer) << "the short command waited for the long ones";
  EXPECT_EQ(answer->json, R"("short")");
  for (auto& r : long_replies) EXPECT_EQ(r->wait()->json, R"("long")");
}

}  // namespace
}  // namespace kova::app
