/*
 * Drives the WebView2 memory target logic against a simulated web view and a clock the test moves
 * by hand. A request compares the wanted visibility with what was last confirmed and, if needed,
 * posts one UI job that sets the memory level and the control's visibility and reads both back.
 * The two settings succeed or fail as separate tracks, kept under memory_mutex. Once Low is
 * confirmed for a hidden window, further requests may start a one-off garbage collection, whose
 * state sits under reclaim_mutex. Time counts only when clock_ is advanced, and a test sends
 * another request to have it noticed.
 */
#include "app/window_memory.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/shell/shell_core.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

using namespace std::chrono_literals;
using platform::MemoryUsageTargetLevel;
using platform::shell::ShellCore;
using platform::sim::MemoryInterface;
using platform::sim::SimWebViewState;

class WindowMemoryTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    memory_ = std::make_shared<WindowMemoryState>(clock_, host().web_views());
    states_ = std::make_unique<platform::shell::StateRegistry>();
    states_->manage(memory_, "WindowMemoryState");
    // DevTools answers arrive when the test says so.
    edit_web_view(
        [](SimWebViewState& v) { v.devtools_answer = platform::sim::DevToolsAnswer::Held; });
    platform::shell::AppConfig config;
    config.windows.push_back({.label = "main", .visible = true});
    // Built on the test thread: the test is the main thread, so UI jobs run at once.
    core_ = std::make_shared<ShellCore>(std::vector<std::string>{"kova"}, config,
                                        platform::shell::Hooks{}, *states_);
  }
  // Hiding or showing the window does not touch the web view by itself, so tests follow a change
  // with this call.
  void request() { request_webview_memory_target(*core_); }
  // A request from another thread: its UI job waits in the event loop's queue.
  void request_from_worker() {
    std::thread worker([this] { request(); });
    // The join waits for the request alone, not for its job, so the job is surely queued and still
    // not run when this returns.
    worker.join();
  }
  void hide() { (void)core_->get_window("main")->hide(); }
  void show() { (void)core_->get_window("main")->show(); }
  SimWebViewState web_view() { return host().web_views().state("main"); }
  void edit_web_view(const std::function<void(SimWebViewState&)>& edit) {
    host().web_views().change("main", edit);
  }
  std::string describe() { return describe_webview_memory_target(*memory_); }
  // Copies the text under reclaim_mutex. Tests call it before they take that mutex themselves.
  std::string reclaim_status() {
    std::lock_guard lock(memory_->reclaim_mutex);
    return memory_->reclaim.status;
  }
  // Shown, both settings confirmed Normal; then hidden with Low confirmed.
  void hide_confirmed() {
    request();
    hide();
    request();
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(low_target_confirmed_hidden(*memory_));
  }

  std::unique_ptr<platform::shell::StateRegistry> states_;
  std::shared_ptr<WindowMemoryState> memory_;
  std::shared_ptr<ShellCore> core_;
};

TEST_F(WindowMemoryTest, FreshStateDescribesNothingConfirmed) {
  // The three parts are the memory level, the control's visibility and the reclaim, each with its
  // own wording for "nothing yet".
  EXPECT_EQ(describe(),
            "最近切换回读（缓存，非此刻重新读取）：WebView2 "
            "内存目标尚未确认；控件可见状态尚未确认；界面对象主动清理尚未执行");
}

TEST_F(WindowMemoryTest, HidingConfirmsLowAndAHiddenControllerShowingRestoresNormal) {
  request();
  EXPECT_EQ(web_view().put_is_visible_calls, 0);  // already visible: no put
  hide();
  request();
  EXPECT_EQ(web_view().level, MemoryUsageTargetLevel::Low);
  EXPECT_FALSE(web_view().visible);
  EXPECT_TRUE(low_target_confirmed_hidden(*memory_));
  // The text also keeps the visibility read before the change, here true, next to the false read
  // back after it.
  EXPECT_EQ(describe(),
            "最近切换回读（缓存，非此刻重新读取）：WebView2 Low "
            "内存目标已回读；隐藏/最小化即请求，实际回收异步完成，"
            "不暂停脚本；控件 IsVisible=false 已回读（同步前 true）；界面对象主动清理尚未执行");
  show();
  request();
  EXPECT_EQ(web_view().level, MemoryUsageTargetLevel::Normal);
  EXPECT_TRUE(web_view().visible);
  EXPECT_FALSE(low_target_confirmed_hidden(*memory_));
}

TEST_F(WindowMemoryTest, MinimisedCountsAsHiddenABackgroundWindowAsShown) {
  struct Case {
    bool minimized;
    bool focused;
    MemoryUsageTargetLevel level;
  };
  // The minimised row comes first, so the second row has to bring the level back to Normal for a
  // window without focus. The third row changes only the focus and the level stays Normal.
  for (const Case c : {Case{true, false, MemoryUsageTargetLevel::Low},
                       Case{false, false, MemoryUsageTargetLevel::Normal},
                       Case{false, true, MemoryUsageTargetLevel::Normal}}) {
    (void)core_->window_operation("main", [&](platform::shell::WindowState& w) {
      w.minimized = c.minimized;
      w.focused = c.focused;
    });
    clock_.advance(1s);
    request();
    EXPECT_EQ(web_view().level, c.level) << c.minimized << c.focused;
  }
}

TEST_F(WindowMemoryTest, ReadBackMismatchRetriesThreeTimesASecondApartThenWaitsForAChange) {
  request();
  // From here each read gives Normal whatever was put, so a put of Low can never be confirmed.
  edit_web_view([](SimWebViewState& v) { v.level_read_back = MemoryUsageTargetLevel::Normal; });
  hide();
  request();
  EXPECT_NE(describe().find("WebView2 内存目标未确认（不停止功能）：目标回读不一致"),
            std::string::npos)
      << describe();
  request();                                 // less than a second later: no attempt
  EXPECT_EQ(web_view().put_level_calls, 2);  // Normal at the start, Low once
  // Five chances, two puts: the passes at 1 s and 2 s use up the budget of three, and the other
  // three passes do nothing.
  for (int i = 0; i < 5; ++i) {
    clock_.advance(1s);
    request();
  }
  EXPECT_EQ(web_view().put_level_calls, 4);  // three attempts for the hidden window
  EXPECT_FALSE(low_target_confirmed_hidden(*memory_));
  // Without the forced value, the Normal confirmed below is the one really put.
  edit_web_view([](SimWebViewState& v) { v.level_read_back.reset(); });
  show();
  request();  // a new wanted visibility starts a fresh budget
  EXPECT_EQ(web_view().put_level_calls, 5);
  EXPECT_NE(describe().find("WebView2 Normal 内存目标已回读"), std::string::npos);
}

TEST_F(WindowMemoryTest, RuntimeWithoutTheMemoryInterfaceFailsOnlyThatTrack) {
  for (auto kind : {MemoryInterface::NullPointer, MemoryInterface::Missing}) {
    edit_web_view([&](SimWebViewState& v) { v.memory_interface = kind; });
    // The state carries over between the two kinds. After 10 s the one-second spacing no longer
    // holds anything back, and showing then hiding gives the second kind fresh attempts.
    clock_.advance(10s);
    show();
    request();
    hide();
    request();
    const std::string text = describe();
    EXPECT_NE(text.find("WebView2 内存目标未确认（不停止功能）：接口不可用："), std::string::npos)
        << text;
    if (kind == MemoryInterface::NullPointer) {
      EXPECT_NE(text.find("0x80004003"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("控件 IsVisible=false 已回读"), std::string::npos) << text;
    // Long past the one second of hiding a reclaim needs, so only the missing Low confirmation can
    // explain the empty call list.
    clock_.advance(5s);
    request();
    EXPECT_TRUE(host().web_views().devtools_calls().empty());  // Low never confirmed: no reclaim
  }
}

TEST_F(WindowMemoryTest, StaleJobOnlyClearsInFlightAndTheFollowUpDispatchesWhatIsMissing) {
  request();
  hide();
  request_from_worker();  // a Low job waits in the queue
  show();
  // One job serves both tracks. It checks the window again when it runs, finds it shown and leaves
  // the web view alone.
  EXPECT_EQ(core_->run_pending(), 1u);
  EXPECT_EQ(web_view().put_level_calls, 1);  // only the first Normal: the stale job made no call
  EXPECT_EQ(web_view().put_is_visible_calls, 0);
  std::lock_guard lock(memory_->memory_mutex);
  EXPECT_FALSE(memory_->memory.in_flight);
  // Still true from the first request, so the window shown again needs no further put.
  EXPECT_EQ(memory_->memory.confirmed, true);
}

TEST_F(WindowMemoryTest, ShellRefusingTheJobFailsBothTracksWithItsText) {
  // The exit is asked for before run(), so the loop ends by itself and the join returns. After
  // that the shell takes no more UI jobs.
  core_->exit(0);
  std::thread loop([this] { (void)core_->run(nullptr); });
  loop.join();
  request();
  const std::string shell_text =
      platform::os_error_text(platform::sys_error(platform::win32::kInvalidHandle));
  EXPECT_NE(describe().find("WebView2 内存目标未确认（不停止功能）：" + shell_text),
            std::string::npos)
      << describe();
  EXPECT_NE(describe().find("控件可见状态未确认：" + shell_text), std::string::npos) << describe();
}

TEST_F(WindowMemoryTest, AcceptedJobThatNeverRunsTimesOutAsAFailedAttempt) {
  request_from_worker();
  // The limit for an unanswered job is 5 s: at 4 s the request still waits for the first job and
  // adds none, at 5 s it counts a failed attempt and posts another. That is why two jobs, not
  // three, run below.
  clock_.advance(4s);
  request_from_worker();
  EXPECT_NE(describe().find("WebView2 内存目标切换中，尚未确认"), std::string::npos);
  clock_.advance(1s);
  request_from_worker();  // the first job is given up on and a second dispatched
  {
    // The block frees the lock before run_pending(), whose jobs change this same state on this
    // thread.
    std::lock_guard lock(memory_->memory_mutex);
    EXPECT_EQ(memory_->memory.attempts, 2);
    EXPECT_TRUE(memory_->memory.in_flight);
  }
  EXPECT_EQ(core_->run_pending(), 2u);  // the late first job settles nothing over the second
  std::lock_guard lock(memory_->memory_mutex);
  EXPECT_EQ(memory_->memory.confirmed, true);
  EXPECT_FALSE(memory_->memory.message.has_value());
}

// --- reclaim ---------------------------------------------------------------------

TEST_F(WindowMemoryTest, ReclaimWaitsASecondOfHidingThenAsksOnceAndReportsTheAnswer) {
  hide_confirmed();
  EXPECT_TRUE(host().web_views().devtools_calls().empty());
  clock_.advance(1s);
  request();
  ASSERT_EQ(host().web_views().devtools_calls().size(), 1u);
  EXPECT_EQ(host().web_views().devtools_calls()[0].method, "HeapProfiler.collectGarbage");
  EXPECT_EQ(host().web_views().devtools_calls()[0].params_json, "{}");
  EXPECT_EQ(reclaim_status(), "界面对象清理已排队；只回收无引用 JS 对象，不强制缩减工作集");
  // The time between the call and its answer is what the status reports, hence 350 ms.
  clock_.advance(350ms);
  ASSERT_TRUE(host().web_views().complete_held_call(0));
  EXPECT_EQ(reclaim_status(), "界面无引用对象清理完成（350 ms）；不代表浏览器/GPU 驻留页已回收");
  clock_.advance(5s);
  request();  // once per hidden period
  EXPECT_EQ(host().web_views().devtools_calls().size(), 1u);

  // Shown and hidden again within 60 s of the request: nothing new.
  show();
  request();
  hide();
  request();
  // Ten seconds of hiding is more than the one second needed, so only the 60 s gap stops a second
  // call.
  clock_.advance(10s);
  request();
  EXPECT_EQ(host().web_views().devtools_calls().size(), 1u);
  // Since the first call 0.35 + 5 + 10 = 15.35 s have passed, shown as 15. The 45 s added below
  // make 60.35, just over the gap.
  EXPECT_NE(
      describe().find(
          "完成（350 ms）；不代表浏览器/GPU 驻留页已回收；上次请求距今 15 秒（至少间隔 60 秒）"),
      std::string::npos)
      << describe();
  clock_.advance(45s);
  request();
  EXPECT_EQ(host().web_views().devtools_calls().size(), 2u);
}

TEST_F(WindowMemoryTest, ReclaimWithoutAnAnswerInTwoSecondsIsSwitchedOffForTheRun) {
  hide_confirmed();
  clock_.advance(1s);
  request();
  clock_.advance(2s);
  request();
  EXPECT_EQ(reclaim_status(), "界面对象清理回调超时，本次运行停用主动清理；保留 Low");
  // The argument is the result handed to the callback; 0 means success, and even that does not
  // undo the timeout.
  ASSERT_TRUE(host().web_views().complete_held_call(0));  // a late answer changes nothing
  EXPECT_EQ(reclaim_status(), "界面对象清理回调超时，本次运行停用主动清理；保留 Low");
  show();
  request();
  // 70 s clears the 60 s gap and the 2 s below clear the hiding delay, so the switch-off alone
  // keeps the count at one.
  clock_.advance(70s);
  hide();
  request();
  clock_.advance(2s);
  request();
  EXPECT_EQ(host().web_views().devtools_calls().size(), 1u);
  EXPECT_TRUE(low_target_confirmed_hidden(*memory_));  // Low keeps working
}

TEST_F(WindowMemoryTest, ReclaimFailuresDisableItWithTheirText) {
  struct Case {
    const char* fault;
    bool complete_with_failure;
  };
  // The three ways to fail: the call is refused, the visibility check before it fails, or the call
  // is accepted and its answer is a failure.
  for (const Case c : {Case{"CallDevToolsProtocolMethod", false}, Case{"get_IsVisible", false},
                       Case{nullptr, true}}) {
    // A disabled reclaim lasts for the whole run, so without a new state the later cases would
    // never reach their own failure.
    TearDown();  // a fresh machine for the next case
    SetUp();
    hide_confirmed();
    // Armed only after Low is confirmed; any earlier, the get_IsVisible fault would hit the
    // read-back of the visibility track instead.
    if (c.fault) faults().fail_next(c.fault, platform::hresult::kAbort);
    clock_.advance(1s);
    request();
    if (c.complete_with_failure) {
      ASSERT_TRUE(host().web_views().complete_held_call(platform::hresult::kAbort));
    }
    EXPECT_EQ(reclaim_status(), "界面对象清理失败，本次运行停用主动清理；保留 Low：0x80004004")
        << (c.fault ? c.fault : "");
    std::lock_guard lock(memory_->reclaim_mutex);
    EXPECT_TRUE(memory_->reclaim.disabled);
  }
}

TEST_F(WindowMemoryTest, ShowingBeforeTheUiStepSkipsTheReclaimWithoutDisablingIt) {
  hide_confirmed();
  clock_.advance(1s);
  // Both settings are already confirmed, so the queued job is the reclaim's.
  request_from_worker();
  show();
  core_->run_pending();
  EXPECT_EQ(reclaim_status(), "界面对象清理派发前窗口状态已变化或不可读，跳过本次");
  EXPECT_TRUE(host().web_views().devtools_calls().empty());
  std::lock_guard lock(memory_->reclaim_mutex);
  // A window that changed in time is a skip, not a failure, so a later hidden period may still
  // reclaim.
  EXPECT_FALSE(memory_->reclaim.disabled);
}

}  // namespace
}  // namespace kova::app
