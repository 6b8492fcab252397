// The launch against real host processes on the machine: the start's command line,
// the session handed over first, the ready handshake and its failures, the moves and
// switches of a running host, the refusals that start nothing, and the host lock that
// lets the channel's reader in between the handshake's looks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "unit/update/live_player_fixture.h"
#include "update/live_player_launch.h"
#include "update/live_player_stop.h"

namespace kova::update {
namespace {

using namespace std::chrono_literals;

// The exact line a host receives for the default session_ below. The comparison is textual, so the
// keys stand in the order they are written, and both values have to match session_.
constexpr const char* kAuthorize =
    R"({"accessToken":"token-1","command":"authorize","endpoint":"https://account.kova.example/"})";

class LivePlayerLaunchTest : public testing::LivePlayerTest {
 protected:
  void SetUp() override {
    LivePlayerTest::SetUp();
    // Long enough for a sanitized host on a loaded machine; a host that never gets
    // ready shortens it (each look at the host may lend it real time).
    state_.limits.handshake = 10s;
  }

  // The callbacks read gate_, session_ and window_ when they are called, so a test sets up a
  // refusal by assigning the member before run. `emit` may be called from the reader's thread,
  // which is why the events go through the locked EventLog.
  LivePlayerLaunchContext context() {
    return LivePlayerLaunchContext{
        .platform = platform(),
        .check_exit_gate = [this] { return gate_; },
        .session = [this] { return session_; },
        .main_window_handle = [this] { return window_; },
        .open_url = [](const std::string&) -> Result<void> { return {}; },
        .emit = [this](const json::Value& payload) { events_.add(payload); },
        .runtime_action = {},
    };
  }

  // Requests go through the decoder as text, so the accepted shape is tested along with the
  // action. The text has to be valid JSON, since the parse result is dereferenced unchecked. The
  // shared pointer is passed, and not state_, because the reader thread keeps its own share.
  Result<void> run(const std::string& request) {
    auto decoded = json::decode<PlayerRequest>(*json::parse(request));
    EXPECT_TRUE(decoded) << request;
    if (!decoded) return fail("undecodable");
    return run_live_player_channel(context(), shared_state_, *decoded);
  }
  Result<void> start(bool embedded = true, const std::string& bounds = R"({"x":1,"y":2,"width":800,"height":600})") {
    return run(std::string(R"({"action":"start","embedded":)") + (embedded ? "true" : "false") +
               R"(,"bounds":)" + bounds + "}");
  }
  bool running() {
    LockedHost host(state_);
    // A look that fails counts as not running.
    return reap_live_player_host(host).value_or(false);
  }
  // The marker lets one table column hold successes and failures alike.
  static std::string message(const Result<void>& r) { return r ? "<success>" : r.error().message; }

  Result<void> gate_;
  Result<LivePlayerSession> session_ = LivePlayerSession{"https://account.kova.example/", "token-1"};
  // A negative handle shows that the value reaches the command line as a signed decimal.
  Result<std::int64_t> window_ = std::int64_t{-4242};
  testing::EventLog events_;
};

TEST_F(LivePlayerLaunchTest, AStartPassesItsCommandLineAndTheSessionFirstAndWaitsForReady) {
  // The delay makes the wait visible: a start that returned at once would find the ready flag
  // still false.
  place_component(R"({"ready_ms":50})");
  const auto started = start(false);
  ASSERT_TRUE(started) << message(started);
  EXPECT_TRUE(state_.ready);
  const json::Value log = host_log();
  ASSERT_EQ(log.size(), 1u);
  const std::string own_pid = std::to_string(platform().processes.current_process_id());
  // The bounds are passed as x, y, width, height, and "--standalone" comes from embedded being
  // false. The token does not appear among the arguments; it arrives as the first line of the
  // input, checked next.
  EXPECT_EQ(json::write_compact(*log.at(0)->find("args")),
            R"(["--host-channel","--host-pid=)" + own_pid +
                R"(","--parent-hwnd=-4242","--bounds=1,2,800,600","--standalone","--account-authorization-stdin"])");
  EXPECT_EQ(received_by_newest(1), std::vector<std::string>{kAuthorize});
  EXPECT_EQ(events_.until(R"({"type":"state","ready":true,"embedded":false})").front(),
            R"({"type":"state","ready":true,"embedded":false})");
}

TEST_F(LivePlayerLaunchTest, AStartOnAReadyHostShowsItAgainWithoutWaiting) {
  place_component();
  ASSERT_TRUE(start());
  // 32768 is the largest size accepted; the refusal cases below show 32769 turned down.
  ASSERT_TRUE(start(false, R"({"x":0,"y":0,"width":32768,"height":32768})"));
  EXPECT_EQ(host_log().size(), 1u) << "no second host";
  // The first line belongs to the first start. The second start sends the session again, then the
  // bounds with the host made visible, then the mode.
  EXPECT_EQ(received_by_newest(4),
            (std::vector<std::string>{
                kAuthorize, kAuthorize,
                R"({"bounds":{"height":32768,"width":32768,"x":0,"y":0},"command":"bounds","visible":true})",
                R"({"command":"mode","embedded":false})"}));
  ASSERT_TRUE(run(R"({"action":"sync","bounds":{"x":10,"y":20,"width":800,"height":600},"visible":false,"selection_revision":3})"));
  ASSERT_TRUE(run(R"({"action":"mode","embedded":true})"));
  const auto lines = received_by_newest(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4],
            R"({"bounds":{"height":600,"width":800,"x":10,"y":20},"command":"bounds","selectionRevision":3,"visible":false})");
  EXPECT_EQ(lines[5], R"({"command":"mode","embedded":true})");
}

// A first start whose handshake does not complete, then a second start.
struct HandshakeCase {
  const char* name;
  const char* behaviour;
  const char* first;   // the first start's failure
  const char* second;  // the second start's failure; nullptr: the host is gone
};

// 3221225477 is 0xc0000005, and the message shows it in hexadecimal, while a small code such as 0
// stays decimal. A host that is still alive gives the second start a different failure, which
// quotes its error if it reported one.
const HandshakeCase kHandshakeCases[] = {
    {"NeverReady", R"({"never_ready":true})", "组件启动超时，请检查 WebView2 和组件诊断；可关闭组件后重试。",
     "组件正在启动，尚未完成就绪握手"},
    {"ReportsAnError", R"({"error":"WebView2 初始化失败"})", "组件启动失败：WebView2 初始化失败",
     "组件尚未就绪：WebView2 初始化失败"},
    {"LeavesWithZero", R"({"exit_code":0})", "组件启动后退出（exit code: 0），请检查组件诊断和 WebView2。", nullptr},
    {"LeavesWithAHighCode", R"({"exit_code":3221225477})",
     "组件启动后退出（exit code: 0xc0000005），请检查组件诊断和 WebView2。", nullptr},
};

class LivePlayerHandshake : public LivePlayerLaunchTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(LivePlayerHandshake, AFailedHandshakeLeavesARunningHostRegistered) {
  const HandshakeCase& c = GetParam();
  const bool never_ready = std::string(c.name) == "NeverReady";
  // This case runs until the limit, so the limit is shortened; the others end as soon as the host
  // reports its error or leaves.
  if (never_ready) state_.limits.handshake = 400ms;
  place_component(c.behaviour);
  const auto before = clock_.monotonic_ns();
  EXPECT_EQ(message(start()), c.first);
  // A host that has left is not registered any more, so there is no second failure to compare.
  if (!c.second) {
    EXPECT_FALSE(running());
    return;
  }
  EXPECT_TRUE(running()) << "the host is never killed";
  if (never_ready) {
    // 400 ms is 400,000,000 ns on the test's clock: the start must not give up before its limit.
    EXPECT_GE(clock_.monotonic_ns() - before, 400'000'000u);
  }
  EXPECT_EQ(message(start()), c.second);
  // The second start has to fail on the registered host and not put another beside it.
  EXPECT_EQ(host_log().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LivePlayerHandshake, ::testing::ValuesIn(kHandshakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals that start no host.
struct RefusalCase {
  const char* name;
  const char* request;
  const char* message;
};

const char* const kStartAt = R"({"action":"start","embedded":true,"bounds":)";

class LivePlayerRefusals : public LivePlayerLaunchTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LivePlayerRefusals, NothingStarts) {
  // The machine starts out fit for a launch, and the case's name then selects the one thing that
  // is taken away. Renaming a case means changing its line below as well, or its set-up silently
  // drops out. The cases with bad bounds need no set-up, as the request alone is refused.
  place_component();
  const std::string name = GetParam().name;
  if (name == "SignedOut") session_ = fail("请先登录账号后使用此功能。");
  if (name == "NoMainWindow") window_ = fail("主窗口不可用");
  if (name == "GateBusy") gate_ = fail("正在安装更新，请稍候");
  if (name == "Stopping") state_.stopping = true;
  if (name == "FileMissing") kova::testing::remove_tree(kova::testing::host_file_under(root_, platform::paths::join(folder_, "coreclr.dll")));
  if (name == "NoRuntime") control(R"({"op":"webview2","runtime":null})");
  EXPECT_EQ(message(run(GetParam().request)), GetParam().message);
  // An empty log shows that the refusal came before any process was started, and not after one had
  // been started and stopped.
  EXPECT_EQ(host_log().size(), 0u);
}

// Width and height have to lie within 1 to 32768, and x must not be negative; sync obeys the same
// limits as start. A busy gate refuses even a close. Stopping refuses a sync that would otherwise
// succeed without a host, whereas a mode change without a host is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, LivePlayerRefusals,
    ::testing::Values(
        RefusalCase{"WidthZero", R"({"action":"start","embedded":true,"bounds":{"x":0,"y":0,"width":0,"height":1}})",
                    "组件布局尺寸无效"},
        RefusalCase{"HeightOver", R"({"action":"start","embedded":true,"bounds":{"x":0,"y":0,"width":1,"height":32769}})",
                    "组件布局尺寸无效"},
        RefusalCase{"NegativeX", R"({"action":"start","embedded":true,"bounds":{"x":-1,"y":0,"width":1,"height":1}})",
                    "组件布局尺寸无效"},
        RefusalCase{"SyncWidthOver",
                    R"({"action":"sync","bounds":{"x":0,"y":0,"width":32769,"height":1},"visible":true,"selection_revision":0})",
                    "组件布局尺寸无效"},
        RefusalCase{"SignedOut", R"({"action":"start","embedded":true,"bounds":{"x":0,"y":0,"width":1,"height":1}})",
                    "请先登录账号后使用此功能。"},
        RefusalCase{"FileMissing", R"({"action":"start","embedded":true,"bounds":{"x":0,"y":0,"width":1,"height":1}})",
                    "组件未安装或文件不完整，请安装新版独立组件。"},
        RefusalCase{"NoRuntime", R"({"action":"start","embedded":true,"bounds":{"x":0,"y":0,"width":1,"height":1}})",
                    "当前组件无法使用 Microsoft WebView2；请通过播放器页面下载并安装，或联系支持。"},
        RefusalCase{"NoMainWindow", R"({"action":"start","embedded":true,"bounds":{"x":0,"y":0,"width":1,"height":1}})",
                    "主窗口不可用"},
        RefusalCase{"GateBusy", R"({"action":"close"})", "正在安装更新，请稍候"},
        RefusalCase{"Stopping", R"({"action":"sync","bounds":{"x":0,"y":0,"width":1,"height":1},"visible":true,"selection_revision":0})",
                    "主程序正在退出，不能再打开组件"},
        RefusalCase{"ModeWithoutHost", R"({"action":"mode","embedded":true})", "组件尚未启动"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LivePlayerLaunchTest, SyncAndCloseWithoutAHostSucceedWithoutSending) {
  EXPECT_TRUE(run(R"({"action":"sync","bounds":{"x":0,"y":0,"width":1,"height":1},"visible":true,"selection_revision":1})"));
  // The unknown key is accepted, so a request with more members than the decoder knows still
  // works.
  EXPECT_TRUE(run(R"({"action":"close","extra":1})"));
}

TEST_F(LivePlayerLaunchTest, CloseIsSentOnceAndTheHostsAnswersReachThePage) {
  place_component(R"({"close_cancelled":true})");
  ASSERT_TRUE(start());
  ASSERT_TRUE(run(R"({"action":"close"})"));
  // The host may take the close back before the answer is looked at: the page's
  // events show both steps in order.
  const auto events = events_.until(R"({"type":"close_cancelled"})");
  // until returns everything logged so far, so the earlier "closing" event is found in the same
  // list.
  EXPECT_NE(std::ranges::find(events, R"({"type":"closing"})"), events.end());
  EXPECT_FALSE(state_.closing) << "the host took the close back";
  // Asked again while the host has not taken it back: nothing more is sent.
  state_.closing = true;
  ASSERT_TRUE(run(R"({"action":"close"})"));
  // Two lines after two closes: the second succeeded without reaching the host.
  EXPECT_EQ(received_by_newest(2), (std::vector<std::string>{kAuthorize, R"({"command":"close"})"}));
  // The running host is no help to a mode change here, since the closing flag alone refuses it.
  EXPECT_EQ(message(run(R"({"action":"mode","embedded":true})")), "组件正在关闭，请等待退出后重新打开");
}

// "close" on a host that has left on its own reaps it and says how it ended.
class LivePlayerCloseAfterExit : public LivePlayerLaunchTest,
                                 public ::testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(LivePlayerCloseAfterExit, TheExitCodeDecides) {
  start_registered_host(R"({"exit_code":)" + std::to_string(GetParam().first) + "}");
  wait_for_host_exit();
  // With a live host this flag turns a close into a quiet success. The exit code 1 case shows that
  // the host's end is looked at first, as its failure would be hidden otherwise.
  state_.closing = true;
  EXPECT_EQ(message(run(R"({"action":"close"})")), GetParam().second);
  EXPECT_FALSE(state_.closing);
  // The lock is taken after run, which needs the host itself; held earlier, it would block the
  // run.
  LockedHost host(state_);
  EXPECT_FALSE(host.slot());
}

INSTANTIATE_TEST_SUITE_P(Codes, LivePlayerCloseAfterExit,
                         ::testing::Values(std::pair<int, const char*>{0, "<success>"},
                                           std::pair<int, const char*>{1, "组件异常退出（exit code: 1），请检查组件诊断"}));

TEST_F(LivePlayerLaunchTest, AStopPutsTheHostOutOfReachAndTheSessionPushReachesARunningOne) {
  place_component();
  ASSERT_TRUE(start());
  ASSERT_TRUE(push_live_player_session(state_, {"https://account.kova.example/", "token-2"}));
  // The newest line carries token-2, behind the token-1 line that the start had sent.
  EXPECT_EQ(received_by_newest(2).back(),
            R"({"accessToken":"token-2","command":"authorize","endpoint":"https://account.kova.example/"})");
  ASSERT_TRUE(stop_live_player_host_on_exit(clock_, state_));
  EXPECT_EQ(message(start()), "主程序正在退出，不能再打开组件");
  // After the stop a push still reports success, but the host's log stays at two lines, so token-3
  // was not sent.
  EXPECT_TRUE(push_live_player_session(state_, {"https://account.kova.example/", "token-3"}));
  EXPECT_EQ(received_by_newest(2).size(), 2u);
}

// The scheduler's state letter of one of this process's threads ('S' while it waits).
char thread_state(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The thread's name stands in parentheses and may hold spaces or a closing parenthesis, so the
  // search runs from the end. In "12 (a) b) S 1" the last parenthesis is the right one, and the
  // state letter stands two places after it.
  const auto name_end = text.rfind(')');
  // '?' covers a file that could not be read or is too short. It never equals 'S', so the caller
  // keeps polling.
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

// The handshake looks at the host under the lock and asks for it again at once; the
// reader that records the host's "ready" waits for it meanwhile. The waiter goes first.
TEST(LivePlayerHostLock, AWaiterGoesBeforeAHolderThatAsksAgainAtOnce) {
  LivePlayerState state;
  // The optional lets the test give the lock back and take it again at chosen moments.
  std::optional<LockedHost> held;
  held.emplace(state);
  std::atomic<pid_t> waiter_thread = 0;
  std::atomic<bool> waiter_in = false;
  std::thread waiter([&] {
    // /proc lists threads by the kernel's id, which std::thread::id does not give. The id is
    // stored just before the lock is asked for, so a sleep seen afterwards is taken as the wait
    // for the lock.
    waiter_thread = ::gettid();
    LockedHost host(state);
    // Set while the lock is held, so once the main thread has the lock after the waiter, it is
    // certain to see true.
    waiter_in = true;
  });
  bool waiting = false;
  // At most 5000 looks with a pause of 1 ms each, so a waiter that never sleeps ends the loop
  // after some seconds instead of hanging the test.
  for (int look = 0; look < 5000 && !waiting; ++look) {
    waiting = waiter_thread != 0 && thread_state(waiter_thread) == 'S';
    if (!waiting) std::this_thread::sleep_for(1ms);
  }
  // An ASSERT would return while the thread is still joinable, which ends the process.
  EXPECT_TRUE(waiting) << "the waiter never came to wait for the lock";
  held.reset();
  // Nothing stands between the release and this request, which is the handshake's pattern at its
  // tightest. A plain std::mutex promises no order here and could let this thread straight back
  // in.
  held.emplace(state);
  EXPECT_TRUE(waiter_in) << "the holder that asked again went first";
  // Released before the join: if the holder did go first, the waiter still needs the lock and the
  // join would never return.
  held.reset();
  waiter.join();
}

}  // namespace
}  // namespace kova::update
