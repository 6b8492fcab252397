// The update check over the machine's component folders and a stand-in update site:
// its outcomes, what it keeps of a verified package, and its refusals.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"
#include "unit/games/failed_query_sweep.h"
#include "unit/update/component_fixture.h"
#include "unit/update/stand_in_site.h"
#include "update/component_inventory.h"
#include "update/component_package.h"
#include "update/live_player_update_check.h"

namespace kova::update {
namespace {

using namespace testing;

// The notes key is added only when the manifest has notes, so a manifest without them lacks the
// key instead of carrying null.
std::string manifest_json(const Manifest& manifest) {
  json::Value out = json::Value::object({{"version", json::Value(manifest.version)},
                                         {"url", json::Value(manifest.url)},
                                         {"sha256", json::Value(manifest.sha256)},
                                         {"signature", json::Value(manifest.signature)}});
  if (manifest.notes) out.push("notes", json::Value(*manifest.notes));
  return json::write_compact(out);
}

class ComponentCheckTest : public kova::testing::SimTest {
 protected:
  // The base class goes first because the install folder is worked out from the platform's
  // environment.
  void SetUp() override {
    SimTest::SetUp();
    entry_ = config_entry(kEndpoint, maker_public_key_base64());
    install_ = *component_install_dir(platform().environment);
  }

  // The package was built on a handle from the platform's files, so it is released before the base
  // class tears down.
  void TearDown() override {
    state_.verified_package.reset();
    SimTest::TearDown();
  }

  // The config entry is passed by address, so a test that reassigns entry_ changes what the next
  // check reads.
  ComponentCheckContext context() {
    return ComponentCheckContext{platform().environment, platform().files, platform().directories, site_, &entry_};
  }

  // A failed check still counts as a reply here: its failure is in the status, with phase "error".
  // An error result is what a refused second check gives, so the test for that calls
  // check_component_update itself.
  json::Value check() {
    auto reply = check_component_update(context(), state_);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? *reply : json::Value();
  }

  // Turns a reply's value into plain text for comparison. Strings come without quotes, numbers and
  // booleans in their JSON form, such as 4096 or false. A missing key and a JSON null both give
  // "null", so this helper cannot tell them apart.
  static std::string text_of(const json::Value& reply, std::string_view key) {
    const json::Value* value = reply.find(key);
    if (!value || value->is_null()) return "null";
    if (const std::string* text = value->as_string()) return *text;
    return json::write_compact(*value);
  }

  // Adds to the queue of answers, whereas tests that assign to answers replace whatever was left
  // in it.
  void serve(const Manifest& manifest) { site_.answers.push_back({.body = manifest_json(manifest)}); }

  Manifest release(const std::string& version) { return signed_manifest(package(version), version); }
  static std::string package(const std::string& version) { return write_raw_zip(component_entries(version)); }

  // An empty folder stands for the install folder. The files come from the same package builder
  // that release() signs, so a placed component and a served manifest of one version belong
  // together.
  void place(const std::string& version, const std::string& folder = {}) {
    ASSERT_TRUE(extract_component_package(platform().files, package(version), folder.empty() ? install_ : folder));
  }

  // A verified package ready to install, as a download leaves it.
  std::string hold_verified_package(const Manifest& manifest) {
    // The path is fixed and is handed back, so a test can look for the file after the package
    // object is gone.
    const std::string path = *platform().environment.known_folder(platform::KnownFolder::LocalAppData) +
                             "\\Temp\\kova-live-player-verified-abc123";
    (void)platform().files.create_directory(*platform::paths::parent(path));
    auto handle = platform().files.create_new(path);
    EXPECT_TRUE(handle);
    state_.verified_package = std::make_unique<VerifiedComponentPackage>(platform().files, *handle, path);
    state_.manifest = manifest;
    // The status has to agree with the slots: a held package goes with phase verified, permission
    // to install and a finished 4096 of 4096 download, which the tests later expect to be kept.
    state_.status.phase = "verified";
    state_.status.can_install = true;
    state_.status.downloaded = 4096;
    state_.status.total = 4096;
    state_.status.version = manifest.version;
    return path;
  }

  // Sends one request to the simulated machine's control, over the same machine and faults as the
  // platform. The tests use it to make junctions.
  std::string control(const std::string& request) {
    platform::sim::SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    return sim.handle(request);
  }

  json::Value entry_;
  std::string install_;
  StandInSite site_;
  LivePlayerUpdateState state_;
};

// With no component on disk the check offers an install rather than a repair, reports no current
// version, and stores the manifest in the state.
TEST_F(ComponentCheckTest, NothingInstalledIsAvailable) {
  serve(release("1.4.0"));
  const json::Value reply = check();
  EXPECT_EQ(text_of(reply, "phase"), "available");
  EXPECT_EQ(text_of(reply, "message"), "可以下载并安装组件。");
  EXPECT_EQ(text_of(reply, "version"), "1.4.0");
  EXPECT_EQ(text_of(reply, "currentVersion"), "null");
  ASSERT_EQ(site_.requests.size(), 1u);
  EXPECT_EQ(site_.requests[0].url, kEndpoint);
  // Redirects are not followed, so a 302 arrives as an answer of its own and is reported as a
  // failed status in the next test.
  EXPECT_FALSE(site_.requests[0].follow_redirects);
  EXPECT_EQ(site_.requests[0].total_timeout, std::chrono::milliseconds(20'000));
  EXPECT_TRUE(state_.manifest);
}

TEST_F(ComponentCheckTest, FailuresBecomeTheStatus) {
  Manifest unbound = release("1.4.0");
  // The signature's second argument names no version, while the manifest announces 1.4.0, so the
  // check must refuse it although the manifest's form is valid.
  unbound.signature = signature_base64("x", "timestamp:1");
  struct Case {
    const char* what;
    StandInSite::Answer answer;
    std::string message_start;
    std::string code;
  };
  // Messages are compared by their start, since some go on with details. 299 + 300 gives 599, a
  // status with no known reason phrase, which brings out the placeholder text. A transport failure
  // with an empty code falls back to network_request_failed. 131,073 blanks are one byte over 128
  // KiB (131,072); with the length unannounced, the excess has to be noticed from the body itself.
  const std::vector<Case> cases{
      {"extra key", {.body = R"({"version":"1.4.0","url":"u","sha256":"s","signature":"g","more":1})"},
       "组件更新清单格式无效：", "manifest_fetch_or_parse_failed"},
      {"redirect", {.status = 302}, "组件更新清单返回了失败状态：HTTP 302 Found", "http_status_error"},
      {"unknown status", {.status = 299 + 300}, "组件更新清单返回了失败状态：HTTP 599 <unknown status code>",
       "http_status_error"},
      {"service stopped", {.failure = Error{"connection refused", "network_connect_failed"}},
       "组件更新清单读取失败 [network_connect_failed]：connection refused", "network_connect_failed"},
      {"silence", {.failure = Error{"timed out", "network_timeout"}}, "组件更新清单读取失败 [network_timeout]：",
       "network_timeout"},
      {"other failure", {.failure = Error{"odd", ""}}, "组件更新清单读取失败 [network_request_failed]：odd",
       "network_request_failed"},
      {"unbound signature", {.body = manifest_json(unbound)}, "组件包签名未绑定清单版本。",
       "package_signature_invalid"},
      {"announced too large", {.body = std::string(131'073, ' ')}, "组件更新清单格式无效：清单超过 128 KiB",
       "manifest_fetch_or_parse_failed"},
      {"too large unannounced", {.body = std::string(131'073, ' '), .announce_length = false},
       "组件更新清单格式无效：清单超过 128 KiB", "manifest_fetch_or_parse_failed"},
  };
  // All cases run on one state. That works because the error phase left by one case does not count
  // as a running task for the next.
  for (const Case& c : cases) {
    site_.answers = {c.answer};
    const json::Value reply = check();
    EXPECT_EQ(text_of(reply, "phase"), "error") << c.what;
    EXPECT_TRUE(text_of(reply, "message").starts_with(c.message_start)) << c.what << ": " << text_of(reply, "message");
    EXPECT_EQ(text_of(reply, "errorCode"), c.code) << c.what;
    EXPECT_EQ(text_of(reply, "canInstall"), "false") << c.what;
  }
}

TEST_F(ComponentCheckTest, TheManifestLimitIsTheBodyNotMore) {
  Manifest manifest = release("1.4.0");
  std::string body = manifest_json(manifest);
  // Blanks after a JSON document are allowed, so padding brings the body to exactly 131,072 bytes
  // without spoiling it. The limit is inclusive: this size passes, and one byte more is refused in
  // the test above.
  body.append(131'072 - body.size(), ' ');
  site_.answers = {{.body = body}};
  EXPECT_EQ(text_of(check(), "phase"), "available");
}

// The refusal comes back as an error result and leaves the status untouched, so the progress of
// the running task is not overwritten.
TEST_F(ComponentCheckTest, ASecondCheckWhileOneRunsChangesNothing) {
  for (const char* running : {"checking", "downloading", "installing"}) {
    state_.status.phase = running;
    const ComponentUpdateStatus before = state_.status;
    auto reply = check_component_update(context(), state_);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "组件更新任务正在进行。");
    EXPECT_EQ(state_.status, before);
  }
  // No answer was queued and no request was made: the refusal comes before the site is contacted.
  EXPECT_TRUE(site_.requests.empty());
}

TEST_F(ComponentCheckTest, UnconfiguredKeepsTheSlots) {
  place("1.3.0");
  const std::string staged = hold_verified_package(release("1.4.0"));
  // A null entry means no update source. That ends the check without an error, and the local
  // version is still read and reported.
  entry_ = json::Value(nullptr);
  const json::Value reply = check();
  EXPECT_EQ(text_of(reply, "phase"), "unconfigured");
  EXPECT_EQ(text_of(reply, "message"), "组件更新源尚未配置。");
  EXPECT_EQ(text_of(reply, "currentVersion"), "1.3.0");
  // Losing the source says nothing about the package already verified, so the manifest, the
  // package and its file all stay.
  EXPECT_TRUE(state_.manifest && state_.verified_package);
  EXPECT_TRUE(platform().files.metadata(staged));
}

TEST_F(ComponentCheckTest, WithAPlacedComponent) {
  place("1.4.0");
  serve(release("1.4.0"));
  EXPECT_EQ(text_of(check(), "phase"), "up_to_date");

  // The version file still says 1.4.0, equal to the served version. The missing file alone turns
  // "up to date" into an offer to repair.
  ASSERT_TRUE(platform().files.delete_file(install_ + "\\runtime\\ocr\\tessdata\\chi_sim.traineddata"));
  serve(release("1.4.0"));
  json::Value reply = check();
  EXPECT_EQ(text_of(reply, "phase"), "available");
  EXPECT_EQ(text_of(reply, "message"), "可以下载并修复组件安装。");

  // A folder named like the file does not count.
  ASSERT_TRUE(platform().files.create_directory(install_ + "\\runtime\\ocr\\tessdata\\chi_sim.traineddata"));
  serve(release("1.4.0"));
  EXPECT_EQ(text_of(check(), "message"), "可以下载并修复组件安装。");
}

// A component file that cannot be looked at or read (a scanner holds it) is not a
// missing one: whichever look or read fails, the check ends in that failure or answers
// as it did without the fault, and never offers the whole reinstall.
TEST_F(ComponentCheckTest, AFailedLookIsNeverAnIncompleteComponent) {
  place("1.4.0");
  int failed = 0;
  for (const char* query : {"GetFileAttributesExW", "FindFirstFileW", "ReadFile"}) {
    // The loop has no limit of its own. Skip 0 fails the first matching call, skip 1 the second,
    // and so on; it ends when the check finishes before the fault is reached, which means that
    // every call of that kind has had its turn.
    for (int skip = 0;; ++skip) {
      serve(release("1.4.0"));
      json::Value reply;
      {
        // The guard lives in its own block so the fault is gone before the next round. Whether it
        // was reached must be asked while the guard still exists.
        const kova::testing::OneFailedQuery failing(faults(), query, platform::win32::kSharingViolation, skip);
        reply = check();
        faults().clear();
        if (!failing.reached()) break;
      }
      SCOPED_TRACE(std::string(query) + " after " + std::to_string(skip));
      // Some failed calls may be tolerated, but then the answer must match the one without a
      // fault. An "available" here would offer a reinstall because of a file that was merely
      // locked, and the expectations below reject it.
      if (text_of(reply, "phase") == "up_to_date") continue;
      // Counts the rounds that ended in an error. Without this count the test would also pass if
      // no fault had any effect.
      ++failed;
      EXPECT_EQ(text_of(reply, "phase"), "error");
      // The system's own text for the sharing violation must be in the message, so the user sees
      // the real cause.
      EXPECT_NE(text_of(reply, "message").find(platform::win32_message(platform::win32::kSharingViolation)),
                std::string::npos)
          << text_of(reply, "message");
    }
  }
  EXPECT_GT(failed, 0);
  // A round that ends before the site is asked may leave its answer queued, so the rest is
  // dropped.
  site_.answers.clear();
}

// A source older than the component, 1.3.9 against 1.4.0, discards the held manifest and package
// and deletes the staged file. A failed request, by contrast, keeps them.
TEST_F(ComponentCheckTest, ADowngradeEmptiesBothSlots) {
  place("1.4.0");
  const std::string staged = hold_verified_package(release("1.4.0"));
  serve(release("1.3.9"));
  const json::Value reply = check();
  EXPECT_EQ(text_of(reply, "message"), "更新源版本 1.3.9 低于本地版本 1.4.0，已拒绝降级。");
  EXPECT_EQ(text_of(reply, "errorCode"), "component_update_failed");
  EXPECT_FALSE(state_.manifest);
  EXPECT_FALSE(state_.verified_package);
  EXPECT_FALSE(platform().files.metadata(staged));
}

TEST_F(ComponentCheckTest, AByteOrderMarkInTheVersionFileBlocksTheRepairRoad) {
  place("1.4.0");
  // The literal is split in two because a hex escape takes in all hex digits that follow: written
  // as one, the "1" of the version would become part of the last escape.
  ASSERT_TRUE(platform().files.write_whole(install_ + "\\version.txt", std::string_view("\xEF\xBB\xBF" "1.4.0")));
  serve(release("1.4.0"));
  EXPECT_EQ(text_of(check(), "message"), "本地组件版本号无效。");
  // Only blanks: no component installed.
  ASSERT_TRUE(platform().files.write_whole(install_ + "\\version.txt", std::string_view(" \r\n\t")));
  serve(release("1.4.0"));
  // The message offers an install, not a repair: a version file of blanks counts as no component,
  // although the other files are still there.
  EXPECT_EQ(text_of(check(), "message"), "可以下载并安装组件。");
}

// A backup matters only once the component beside it is incomplete. Then the check stops with
// recovery_backup_pending instead of offering a repair, since the backup may be what the user
// needs to recover.
TEST_F(ComponentCheckTest, BackupsBesideAnIncompleteComponent) {
  place("1.4.0");
  const std::string parent = *platform::paths::parent(install_);
  const std::string backup = parent + "\\ZoroRarudiVare.previous-1-abc";
  ASSERT_TRUE(platform().files.create_directory(backup));
  // Intact: the backups wait for the next clean-up.
  serve(release("1.4.0"));
  EXPECT_EQ(text_of(check(), "phase"), "up_to_date");

  // Without its version file the component is incomplete, and the backup that was ignored a moment
  // ago now blocks the check.
  ASSERT_TRUE(platform().files.delete_file(install_ + "\\version.txt"));
  hold_verified_package(release("1.4.0"));
  serve(release("1.4.0"));
  const json::Value reply = check();
  EXPECT_EQ(text_of(reply, "errorCode"), "recovery_backup_pending");
  EXPECT_EQ(text_of(reply, "message"), "检测到待处理的旧组件备份，且当前组件不完整：" + backup +
                                            "。请先人工核对安装状态；暂不允许再次安装或卸载。");
  // The package held before this check is dropped with its manifest, so nothing remains that could
  // be installed over the unresolved state.
  EXPECT_FALSE(state_.verified_package);
  EXPECT_FALSE(state_.manifest);
}

TEST_F(ComponentCheckTest, WhatIsNamedLikeABackupMustBeAPlainDirectory) {
  const std::string parent = *platform::paths::parent(install_);
  place("1.4.0");
  // The junction's target is a complete component, so the refusal can only come from the junction
  // itself and not from what it leads to.
  place("1.3.0", parent + "\\target");
  ASSERT_FALSE(platform::sim::is_control_error(control(json::write_compact(json::Value::object(
      {{"op", json::Value("reparse")}, {"path", json::Value(parent + "\\ZoroRarudiVare.previous-j")},
       {"kind", json::Value("junction")}, {"target", json::Value(parent + "\\target")}})))));
  serve(release("1.4.0"));
  json::Value reply = check();
  // The installed component is intact and matches the served version, yet the check still ends in
  // an error: a suspicious backup path is not passed over.
  EXPECT_EQ(text_of(reply, "message"), "旧组件备份路径不是安全目录，已停止清理：" + parent + "\\ZoroRarudiVare.previous-j");
  EXPECT_EQ(text_of(reply, "errorCode"), "component_update_failed");
}

TEST_F(ComponentCheckTest, TheArchiveFolderIsListedAfterTheParent) {
  const std::string parent = *platform::paths::parent(install_);
  place("1.4.0");
  ASSERT_TRUE(platform().files.create_directory(parent + "\\ComponentBackups"));
  // This name ends in "a" and the one in the parent ends in "b", so the expected result, b before
  // a, shows that order goes by folder and not by name.
  ASSERT_TRUE(platform().files.create_directory(parent + "\\ComponentBackups\\ZoroRarudiVare.previous-a"));
  ASSERT_TRUE(platform().files.create_directory(parent + "\\ZoroRarudiVare.previous-b"));
  // The prefix is compared with case, so this folder is not taken for a backup and must be missing
  // from the result.
  ASSERT_TRUE(platform().files.create_directory(parent + "\\zororarudivare.previous-c"));
  auto scan = scan_component_backups(platform().files, platform().directories, install_);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(*scan, (std::vector<std::string>{parent + "\\ZoroRarudiVare.previous-b",
                                             parent + "\\ComponentBackups\\ZoroRarudiVare.previous-a"}));
  // A plain file with a backup's name fails the whole scan. No partial list comes back, so a
  // caller cannot go on with the backups found before it.
  ASSERT_TRUE(platform().files.write_whole(parent + "\\ComponentBackups\\ZoroRarudiVare.previous-f",
                                           std::string_view("file")));
  scan = scan_component_backups(platform().files, platform().directories, install_);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().message,
            "旧组件备份路径不是安全目录，已停止清理：" + parent + "\\ComponentBackups\\ZoroRarudiVare.previous-f");
}

TEST_F(ComponentCheckTest, AFolderOnTheWayThatIsNotAPlainDirectoryStopsTheScan) {
  const std::string local = *platform::paths::parent(install_);
  const std::string elsewhere = local + "\\elsewhere";
  // The component is placed one folder deeper than usual, so that its parent can itself be made a
  // junction or a file.
  const std::string parent = local + "\\Components";
  const std::string archive = parent + "\\ComponentBackups";
  const auto junction = [&](const std::string& path) {
    ASSERT_FALSE(platform::sim::is_control_error(control(json::write_compact(
        json::Value::object({{"op", "reparse"}, {"path", path}, {"kind", "junction"}, {"target", elsewhere}})))));
  };
  const auto file = [&](const std::string& path) {
    ASSERT_TRUE(platform().files.write_whole(path, std::string_view("not a folder")));
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  // The paths are worked out once and used again after each rebuild, which relies on SetUp giving
  // the same install folder. The messages differ for the parent and for the archive, so the user
  // learns which of the two is wrong.
  const Case cases[] = {
      {"parent a junction", [&] { junction(parent); }, "组件安装父目录不是安全目录，已停止清理：" + parent},
      {"parent a file", [&] { file(parent); }, "组件安装父目录不是安全目录，已停止清理：" + parent},
      {"archive a junction",
       [&] {
         ASSERT_TRUE(platform().files.create_directory(parent));
         junction(archive);
       },
       "旧组件归档目录不是安全目录，已停止清理：" + archive},
      {"archive a file",
       [&] {
         ASSERT_TRUE(platform().files.create_directory(parent));
         file(archive);
       },
       "旧组件归档目录不是安全目录，已停止清理：" + archive},
  };
  for (const Case& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    // What the link leads to looks like a backup beside a component.
    (void)platform().files.create_directory(local);
    ASSERT_TRUE(platform().files.create_directory(elsewhere));
    // This is the bait: a scan that went through the junction would find a proper backup folder
    // here and succeed, and the assertion below would print how many it listed.
    ASSERT_TRUE(platform().files.create_directory(elsewhere + "\\ZoroRarudiVare.previous-x"));
    c.arrange();
    auto scan = scan_component_backups(platform().files, platform().directories, parent + "\\ZoroRarudiVare");
    ASSERT_FALSE(scan) << c.what << " listed " << (scan ? scan->size() : 0) << " backups";
    EXPECT_EQ(scan.error().message, c.message) << c.what;
  }
}

// The held package survives as long as the source still describes the same package or the check
// fails; a newer release replaces it.
TEST_F(ComponentCheckTest, WhatAVerifiedPackageSurvives) {
  place("1.3.0");
  const Manifest held = release("1.4.0");
  struct Case {
    const char* what;
    std::function<void(StandInSite&)> answer;
    std::string phase;
    bool kept;
  };
  // Notes are not part of what identifies a package, so changing them alone must not cost the user
  // the download.
  Manifest notes_only = held;
  notes_only.notes = "new notes";
  Manifest upper = held;
  // Hex digests mean the same in either case, so the comparison has to ignore it. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Manifest foreign = held;
  // A package address on another host than the update source is refused, but this counts as a
  // failed check and the held package stays.
  foreign.url = "https://elsewhere.example/p.zip";
  const std::vector<Case> cases{
      {"notes only", [&](StandInSite& s) { s.answers = {{.body = manifest_json(notes_only)}}; }, "verified", true},
      {"digest case", [&](StandInSite& s) { s.answers = {{.body = manifest_json(upper)}}; }, "verified", true},
      {"server down",
       [&](StandInSite& s) { s.answers = {{.failure = Error{"refused", "network_connect_failed"}}}; }, "error", true},
      {"package on another host", [&](StandInSite& s) { s.answers = {{.body = manifest_json(foreign)}}; }, "error",
       true},
      {"newer version", [&](StandInSite& s) { s.answers = {{.body = manifest_json(release("1.5.0"))}}; }, "available",
       false},
  };
  for (const Case& c : cases) {
    // Sets up the package, manifest and status anew, because the previous case may have left an
    // error or an emptied slot.
    const std::string staged = hold_verified_package(held);
    c.answer(site_);
    const json::Value reply = check();
    EXPECT_EQ(text_of(reply, "phase"), c.phase) << c.what;
    // In the two error cases that keep the package, canInstall stays true: the failed check does
    // not block installing what was verified before.
    EXPECT_EQ(text_of(reply, "canInstall"), c.kept ? "true" : "false") << c.what;
    EXPECT_EQ(static_cast<bool>(state_.verified_package), c.kept) << c.what;
    EXPECT_EQ(static_cast<bool>(platform().files.metadata(staged)), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(text_of(reply, "downloaded"), "4096") << c.what;
      EXPECT_EQ(text_of(reply, "total"), "4096") << c.what;
    }
    // The staged path is the same in all cases, so the file has to go before the next case creates
    // it again.
    state_.verified_package.reset();
  }
}

TEST_F(ComponentCheckTest, AKeptPackageAfterAFailureReturnsToVerified) {
  place("1.3.0");
  const Manifest held = release("1.4.0");
  hold_verified_package(held);
  site_.answers = {{.failure = Error{"refused", "network_connect_failed"}}};
  json::Value reply = check();
  // The message says first that the package was kept and then gives the failure in full, while the
  // error code and the held version stay readable on their own.
  EXPECT_EQ(text_of(reply, "message"),
            "本次检查失败，仍保留先前已校验的组件包：组件更新清单读取失败 [network_connect_failed]：refused");
  EXPECT_EQ(text_of(reply, "errorCode"), "network_connect_failed");
  EXPECT_EQ(text_of(reply, "version"), "1.4.0");
  // Serving the same manifest again leads back to verified without a new download.
  serve(held);
  reply = check();
  EXPECT_EQ(text_of(reply, "phase"), "verified");
  EXPECT_EQ(text_of(reply, "message"), "已保留已下载并校验的组件包，可以直接安装。");
  EXPECT_EQ(text_of(reply, "currentVersion"), "1.3.0");

  // Up to date drops it: only "available" keeps a package.
  const std::string staged = state_.verified_package->path();
  // Puts version 1.4.0 in place as if it had been installed by other means, so the held package
  // has nothing left to update.
  place("1.4.0");
  serve(held);
  EXPECT_EQ(text_of(check(), "phase"), "up_to_date");
  EXPECT_FALSE(state_.verified_package);
  EXPECT_FALSE(platform().files.metadata(staged));
}

// Unlike a failed request, a source address that breaks the rules takes away the permission to
// install, although the manifest and package stay in the state.
TEST_F(ComponentCheckTest, AnInvalidSourceKeepsTheSlotsButNotCanInstall) {
  hold_verified_package(release("1.4.0"));
  // Only the scheme matters here: the address is plain http where HTTPS is required.
  entry_ = config_entry("http://service.kova.example/x.json", maker_public_key_base64());
  const json::Value reply = check();
  EXPECT_EQ(text_of(reply, "message"), "组件更新地址必须是无凭据、无查询参数的 HTTPS 地址。");
  EXPECT_EQ(text_of(reply, "canInstall"), "false");
  EXPECT_TRUE(state_.verified_package && state_.manifest);
}

}  // namespace
}  // namespace kova::update
