// The WebView2 runtime's download and install on a machine without the runtime: the
// installer comes from a stand-in of Microsoft's download host, is accepted only with
// its pinned size, digest, signature and the host's "CN" mark, and runs as the
// machine's played installer, which registers the runtime the detection reads.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/sim/live_player/sim_webview2_installer.h"
#include "storage/sha256.h"
#include "unit/games/failed_query_sweep.h"
#include "unit/update/live_player_fixture.h"
#include "unit/update/stand_in_site.h"
#include "update/webview2_runtime.h"
#include "update/webview2_runtime_task.h"

namespace kova::update {
namespace {

using namespace std::chrono_literals;
using Answer = testing::StandInSite::Answer;

// Small enough to move around in a test, big enough for a few blocks.
constexpr std::uint64_t kTestSize = 300'000;

// Has to give the same bytes on each call: the pin's digest, the served body and the expected file
// come from separate calls.
std::string test_installer() { return platform::sim::simulated_webview2_installer(kTestSize); }

// An answer the task accepts: status 200 and a length taken from the body are defaults of Answer,
// and the header adds the region mark. The fault cases start from this answer and change it.
Answer installer_answer(std::string body = test_installer()) {
  Answer answer;
  answer.body = std::move(body);
  answer.headers = {{"x-ccc", "CN"}};
  return answer;
}

class WebView2RuntimeTaskTest : public testing::LivePlayerTest {
 protected:
  void SetUp() override {
    LivePlayerTest::SetUp();
    // A usable runtime ends the task before any request, so the tests need a machine that has
    // none.
    control(R"({"op":"webview2","runtime":null})");
  }

  // Builds a new context on each call, so a test can change its own copy, as the unsigned
  // installer's test does with the pin. Callbacks capture the fixture, so a context must not
  // outlive it.
  WebView2TaskContext context() {
    return WebView2TaskContext{
        .installer = {.platform = platform(),
                      .http = site_,
                      .pin = {kTestSize, storage::sha256_upper_hex(test_installer())}},
        .component_folder = [this]() -> Result<std::string> { return folder_; },
        .begin_component_install = [this]() -> Result<ComponentInstallHold> {
          // The refusal returns before the flag is raised, so a refused run leaves gate_taken_
          // false.
          if (gate_busy_) return fail("已有退出或安装操作正在进行，请等待当前操作完成。");
          gate_taken_ = true;
          // A shared_ptr made with a deleter runs it even for a null pointer, so the gate is given
          // back when the last copy of held goes. A false gate_taken_ after a granted run
          // therefore shows that no copy was kept.
          return ComponentInstallHold{
              .held = std::shared_ptr<void>(nullptr, [this](void*) { gate_taken_ = false; }),
              .quit = quit_.get_token(),
              .let_quit_cut_short = [] {},
              .keep_quit_until_end = [this] { return !quit_.stop_requested(); },
          };
        },
        .stop_host =
            [this]() -> Result<void> {
          // The stop does nothing but count and succeeds each time, so the number tells whether a
          // task got as far as stopping the host.
          ++host_stops_;
          return {};
        },
    };
  }
  // The tests read the status, the flags and the files straight after this returns, so the call
  // has to last until the task has ended.
  Result<void> run(WebView2RuntimeAction action) {
    return spawn_webview2_runtime_task(context(), state_, action);
  }
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed path marks the test
  // as failed and goes on with an empty string.
  std::string installer_path() {
    const WebView2TaskContext c = context();
    auto path = webview2_installer_path(c.installer);
    EXPECT_TRUE(path) << path.error().message;
    return path.value_or("");
  }
  // The clock hooks call this from inside a task's sleep, so the task must not hold runtime_mutex
  // while it sleeps.
  WebView2RuntimeStatus status() {
    std::lock_guard lock(state_.runtime_mutex);
    return state_.runtime;
  }
  // The names in the downloads folder: no partial download may stay.
  std::vector<std::string> downloads() {
    // A listing that fails also gives an empty result, so empty does not tell a missing folder
    // from one without files.
    std::vector<std::string> names;
    auto folder = platform::paths::parent(installer_path());
    auto listed = platform().directories.list(*folder);
    if (listed)
      for (const auto& entry : *listed) names.push_back(entry.name);
    return names;
  }
  // The outer result tells whether the look worked and the inner optional whether a runtime was
  // found. An error fails the test and counts as not detected.
  bool runtime_detected() {
    const WebView2Probe probe{platform().webview2_loader, platform().files, platform().directories};
    auto detected = webview2_runtime_status(probe, folder_);
    EXPECT_TRUE(detected) << detected.error().message;
    return detected && detected->has_value();
  }

  // With no answer queued, a request gets status 200, an empty body and no region mark, and is
  // still recorded in requests.
  testing::StandInSite site_;
  bool gate_busy_ = false;
  // True from the moment the gate is granted until the hold's last copy is dropped, on whichever
  // thread that happens.
  std::atomic<bool> gate_taken_ = false;
  int host_stops_ = 0;
  // The gate's word that a quit stops the task.
  std::stop_source quit_;
};

TEST_F(WebView2RuntimeTaskTest, DownloadVerifiesAndKeepsTheInstallerThenInstallReusesIt) {
  // One answer serves both runs: a second request would find the queue empty and raise the count
  // to 2.
  site_.answers.push_back(installer_answer());
  auto downloaded = run(WebView2RuntimeAction::download);
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  WebView2RuntimeStatus after = status();
  EXPECT_EQ(after.phase, "downloaded");
  EXPECT_EQ(after.downloaded, kTestSize);
  EXPECT_TRUE(after.can_install);
  EXPECT_EQ(after.message, "WebView2 完整安装包已校验，请点击安装。");
  ASSERT_EQ(site_.requests.size(), 1u);
  EXPECT_EQ(site_.requests[0].url, std::string(kWebView2InstallerUrl));
  // A followed redirect could let another host answer in place of the fixed address.
  EXPECT_FALSE(site_.requests[0].follow_redirects);
  EXPECT_EQ(kova::testing::read_host_file(installer_path()), test_installer());
  // The name carries the first 12 hex digits of the pinned digest. Comparing with a list of one
  // name also shows that no partial file is left beside it.
  const std::string name = "WebView2-x64-" + storage::sha256_upper_hex(test_installer()).substr(0, 12) + ".exe";
  EXPECT_EQ(downloads(), std::vector<std::string>{name});
  EXPECT_EQ(host_stops_, 0);
  EXPECT_FALSE(state_.task_running);
  EXPECT_FALSE(gate_taken_);

  // The verified file is reused: no second request, the host is stopped first, and
  // the played installer registers the runtime.
  auto installed = run(WebView2RuntimeAction::install);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(site_.requests.size(), 1u);
  EXPECT_EQ(host_stops_, 1);
  // A successful install leaves the phase at "installing"; it becomes "ready" when the refresh
  // below looks for the runtime again.
  EXPECT_EQ(status().phase, "installing");
  EXPECT_TRUE(runtime_detected());
  EXPECT_EQ(refresh_webview2_runtime_status({platform().webview2_loader, platform().files, platform().directories},
                                            state_, folder_)
                .phase,
            "ready");
}

TEST_F(WebView2RuntimeTaskTest, InstallDownloadsWhenNoVerifiedFileIsThere) {
  // A file under the installer's name that does not verify is fetched again.
  kova::testing::write_host_file(installer_path(), "not the installer");
  site_.answers.push_back(installer_answer());
  auto installed = run(WebView2RuntimeAction::install);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(site_.requests.size(), 1u);
  EXPECT_TRUE(runtime_detected());
  EXPECT_EQ(kova::testing::read_host_file(installer_path()), test_installer());
}

// A failed look (at the runtime's folder, or at the installer already downloaded) is
// never "nothing there": the task ends in it without fetching the 212 MB again, or does
// what it did without the fault.
TEST_F(WebView2RuntimeTaskTest, AFailedLookNeverFetchesTheInstallerAgain) {
  site_.answers.push_back(installer_answer());
  ASSERT_TRUE(run(WebView2RuntimeAction::download));
  int failed = 0;
  for (const char* query : kova::testing::kExistenceQueries) {
    // skip is how many matching queries pass before one fails, so successive runs fail the first,
    // the second and so on. The loop ends at the first position the task does not reach, and so
    // follows the number of queries it makes.
    for (int skip = 0;; ++skip) {
      Result<void> downloaded;
      {
        const kova::testing::OneFailedQuery failing(faults(), query, platform::win32::kAccessDenied, skip);
        downloaded = run(WebView2RuntimeAction::download);
        // Clears the faults before the checks below and the next round use the platform again.
        faults().clear();
        if (!failing.reached()) break;
      }
      SCOPED_TRACE(std::string(query) + " after " + std::to_string(skip));
      EXPECT_EQ(site_.requests.size(), 1u) << "fetched again";
      EXPECT_EQ(kova::testing::read_host_file(installer_path()), test_installer());
      // A run may succeed in spite of the fault, provided nothing was fetched again; one that
      // fails has to carry the access error's text.
      if (downloaded) continue;
      ++failed;
      EXPECT_NE(downloaded.error().message.find(platform::win32_message(platform::win32::kAccessDenied)),
                std::string::npos)
          << downloaded.error().message;
    }
  }
  // Without this the sweep would pass even if no injected fault ever changed a task's result.
  EXPECT_GT(failed, 0);
}

// The downloads folder made a link to an administrators' folder holding a file of the
// installer's name: the download neither looks through it nor writes or deletes there.
TEST_F(WebView2RuntimeTaskTest, ADownloadsFolderThatLeadsElsewhereLosesNothing) {
  const std::string elsewhere = "C:\\ProgramData\\Vendor";
  const std::string theirs = elsewhere + "\\" + *platform::paths::file_name(installer_path());
  kova::testing::write_host_file(theirs, "an administrator's own");
  const std::string downloads_folder = *platform::paths::parent(installer_path());
  kova::testing::remove_tree(host().host_file(downloads_folder));
  // The ".." puts this file in the parent, beside the name the junction takes next, and not in the
  // downloads folder.
  kova::testing::write_host_file(downloads_folder + "\\..\\keep", "");
  // write_compact quotes each path and escapes its backslashes; pasted in raw, "C:\ProgramData"
  // would not be valid JSON.
  control_machine(R"({"op":"reparse","kind":"junction","path":)" + json::write_compact(json::Value(downloads_folder)) +
                  R"(,"target":)" + json::write_compact(json::Value(elsewhere)) + "}");
  // A good answer is waiting, so the refusal has to come from the linked folder and not from the
  // site.
  site_.answers.push_back(installer_answer());
  auto downloaded = run(WebView2RuntimeAction::download);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message, platform::kOwnFolderLinked);
  EXPECT_EQ(kova::testing::read_host_file(theirs), "an administrator's own");
  // One entry means the administrator's file alone, with no installer or partial download added. A
  // failed listing falls back to size 0 and fails the check too.
  EXPECT_EQ(platform().directories.list(elsewhere).value_or(std::vector<platform::DirectoryEntry>{}).size(), 1u);
}

TEST_F(WebView2RuntimeTaskTest, AUsableRuntimeEndsTheTaskBeforeAnything) {
  control(R"({"op":"webview2","runtime":"121.0.2277.83"})");
  const WebView2RuntimeStatus before = status();
  // Install is the action that would stop the host and start the installer, so it shows best that
  // the task ended early, and with success.
  ASSERT_TRUE(run(WebView2RuntimeAction::install));
  EXPECT_TRUE(site_.requests.empty());
  EXPECT_EQ(host_stops_, 0);
  EXPECT_EQ(status().phase, before.phase);
}

TEST_F(WebView2RuntimeTaskTest, RefusalsBeforeTheTaskLeaveTheStatusAlone) {
  const WebView2RuntimeStatus before = status();
  // Raised by hand in place of a running task.
  state_.task_running = true;
  auto second = run(WebView2RuntimeAction::download);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kWebView2TaskRunning);
  // The running task keeps its flag; the gate was never asked for.
  EXPECT_TRUE(state_.task_running);
  EXPECT_FALSE(gate_taken_);

  state_.task_running = false;
  gate_busy_ = true;
  auto busy = run(WebView2RuntimeAction::install);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "已有退出或安装操作正在进行，请等待当前操作完成。");
  // A flag left raised here would have later runs refused with kWebView2TaskRunning.
  EXPECT_FALSE(state_.task_running);
  EXPECT_EQ(status().phase, before.phase);
  EXPECT_EQ(status().message, before.message);
  EXPECT_TRUE(site_.requests.empty());
}

struct DownloadFault {
  const char* name;
  std::function<void(Answer&)> change;
  // Compared as a prefix: HttpFailure gives only the fixed beginning, while NotSent also spells
  // out the transport error that follows it.
  const char* message;
  // The refusal comes before any byte is written.
  bool before_writing;
};

class WebView2DownloadFaultTest : public WebView2RuntimeTaskTest,
                                  public ::testing::WithParamInterface<DownloadFault> {};

TEST_P(WebView2DownloadFaultTest, NothingUnverifiedIsKept) {
  Answer answer = installer_answer();
  GetParam().change(answer);
  site_.answers.push_back(std::move(answer));
  // Runs install and not download, so each fault also shows that a refused file never reaches the
  // installer: no runtime is found afterwards.
  auto done = run(WebView2RuntimeAction::install);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message.substr(0, std::string(GetParam().message).size()), GetParam().message)
      << done.error().message;
  const WebView2RuntimeStatus after = status();
  EXPECT_EQ(after.phase, "error");
  EXPECT_EQ(after.message, done.error().message);
  EXPECT_FALSE(after.can_install);
  // Faults that show up during or after the read may already have counted bytes, so the count is
  // held to 0 only for the earlier refusals.
  if (GetParam().before_writing) {
    EXPECT_EQ(after.downloaded, 0u);
  }
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(runtime_detected());
  EXPECT_FALSE(state_.task_running);
  EXPECT_FALSE(gate_taken_);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WebView2DownloadFaultTest,
    ::testing::Values(
        DownloadFault{"NoRegionMark", [](Answer& a) { a.headers.clear(); },
                      "微软 CDN 未返回 CN 地域标记，下载已停止，请更换网络后重试。", true},
        DownloadFault{"LowerCaseRegionMark", [](Answer& a) { a.headers = {{"x-ccc", "cn"}}; },
                      "微软 CDN 未返回 CN 地域标记，下载已停止，请更换网络后重试。", true},
        DownloadFault{"OtherRegion", [](Answer& a) { a.headers = {{"x-ccc", "US"}}; },
                      "微软 CDN 未返回 CN 地域标记，下载已停止，请更换网络后重试。", true},
        DownloadFault{"WrongLength", [](Answer& a) { a.announced = kTestSize - 1; },
                      "微软 CDN 返回了非预期安装包，未下载或执行。", true},
        DownloadFault{"NoLength", [](Answer& a) { a.announce_length = false; },
                      "微软 CDN 返回了非预期安装包，未下载或执行。", true},
        DownloadFault{"OneByteMore",
                      [](Answer& a) {
                        // The announced 300,000 passes the length check, but the stream holds
                        // 300,001 bytes: the whole body and one filler byte, which goes over the
                        // limit.
                        a.announced = kTestSize;
                        a.size = kTestSize + 1;
                      },
                      "WebView2 下载内容超限，未执行。", false},
        DownloadFault{"OneByteLess",
                      [](Answer& a) {
                        // The body drops to 299,999 bytes and the stream ends there, as size is
                        // not set. The announced 300,000 still passes the length check, so the
                        // shortfall shows only at the end of the read.
                        a.body.pop_back();
                        a.announced = kTestSize;
                      },
                      "WebView2 安装包大小或 SHA-256 不匹配，未执行安装。", false},
        DownloadFault{"FlippedByte", [](Answer& a) { a.body[kTestSize / 2] ^= 1; },
                      "WebView2 安装包大小或 SHA-256 不匹配，未执行安装。", false},
        DownloadFault{"HttpFailure", [](Answer& a) { a.status = 404; },
                      "微软 CDN 下载失败，请检查网络后重试：", true},
        DownloadFault{"NotSent", [](Answer& a) { a.failure = Error{"could not connect", "network_connect_failed"}; },
                      "微软 CDN 下载失败，请检查网络后重试：could not connect", true}),
    [](const ::testing::TestParamInfo<DownloadFault>& info) { return std::string(info.param.name); });

TEST_F(WebView2RuntimeTaskTest, AnUnsignedInstallerFailsItsSignatureCheck) {
  const std::string unsigned_installer = platform::sim::simulated_webview2_installer(kTestSize, false);
  site_.answers.push_back(installer_answer(unsigned_installer));
  WebView2TaskContext c = context();
  // The pin moves to the unsigned bytes, so size and digest match and the signature is what is
  // left to refuse. With the fixture's pin the digest would not match.
  c.installer.pin.sha256 = storage::sha256_upper_hex(unsigned_installer);
  // Called directly because run() builds its own context and would lose the changed pin.
  auto done = run_webview2_runtime_task(c, state_, WebView2RuntimeAction::download);
  ASSERT_FALSE(done);
  // 0x800B0100 is TRUST_E_NOSIGNATURE: the file carries no signature.
  EXPECT_EQ(done.error().message, "微软 WebView2 数字签名校验失败：Authenticode 校验失败: 0x800B0100");
  EXPECT_TRUE(downloads().empty());
}

TEST_F(WebView2RuntimeTaskTest, AFailedInstallKeepsTheVerifiedInstaller) {
  struct Case {
    const char* installer;
    const char* message;
  };
  // 2147943623 is 0x80070000 + 1223 and is shown in hex, while 1603 stays decimal. The last row
  // gives no exit code, so the refusal comes from the look for the runtime after the installer has
  // ended.
  const Case cases[] = {
      // ERROR_CANCELLED as an HRESULT: the user or a policy cancelled the install.
      {R"({"exit_code":2147943623,"installs":false})", "微软安装器未成功结束（exit code: 0x800704c7），安装包已保留，可重试。"},
      {R"({"exit_code":1603,"installs":false})", "微软安装器未成功结束（exit code: 1603），安装包已保留，可重试。"},
      {R"({"installs":false})", "微软安装器已结束，但未检测到 WebView2；请检查系统策略后重试。"},
  };
  // The first case downloads the installer; the later ones have to find it still there and
  // verified.
  site_.answers.push_back(installer_answer());
  for (const Case& c : cases) {
    control(std::string(R"({"op":"webview2","installer":)") + c.installer + "}");
    auto done = run(WebView2RuntimeAction::install);
    ASSERT_FALSE(done) << c.installer;
    EXPECT_EQ(done.error().message, c.message);
    const WebView2RuntimeStatus after = status();
    EXPECT_EQ(after.phase, "error");
    // Unlike after a refused download, the error leaves can_install true, because the file on disk
    // has been verified.
    EXPECT_TRUE(after.can_install);
    EXPECT_EQ(kova::testing::read_host_file(installer_path()), test_installer());
    EXPECT_FALSE(runtime_detected());
  }
  // One download served every attempt.
  EXPECT_EQ(site_.requests.size(), 1u);
}

TEST_F(WebView2RuntimeTaskTest, AnInstallerThatRunsForTenMinutesIsWaitedFor) {
  site_.answers.push_back(installer_answer());
  control(R"({"op":"webview2","installer":{"hold":true}})");
  const std::string waiting = "微软安装仍未结束，请等待或检查系统安装策略；未强杀安装器。";
  // Zero means the installing phase has not been seen yet.
  std::uint64_t installing_since = 0;
  std::optional<std::uint64_t> first_waiting_ns;
  bool released = false;
  // Each poll's sleep moves the clock: the installer is let go after ten minutes.
  clock_.set_after_sleep([&] {
    const WebView2RuntimeStatus now = status();
    // Sleeps before the installing phase do not count towards the ten minutes.
    if (now.phase != "installing") return;
    if (!installing_since) installing_since = clock_.monotonic_ns();
    const std::uint64_t ran = clock_.monotonic_ns() - installing_since;
    if (now.message == waiting && !first_waiting_ns) first_waiting_ns = ran;
    if (!released && ran >= static_cast<std::uint64_t>(std::chrono::nanoseconds(10min).count())) {
      released = true;
      control(R"({"op":"webview2","installer":{"hold":false}})");
    }
    // Once let go, the installer needs real time to leave.
    if (released) std::this_thread::sleep_for(5ms);
  });
  auto done = run(WebView2RuntimeAction::install);
  // The waiting message is a notice and not an end: the task stays with the installer and succeeds
  // once it has left.
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(released);
  ASSERT_TRUE(first_waiting_ns);
  // The message has to appear between 300 and 301 seconds on the test clock, counted from the
  // first sleep seen in the installing phase.
  EXPECT_GE(*first_waiting_ns, static_cast<std::uint64_t>(std::chrono::nanoseconds(300s).count()));
  EXPECT_LE(*first_waiting_ns, static_cast<std::uint64_t>(std::chrono::nanoseconds(301s).count()));
  EXPECT_TRUE(runtime_detected());
}

// A quit that stops the task before its installer starts starts nothing; one that
// stops the wait (the session's end) leaves the untied installer running.
TEST_F(WebView2RuntimeTaskTest, AQuitStopsTheTaskAndNeverTheInstallerItStarted) {
  site_.answers.push_back(installer_answer());
  // Puts a verified installer in place first, so the stopped install below has no download left to
  // do.
  ASSERT_TRUE(run(WebView2RuntimeAction::download));
  // Requested before the run, so the token the gate hands out is already stopped and
  // keep_quit_until_end answers false.
  quit_.request_stop();
  auto stopped = run(WebView2RuntimeAction::install);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kWebView2TaskStoppedByQuit);
  EXPECT_FALSE(runtime_detected());

  // A stop_source cannot be taken back once stopped. The gate reads quit_ when it is asked, so the
  // next run gets a token from the new one.
  quit_ = std::stop_source();
  control(R"({"op":"webview2","installer":{"hold":true}})");
  clock_.set_after_sleep([&] {
    // Waits for the installing phase, so the quit cuts short the wait and not the steps before it.
    // Later requests on the same source have no effect.
    if (status().phase == "installing") quit_.request_stop();
  });
  auto left = run(WebView2RuntimeAction::install);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().message, kWebView2InstallerLeftRunning);
  // The gate is given back although the installer is still running.
  EXPECT_FALSE(gate_taken_);
  // The installer was not ended: let go, it still installs the runtime.
  control(R"({"op":"webview2","installer":{"hold":false}})");
  // The played installer is a process of its own: it needs real time to leave.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!runtime_detected() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(runtime_detected());
}

}  // namespace
}  // namespace kova::update
