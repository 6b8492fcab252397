// The shell's event loop: main-thread rule, window operations, close handling,
// exit, managed states, events to pages.
#include "platform/shell/shell_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/recording_reply.h"

namespace kova::platform::shell {
namespace {

// Runs a ShellCore either directly on the test's thread or, through start(), on a loop thread of
// its own. Tests with a loop post work, use drain() to wait for it, and read what the loop thread
// wrote only after drain() or a join.
class ShellCoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<ShellCore> make(Hooks hooks = {}) {
    AppConfig config;
    config.windows = {{.label = "main", .visible = false}, {.label = "aux", .visible = true}};
    return std::make_shared<ShellCore>(std::vector<std::string>{"kova"}, config, std::move(hooks), states_);
  }
  // Runs the loop on its own thread, which thereby becomes the main thread; returns
  // once the loop serves (or the setup failed).
  void start(std::shared_ptr<ShellCore> core, RunEventHook on_run = {}) {
    // Shared, not a local by reference: the wait below can give up while the loop thread still has
    // its write to make.
    auto ready = std::make_shared<std::atomic<bool>>(false);
    loop_ = std::thread([core, on_run, ready, this] {
      result_ = core->run([&](AppHandle& app, RunEvent e) {
        if (e == RunEvent::Ready) *ready = true;
        if (on_run) on_run(app, e);
      });
      *ready = true;
    });
    // Polls for about five seconds at the least. A failed setup never reports Ready; the store
    // after run() returns ends the wait then.
    for (int i = 0; i < 5000 && !*ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Waits until everything posted so far has run.
  void drain(ShellCore& core) {
    // Work runs in posting order, so once this last job has set the flag, everything posted before
    // it is done.
    std::atomic<bool> done = false;
    ASSERT_TRUE(core.run_on_main_thread([&] { done = true; }));
    for (int i = 0; i < 5000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done);
  }
  // Joining waits for run() to return, so a test that started a loop must first have caused its
  // end. A test that joined already leaves nothing to join here.
  void TearDown() override {
    if (loop_.joinable()) loop_.join();
  }
  StateRegistry states_;
  std::thread loop_;
  // Written by the loop thread when run() returns, so it is read only after the join.
  Result<int> result_ = 0;
};

TEST_F(ShellCoreTest, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
  auto core = make();
  start(core);
  std::vector<int> order;
  std::thread::id ran_on;
  std::thread::id loop_id;
  ASSERT_TRUE(core->run_on_main_thread([&] { loop_id = std::this_thread::get_id(); }));
  // The index is captured by value because the job may run after the loop variable has moved on.
  // Only the loop thread touches the vector until drain() returns, so it needs no lock.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(core->run_on_main_thread([&, i] { order.push_back(i); }));
  ASSERT_TRUE(core->get_window("main")->show());
  ASSERT_TRUE(core->run_on_main_thread([&] { ran_on = std::this_thread::get_id(); }));
  drain(*core);
  // The size is checked too, since an empty or shortened list would also count as sorted.
  EXPECT_EQ(order.size(), 50u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(ran_on, loop_id);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(*core->get_window("main")->is_visible());
  // The code given to exit() comes back as the value of run().
  core->exit(3);
  loop_.join();
  EXPECT_EQ(*result_, 3);
  // After the loop nothing can be handed over any more.
  EXPECT_FALSE(core->run_on_main_thread([] {}));
  EXPECT_FALSE(core->emit("x", "null"));
}

TEST_F(ShellCoreTest, OnTheMainThreadWorkRunsAtOnce) {
  auto core = make();  // constructed here: this thread is its main thread until run
  bool ran = false;
  // No loop is running, so the flag can be set only if the call itself runs the work; no drain is
  // needed.
  ASSERT_TRUE(core->run_on_main_thread([&] { ran = true; }));
  EXPECT_TRUE(ran);
  ASSERT_TRUE(core->get_window("main")->show());
  EXPECT_TRUE(core->window_state("main")->visible);
  // Labels match exactly: neither a prefix nor another case finds "main".
  EXPECT_EQ(core->get_window("mai"), nullptr);
  EXPECT_EQ(core->get_window("MAIN"), nullptr);
}

TEST_F(ShellCoreTest, CloseRequestsAPreventedCloseKeepsTheWindowTheLastCloseEndsTheApp) {
  Hooks hooks;
  // The first close of "main" is prevented, later ones are not.
  auto prevented = std::make_shared<int>(0);
  hooks.window_event_listeners.push_back([prevented](AppHandle&, Window& w, WindowEvent& e) {
    // The label is tested before the counter, so closing "aux" does not use up the one prevention.
    // The first close of "main" sees 0 and is prevented; the second sees 1 and goes through.
    if (e.kind == WindowEventKind::CloseRequested && w.label() == "main" && (*prevented)++ == 0) e.prevent_close();
  });
  auto core = make(std::move(hooks));
  std::vector<RunEvent> run_events;
  start(core, [&](AppHandle&, RunEvent e) { run_events.push_back(e); });
  core->deliver_window_event("main", WindowEventKind::CloseRequested);
  drain(*core);
  EXPECT_TRUE(core->window_state("main"));
  core->deliver_window_event("aux", WindowEventKind::CloseRequested);
  drain(*core);
  EXPECT_FALSE(core->window_state("aux"));
  EXPECT_FALSE(core->exited());
  // Without prevention the last window goes, and the application with it.
  core->deliver_window_event("main", WindowEventKind::CloseRequested);
  // A join instead of drain(): this close ends the loop, which may then refuse the job drain()
  // posts.
  loop_.join();
  EXPECT_EQ(*result_, 0);
  // The exact list also shows that neither the prevented close nor the close of "aux" raised a run
  // event.
  EXPECT_EQ(run_events, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::ExitRequested, RunEvent::Exit}));
}

TEST_F(ShellCoreTest, ASetupErrorEndsTheRun) {
  Hooks hooks;
  // The error returned here becomes the result of run(), message unchanged.
  hooks.setup = [](AppHandle&) -> Result<void> { return fail("setup broke"); };
  auto core = make(std::move(hooks));
  start(core);
  loop_.join();
  ASSERT_FALSE(result_);
  EXPECT_EQ(result_.error().message, "setup broke");
}

TEST_F(ShellCoreTest, EventsReachObserversAndPageEventsReachListeners) {
  auto core = make();
  std::vector<std::string> seen;
  // The observer is called inside emit(), on this thread, with the payload as the JSON text that
  // was passed in.
  core->observe_events([&](const std::string& e, const std::string& p) { seen.push_back(e + "=" + p); });
  ASSERT_TRUE(core->emit("resident-status", R"({"on":true})"));
  ASSERT_TRUE(core->emit("window-presentation", "1"));
  EXPECT_EQ(seen, (std::vector<std::string>{R"(resident-status={"on":true})", "window-presentation=1"}));
  std::string got;
  core->listen("window-return-ready", [&](const std::string& p) { got = p; });
  core->deliver_page_event("window-return-ready", R"({"token":7})");
  // No listener has this name, so the value from the call before must survive.
  core->deliver_page_event("other", "0");
  EXPECT_EQ(got, R"({"token":7})");
}

TEST_F(ShellCoreTest, UnhandledCommandsAreRejectedAsNotFound) {
  auto core = make();
  struct Case {
    std::string name;
    std::string answer;
  };
  // The name is whatever the page sent: the answer stays one well-formed JSON string.
  const std::string long_name(5000, 'n');
  // Answers are compared as JSON text, quotes included: a quote, backslash, tab or newline in the
  // name must come back escaped. Of the 5000-character name the first 200 remain, followed by an
  // ellipsis.
  for (const Case& c : std::vector<Case>{
           {"game_Add", R"("Command game_Add not found")"},
           {"a\"b\\c", R"("Command a\"b\\c not found")"},
           {"tab\there\n", R"("Command tab\there\n not found")"},
           {long_name, "\"Command " + long_name.substr(0, 200) + "\u2026 not found\""},
       }) {
    auto reply = std::make_shared<testing::RecordingReply>();
    core->deliver_command(testing::json_call(c.name, "{}", reply));
    EXPECT_EQ(reply->wait()->json, c.answer);
  }
}

// A type of the test's own, for the registry to look up by.
struct Marker {
  int value = 0;
};

// Before registration the lookup gives null; afterwards it gives the registered object. The name
// passed to manage() is the one the fatal message shows. EXPECT_DEATH runs the second registration
// in a child process, so the test itself survives it.
TEST(StateRegistry, OneObjectPerTypeASecondRegistrationIsFatal) {
  StateRegistry states;
  EXPECT_EQ(states.get<Marker>(), nullptr);
  states.manage(std::make_shared<Marker>(Marker{7}), "Marker");
  EXPECT_EQ(states.get<Marker>()->value, 7);
  EXPECT_DEATH(states.manage(std::make_shared<Marker>(), "Marker"), "Marker is already managed");
}

}  // namespace
}  // namespace kova::platform::shell
