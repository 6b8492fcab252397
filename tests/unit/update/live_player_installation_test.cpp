// The installation check and the WebView2 runtime detection it reports: what the
// page learns of the component, its host and the runtime in one reply, and which
// runtimes count as usable.
#include <gtest/gtest.h>

#include "platform/sim/processes/sim_images.h"
#include "unit/games/failed_query_sweep.h"
#include "unit/update/live_player_fixture.h"
#include "update/live_player_installation.h"
#include "update/webview2_runtime.h"

namespace kova::update {
namespace {

// Tests arrange the component folder, the machine's WebView2 and the shared state, then compare
// single members of the reply as compact JSON text.
class LivePlayerInstallationTest : public testing::LivePlayerTest {
 protected:
  // A failed check is recorded and yields a default value, so the test goes on to its comparisons.
  // A test that expects the failure calls check_live_player_installation directly.
  json::Value check() {
    auto reply = check_live_player_installation(platform(), state_, update_state_);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? *reply : json::Value();
  }
  // "<absent>" is not JSON, so a missing key cannot be mistaken for one that is present and null.
  static std::string member(const json::Value& reply, std::string_view key) {
    const json::Value* value = reply.find(key);
    return value ? json::write_compact(*value) : "<absent>";
  }
  WebView2Probe probe() { return {platform().webview2_loader, platform().files, platform().directories}; }
  // A fixed-version runtime folder in the component, its browser of `version`.
  void place_fixed_runtime(const std::string& name, const char* version) {
    const std::string folder = folder_ + "\\runtime\\webview2\\" + name;
    // A null `version` writes an empty browser file and then removes it, which leaves a runtime
    // folder without its browser, even where an earlier call had put a complete one.
    kova::testing::write_host_file(folder + "\\msedgewebview2.exe",
                                   version ? platform::sim::write_sim_image(json::Value::object({{"version", version}}),
                                                                            std::nullopt)
                                           : std::string());
    if (!version) kova::testing::remove_tree(kova::testing::host_file_under(root_, folder + "\\msedgewebview2.exe"));
  }

  LivePlayerUpdateState update_state_;
};

TEST_F(LivePlayerInstallationTest, NothingInstalled) {
  const json::Value reply = check();
  // The runtime is null although the machine has one: the next test finds 120.0.2210.91 without
  // installing it. Without a component there is no runtime report, which differs from the phase
  // "missing".
  EXPECT_EQ(json::write_compact(reply),
            R"({"installed":false,"version":null,"running":false,"ready":false,"startupError":null,"update":)" +
                json::write_compact(serialize_component_update_status(update_state_.status)) + R"(,"runtime":null})");
}

TEST_F(LivePlayerInstallationTest, AnIntactComponentWithABlankVersionAndItsRuntime) {
  place_component();
  // This replaces the "1.4.0" that place_component wrote. The file still exists, so the component
  // counts as installed while its version is unknown.
  kova::testing::write_host_file(folder_ + "\\version.txt", " \n");
  const json::Value reply = check();
  EXPECT_EQ(member(reply, "installed"), "true");
  EXPECT_EQ(member(reply, "version"), "null");
  EXPECT_EQ(member(reply, "runtime"),
            R"({"installed":true,"version":"120.0.2210.91","phase":"ready","downloaded":0,"total":212358352,)"
            R"("canInstall":false,"message":"当前播放器可使用 Microsoft WebView2。"})");
  // The runtime gone: the next look is back to "missing".
  control(R"({"op":"webview2","runtime":null})");
  EXPECT_EQ(member(check(), "runtime"),
            R"({"installed":false,"version":null,"phase":"missing","downloaded":0,"total":212358352,)"
            R"("canInstall":false,"message":"当前播放器未检测到可用的 Microsoft WebView2。"})");
}

TEST_F(LivePlayerInstallationTest, AHostThatLeftTakesItsStartUpErrorWithIt) {
  start_registered_host(R"({"exit_code":1})");
  // No channel reader runs in this test, so the flags a host's messages would have left are set by
  // hand.
  state_.ready = true;
  state_.startup_error = "WebView2 初始化失败";
  wait_for_host_exit();
  const json::Value reply = check();
  EXPECT_EQ(member(reply, "running"), "false");
  EXPECT_EQ(member(reply, "ready"), "false");
  EXPECT_EQ(member(reply, "startupError"), "null");
  // The check clears the shared state too, not just the reply, so a later start does not find the
  // old host's flag.
  EXPECT_FALSE(state_.ready);
}

TEST_F(LivePlayerInstallationTest, ARunningHostBeforeItsHandshake) {
  start_registered_host(R"({"never_ready":true})");
  // Set by hand as well; unlike the error of a host that has left, this one has to survive the
  // check because its host still runs.
  state_.startup_error = "仍在加载";
  const json::Value reply = check();
  EXPECT_EQ(member(reply, "running"), "true");
  EXPECT_EQ(member(reply, "ready"), "false");
  EXPECT_EQ(member(reply, "startupError"), R"("仍在加载")");
}

TEST_F(LivePlayerInstallationTest, ABackupBesideAnIncompleteComponentOverridesOnlyTheCopy) {
  place_component();
  // Losing one required file is enough to make the component incomplete.
  kova::testing::remove_tree(kova::testing::host_file_under(root_, folder_ + "\\coreclr.dll"));
  // The suffix after the install folder's own name is what makes this directory count as a backup.
  ASSERT_TRUE(platform().files.create_directory(folder_ + ".previous-1-a"));
  const json::Value reply = check();
  EXPECT_EQ(member(reply, "installed"), "false");
  const json::Value* update = reply.find("update");
  EXPECT_EQ(member(*update, "phase"), R"("error")");
  EXPECT_EQ(member(*update, "errorCode"), R"("recovery_backup_pending")");
  EXPECT_EQ(member(*update, "canInstall"), "false");
  EXPECT_TRUE(member(*update, "message").starts_with(R"("检测到待处理的旧组件备份，且当前组件不完整：)"));
  // The recovery error is put into the reply alone. The stored status keeps its value, so the
  // error does not outlive the backup that caused it.
  EXPECT_EQ(update_state_.status, unconfigured_component_status());
  EXPECT_EQ(member(reply, "runtime"), "null");
}

TEST_F(LivePlayerInstallationTest, AJunctionNamedLikeABackupFailsTheCheck) {
  place_component();
  ASSERT_TRUE(platform().files.create_directory(folder_ + "-target"));
  // The junction leads to a real directory, so a look that followed it would find nothing odd. The
  // whole check fails, and the message names the junction and not its target.
  control(json::write_compact(json::Value::object({{"op", "reparse"},
                                                   {"path", folder_ + ".previous-j"},
                                                   {"kind", "junction"},
                                                   {"target", folder_ + "-target"}})));
  auto reply = check_live_player_installation(platform(), state_, update_state_);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "旧组件备份路径不是安全目录，已停止清理：" + folder_ + ".previous-j");
}

struct InstalledCase {
  const char* text;
  bool usable;
};

class WebView2InstalledVersions : public LivePlayerInstallationTest,
                                  public ::testing::WithParamInterface<InstalledCase> {};

TEST_P(WebView2InstalledVersions, OnlyFourNumbersAndAChannelWordAreUsable) {
  control(json::write_compact(json::Value::object({{"op", "webview2"}, {"runtime", GetParam().text}})));
  const auto version = webview2_runtime_status(probe(), folder_);
  ASSERT_TRUE(version) << version.error().message;
  // A refused text is a successful look without a value; the error side of the result is kept for
  // looks that failed.
  EXPECT_EQ(version->has_value(), GetParam().usable) << GetParam().text;
}

// Space around the text is dropped, and one channel word may follow in either case. "stable" is no
// such word, and "beta x" has one word too many. 4294967296 is 2^32, one more than 32 bits hold,
// and four zeros are refused although their form is right.
INSTANTIATE_TEST_SUITE_P(Texts, WebView2InstalledVersions,
                         ::testing::Values(InstalledCase{"120.0.2210.91", true}, InstalledCase{" 1.2.3.4 beta\n", true},
                                           InstalledCase{"1.2.3.4 DEV", true}, InstalledCase{"1.2.3.4 Canary", true},
                                           InstalledCase{"1.2.3", false}, InstalledCase{"0.0.0.0", false},
                                           InstalledCase{"1.2.3.4 stable", false},
                                           InstalledCase{"1.2.3.4 beta x", false},
                                           InstalledCase{"1.2.3.4294967296", false}, InstalledCase{"", false}));

TEST_F(LivePlayerInstallationTest, AFixedRuntimeIsUsedOnlyWhenItIsTheOneComplete) {
  // With the machine's own runtime gone, just the folders inside the component can supply a
  // version.
  control(R"({"op":"webview2","runtime":null})");
  EXPECT_EQ(webview2_runtime_status(probe(), folder_), std::nullopt);
  place_fixed_runtime("Microsoft.WebView2.FixedVersionRuntime.119.0.1.2.x64", "119.0.1.2");
  EXPECT_EQ(webview2_runtime_status(probe(), folder_), "119.0.1.2");

  // A look that fails (a scanner holds the folder) is the error, never "no runtime".
  int failed_looks = 0;
  // Each round lets one more query of this kind through before one fails. The first round whose
  // failure is never reached has passed the last query: with two queries, skips 0 and 1 fail and
  // skip 2 ends the loop.
  for (const char* query : kova::testing::kExistenceQueries) {
    for (int skip = 0;; ++skip) {
      Result<std::optional<std::string>> detected = fail("not looked");
      {
        const kova::testing::OneFailedQuery failing(faults(), query, platform::win32::kSharingViolation, skip);
        detected = webview2_runtime_status(probe(), folder_);
        // Cleared before the break, so that no pending fault reaches the next round or the looks
        // after the loop.
        faults().clear();
        if (!failing.reached()) break;
      }
      ++failed_looks;
      ASSERT_FALSE(detected) << query << " after " << skip;
      EXPECT_TRUE(detected.error().message.starts_with(kWebView2LookFailed)) << detected.error().message;
      EXPECT_NE(detected.error().message.find(platform::win32_message(platform::win32::kSharingViolation)),
                std::string::npos)
          << detected.error().message;
    }
  }
  // Without this count the sweep would also pass if no query had ever been hit.
  EXPECT_GT(failed_looks, 2);

  place_fixed_runtime("Microsoft.WebView2.FixedVersionRuntime.121.0.0.1.x64", "121.0.0.1");
  EXPECT_EQ(webview2_runtime_status(probe(), folder_), std::nullopt) << "two runtimes: neither";
  // Taking the browser out of the 121 folder leaves 119 as the one complete runtime again.
  place_fixed_runtime("Microsoft.WebView2.FixedVersionRuntime.121.0.0.1.x64", nullptr);
  EXPECT_EQ(webview2_runtime_status(probe(), folder_), "119.0.1.2") << "one without its browser is no runtime";
  // A junction to a complete runtime is not taken for one.
  control(json::write_compact(json::Value::object(
      {{"op", "reparse"},
       {"path", folder_ + "\\runtime\\webview2\\Microsoft.WebView2.FixedVersionRuntime.122.0.0.1.x64"},
       {"kind", "junction"},
       {"target", folder_ + "\\runtime\\webview2\\Microsoft.WebView2.FixedVersionRuntime.119.0.1.2.x64"}})));
  // Had the junction counted, there would be two complete runtimes and the answer would be empty,
  // as it was above.
  EXPECT_EQ(webview2_runtime_status(probe(), folder_), "119.0.1.2");
}

}  // namespace
}  // namespace kova::update
