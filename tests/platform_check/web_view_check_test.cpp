// The desktop's web view on the PC the check runs on: the WebView2 runtime's version,
// a controller made in a hidden main window sized for its monitor's DPI, its
// visibility, the memory usage target and the context-menu setting written and read
// back, the DevTools call the UI object reclaim makes answered, one command's round
// trip over the message channel from the page's own bridge, an open that outlasts its
// bound, a close that a held UI thread does not keep waiting, and the recovery from a
// crashed renderer and browser process. Without a runtime (Wine has none) the cases are
// not provable here.
#include <windows.h>

#include <shellscalingapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/shell_core.h"
#include "platform/win32/desktop/win32_webview2_loader.h"
#include "platform/win32/shell/webview_host.h"
#include "platform/win32/win32_host.h"

namespace {

using namespace kova::platform;
using namespace std::chrono_literals;

// What the runtime takes to answer on a loaded PC, with room to spare.
constexpr auto kAnswerBound = 30s;

// The page's side of the round trip: asks for an echo and hands the answer back.
constexpr const char* kPage = R"(<!doctype html><html><head><title>check</title></head><body><script>
  window.__KOVA_SHELL__.invoke('check_echo', { n: 41, text: '检查' })
    .then((answer) => window.__KOVA_SHELL__.invoke('check_done', { answer }))
    .catch((e) => window.__KOVA_SHELL__.invoke('check_done', { error: String(e) }));
</script></body></html>)";

// How many times something happened, waited for with a bound.
class Count {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int wait_for_at_least(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kAnswerBound, [&] { return count_ >= n; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

template <class T>
class Awaited {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    changed_.notify_all();
  }
  std::optional<T> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kAnswerBound, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
};

class WebViewContract : public ::testing::Test {
 protected:
  void SetUp() override {
    auto version = host_.webview2_loader().available_version(std::nullopt);
    if (!version) {
      RecordProperty("unproven", "webview2_runtime");
      GTEST_SKIP() << "no WebView2 runtime: " << std::hex << version.error();
    }
    version_ = *version;
  }

  // A hidden main window with its web view, serving the round-trip page.
  std::shared_ptr<win32::WebViewHost> open_host(const std::function<void(win32::WebViewHostSettings&)>& adjust = {}) {
    auto opened = try_open_host(adjust);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? *opened : nullptr;
  }
  kova::Result<std::shared_ptr<win32::WebViewHost>> try_open_host(
      const std::function<void(win32::WebViewHostSettings&)>& adjust) {
    shell::AppConfig config;
    config.identifier = "com.vendrel.brumel.platform-check";
    // A size that fits a monitor at any DPI Windows offers for it.
    config.windows = {{.label = "main", .title = "kova-platform-check", .width = 640, .height = 400, .visible = false}};
    config.asset = [](std::string_view path) -> std::optional<shell::Asset> {
      if (path == "index.html") return shell::Asset{"text/html; charset=utf-8", kPage};
      return std::nullopt;
    };
    shell::Hooks hooks;
    hooks.invoke_handler = [this](shell::AppHandle&, shell::CommandCall& call) {
      if (call.name == "check_echo") {
        page_loads_.add();
        echoed_.set(call.payload.data);
        return call.reply->resolve(R"({"n":42,"text":"检查"})");
      }
      if (call.name == "check_done") {
        done_.set(call.payload.data);
        return call.reply->resolve("null");
      }
      return false;
    };
    core_ = std::make_shared<shell::ShellCore>(std::vector<std::string>{"kova-platform-check"}, config, hooks, states_);
    auto local = host_.platform().environment.known_folder(KnownFolder::LocalAppData);
    EXPECT_TRUE(local);
    win32::WebViewHostSettings settings;
    settings.user_data_folder = (local ? *local : std::string("C:\\")) + "\\kova-platform-check\\EBWebView";
    settings.machine_files = &host_.platform().files;
    settings.threads = &host_.platform().threads;
    if (adjust) adjust(settings);
    return win32::WebViewHost::open(core_, config.windows[0], host_.webview2_loader(), settings);
  }

  win32::Win32Host host_;
  shell::StateRegistry states_;
  std::shared_ptr<shell::ShellCore> core_;
  std::string version_;
  Awaited<std::string> echoed_;
  Awaited<std::string> done_;
  Count page_loads_;
};

TEST_F(WebViewContract, TheRuntimeNamesItsVersion) {
  EXPECT_FALSE(version_.empty());
  EXPECT_NE(version_.find('.'), std::string::npos) << version_;
}

TEST_F(WebViewContract, AHiddenControllerTakesItsSettingsAndReadsThemBack) {
  auto web = open_host();
  ASSERT_NE(web, nullptr);
  auto controller = web->controller("main");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(web->controller("other"), nullptr);

  for (bool visible : {false, true, false}) {
    ASSERT_TRUE(controller->put_is_visible(visible));
    auto read = controller->get_is_visible();
    ASSERT_TRUE(read) << com_error_text(read.error());
    EXPECT_EQ(*read, visible);
  }
  auto core_view = controller->get_core_web_view();
  ASSERT_TRUE(core_view) << com_error_text(core_view.error());
  auto target = (*core_view)->query_memory_target();
  ASSERT_TRUE(target) << com_error_text(target.error());
  for (auto level : {MemoryUsageTargetLevel::Low, MemoryUsageTargetLevel::Normal}) {
    ASSERT_TRUE((*target)->put_memory_usage_target_level(level));
    auto read = (*target)->get_memory_usage_target_level();
    ASSERT_TRUE(read) << com_error_text(read.error());
    EXPECT_EQ(*read, level);
  }

  // The shell's window reads back what the web view's settings hold.
  auto window = core_->get_window("main");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->set_default_context_menus(false));
  EXPECT_EQ(window->default_context_menus(), false);
  const auto handle = window->native_handle();
  ASSERT_TRUE(handle);
  // The first size is the configured one at the DPI of the monitor the window opened on
  // (main_window_check_test.cpp tries every monitor).
  HWND hwnd = reinterpret_cast<HWND>(handle->value);
  RECT bounds{};
  ASSERT_TRUE(GetWindowRect(hwnd, &bounds));
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi = 0, dpi_y = 0;
  ASSERT_EQ(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi, &dpi_y), S_OK);
  const int wanted = MulDiv(static_cast<int>(core_->config().windows[0].width), static_cast<int>(dpi), 96);
  MONITORINFO monitor_info{};
  monitor_info.cbSize = sizeof monitor_info;
  ASSERT_TRUE(GetMonitorInfoW(monitor, &monitor_info));
  ASSERT_LT(wanted, monitor_info.rcWork.right - monitor_info.rcWork.left) << "the check's window does not fit its monitor";
  EXPECT_EQ(bounds.right - bounds.left, wanted) << dpi << " dpi, the system's " << GetDpiForSystem();

  Awaited<std::pair<std::uint32_t, std::string>> answered;
  ASSERT_TRUE((*core_view)->call_devtools_protocol_method(
      "HeapProfiler.collectGarbage", "{}",
      [&answered](std::uint32_t hresult, const std::string& json) { answered.set({hresult, json}); }));
  auto answer = answered.wait();
  ASSERT_TRUE(answer) << "no answer to the DevTools call";
  EXPECT_EQ(answer->first, 0u) << answer->second;
  web->close();
}

TEST_F(WebViewContract, ThePagesBridgeMakesOneRoundTripOverTheMessageChannel) {
  auto web = open_host();
  ASSERT_NE(web, nullptr);
  web->open_bridge();
  auto echoed = echoed_.wait();
  ASSERT_TRUE(echoed) << "the page's call never came";
  EXPECT_EQ(*echoed, R"({"n":41,"text":"检查"})");
  auto done = done_.wait();
  ASSERT_TRUE(done) << "the page never had its answer";
  EXPECT_EQ(*done, R"({"answer":{"n":42,"text":"检查"}})");
  web->close();
}

TEST_F(WebViewContract, AnOpenThatOutlastsItsBoundFailsWithItsReasonWithoutWaitingForTheRuntime) {
  const auto started = std::chrono::steady_clock::now();
  auto opened = try_open_host([](win32::WebViewHostSettings& settings) { settings.ready_bound = 1ms; });
  ASSERT_FALSE(opened) << "a web view made within a millisecond";
  EXPECT_NE(opened.error().message.find("1 毫秒内没有建好"), std::string::npos) << opened.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerBound);
}

// A runtime that hangs the UI thread: the close waits its bound, then goes on without
// the web view. The UI thread is held inside a DevTools answer, which runs there.
TEST_F(WebViewContract, ACloseWhileTheUiThreadIsHeldEndsAtItsBound) {
  constexpr auto kCloseBound = 500ms;
  auto web = open_host([&](win32::WebViewHostSettings& settings) { settings.close_bound = kCloseBound; });
  ASSERT_NE(web, nullptr);
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
  };
  auto hold = std::make_shared<Hold>();
  auto core_view = web->controller("main")->get_core_web_view();
  ASSERT_TRUE(core_view) << com_error_text(core_view.error());
  ASSERT_TRUE((*core_view)->call_devtools_protocol_method("Browser.getVersion", "{}", [hold](std::uint32_t,
                                                                                             const std::string&) {
    std::unique_lock lock(hold->mutex);
    hold->held = true;
    hold->changed.notify_all();
    hold->changed.wait_for(lock, kAnswerBound, [&] { return hold->released; });
  }));
  {
    std::unique_lock lock(hold->mutex);
    ASSERT_TRUE(hold->changed.wait_for(lock, kAnswerBound, [&] { return hold->held; })) << "no DevTools answer";
  }
  const HWND window = reinterpret_cast<HWND>(core_->get_window("main")->native_handle()->value);
  const auto started = std::chrono::steady_clock::now();
  web->close();
  const auto took = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard lock(hold->mutex);
    hold->released = true;
    hold->changed.notify_all();
  }
  EXPECT_GE(took, kCloseBound) << "the close did not wait for the UI thread";
  EXPECT_LT(took, kAnswerBound) << "the close waited for a held UI thread";
  // Let through, the UI thread goes on and closes the window.
  const auto until = std::chrono::steady_clock::now() + kAnswerBound;
  while (IsWindow(window) && std::chrono::steady_clock::now() < until) Sleep(10);
  EXPECT_FALSE(IsWindow(window)) << "the window outlived its released UI thread";
}

// The page's renderer crashed: the page loads again. The browser process crashed: the web
// view is made again and the page loads again; a second crash gives the page up.
TEST_F(WebViewContract, CrashedWebViewProcessesReloadThenRemakeOnceThenGiveUp) {
  Count lost;
  auto web = open_host([&lost](win32::WebViewHostSettings& settings) { settings.lost = [&lost] { lost.add(); }; });
  ASSERT_NE(web, nullptr);
  web->open_bridge();
  ASSERT_EQ(page_loads_.wait_for_at_least(1), 1);
  auto crash = [&](const char* method) {
    auto core_view = web->controller("main")->get_core_web_view();
    ASSERT_TRUE(core_view) << com_error_text(core_view.error());
    ASSERT_TRUE((*core_view)->call_devtools_protocol_method(method, "{}", [](std::uint32_t, const std::string&) {}));
  };
  crash("Page.crash");
  EXPECT_EQ(page_loads_.wait_for_at_least(2), 2) << "the page did not load again after its renderer crashed";
  crash("Browser.crash");
  EXPECT_EQ(page_loads_.wait_for_at_least(3), 3) << "the web view was not made again after its browser crashed";
  EXPECT_EQ(lost.wait_for_at_least(0), 0);
  crash("Browser.crash");
  EXPECT_EQ(lost.wait_for_at_least(1), 1) << "the second browser crash did not give the page up";
  core_->run_pending();  // this thread stands in for the shell's main thread
  EXPECT_FALSE(core_->get_window("main")->native_handle()) << "the window kept a native window it no longer has";
  web->close();
}

// A page whose renderer keeps crashing is reloaded three times within the minute, then
// given up to the browser window instead of reloading for ever.
TEST_F(WebViewContract, ARendererThatKeepsCrashingIsReloadedThreeTimesThenGivenUp) {
  Count lost;
  auto web = open_host([&lost](win32::WebViewHostSettings& settings) { settings.lost = [&lost] { lost.add(); }; });
  ASSERT_NE(web, nullptr);
  web->open_bridge();
  ASSERT_EQ(page_loads_.wait_for_at_least(1), 1);
  for (int crash = 1; crash <= 4; ++crash) {
    auto core_view = web->controller("main")->get_core_web_view();
    ASSERT_TRUE(core_view) << com_error_text(core_view.error());
    ASSERT_TRUE(
        (*core_view)->call_devtools_protocol_method("Page.crash", "{}", [](std::uint32_t, const std::string&) {}));
    if (crash < 4) {
      ASSERT_EQ(page_loads_.wait_for_at_least(crash + 1), crash + 1) << "no reload after crash " << crash;
    }
  }
  EXPECT_EQ(lost.wait_for_at_least(1), 1) << "the fourth crash within the minute did not give the page up";
  EXPECT_EQ(page_loads_.wait_for_at_least(0), 4) << "the page was loaded again after its fourth crash";
  web->close();
}

}  // namespace
