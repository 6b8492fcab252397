// The updater's state: its initial status, the writer with its nulls, and the task
// operations every action goes through.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/paths.h"
#include "support/sim_test.h"
#include "update/app_update_state.h"

namespace kova::update {
namespace {

// Compares the whole compact text, so key names, key order and the null form are all pinned at
// once. In a new status, version, notes and total have no value and are written as null rather
// than left out, while downloaded is 0 and canInstall is false.
TEST(UpdateStatusWriter, EveryKeyInOrderAbsentOnesAsNull) {
  EXPECT_EQ(json::write_compact(serialize_update_status(new_update_status())),
            R"({"phase":"unconfigured","currentVersion":"0.1.123","version":null,"notes":null,"downloaded":0,)"
            R"("total":null,"message":"更新发布源尚未配置。","canInstall":false})");
  UpdateStatus status = new_update_status();
  status.phase = "verified";
  status.version = "0.1.124";
  status.notes = "n";
  status.downloaded = 10;
  status.total = 10;
  status.message = "m";
  status.can_install = true;
  EXPECT_EQ(json::write_compact(serialize_update_status(status)),
            R"({"phase":"verified","currentVersion":"0.1.123","version":"0.1.124","notes":"n","downloaded":10,)"
            R"("total":10,"message":"m","canInstall":true})");
}

// A refused begin must leave the state exactly as it was; an accepted one replaces the signal, the
// message and the progress together.
TEST(UpdateTask, BeginRefusesInEveryBusyPhase) {
  for (std::string_view busy : {app_phase::kChecking, app_phase::kDownloading, app_phase::kVerifying}) {
    UpdateState state;
    reset_update_state(state);
    state.status.phase = std::string(busy);
    // A progress other than zero makes a refused begin that still reset the counters show up in
    // the comparison with the copy.
    state.status.downloaded = 5;
    const UpdateStatus before = state.status;
    // The refusal depends on the phase the state is in, not on the one asked for: downloading is
    // refused during a check as well as during a download.
    auto begun = begin_update_task(state, app_phase::kDownloading);
    ASSERT_FALSE(begun) << busy;
    EXPECT_EQ(begun.error().message, "更新任务正在进行，请等待或取消。");
    EXPECT_EQ(state.status, before);
    EXPECT_FALSE(state.cancel_signal);
  }
  UpdateState state;
  reset_update_state(state);
  // The leftover 5 of 9 must not carry over: after the begin, downloaded is 0 and total has no
  // value.
  state.status.phase = std::string(app_phase::kAvailable);
  state.status.downloaded = 5;
  state.status.total = 9;
  auto checking = begin_update_task(state, app_phase::kChecking);
  ASSERT_TRUE(checking);
  // The caller and the state share one signal, so a cancel raised through the state reaches the
  // task that was started.
  EXPECT_EQ(state.cancel_signal, *checking);
  EXPECT_EQ(state.status.message, "正在检查更新…");
  EXPECT_EQ(state.status.downloaded, 0u);
  EXPECT_FALSE(state.status.total);
  // The first begin left the phase at checking, which would refuse the second, so the phase is
  // moved by hand to error, which is not busy.
  state.status.phase = std::string(app_phase::kError);
  auto downloading = begin_update_task(state, app_phase::kDownloading);
  ASSERT_TRUE(downloading);
  // The first signal is still held here, so its address cannot be reused and the inequality really
  // proves a new signal.
  EXPECT_NE(*downloading, *checking);
  EXPECT_EQ(state.status.phase, "downloading");
  EXPECT_EQ(state.status.message, "正在下载更新…");
}

class UpdateStagingTest : public kova::testing::SimTest {};

TEST_F(UpdateStagingTest, FailDeletesTheStagedFileAndKeepsWhatWasFound) {
  auto& files = platform().files;
  const std::string path =
      *platform().environment.known_folder(platform::KnownFolder::LocalAppData) + "\\Temp\\kova-verified-update-abc123";
  (void)files.create_directory(*platform::paths::parent(path));
  auto handle = files.create_new(path);
  ASSERT_TRUE(handle);
  UpdateState state;
  reset_update_state(state);
  state.status.phase = std::string(app_phase::kVerified);
  state.status.version = "0.1.124";
  state.status.notes = "n";
  state.status.downloaded = 7;
  state.status.total = 7;
  state.status.can_install = true;
  state.pending_update = AppRelease{"0.1.124", "n", std::nullopt, "https://x/p.zip", "sig"};
  // The package takes the open handle and the path. When the failure drops it, the file must be
  // gone from disk too, which the metadata lookup at the end confirms.
  state.staged_package = std::make_unique<StagedUpdatePackage>(files, *handle, path);
  state.cancel_signal = std::make_shared<platform::HttpCancel>();
  const UpdateStatus copy = fail_update_task(state, "失败。");
  EXPECT_EQ(copy, state.status);
  EXPECT_EQ(copy.phase, "error");
  EXPECT_EQ(copy.message, "失败。");
  // Only the right to install goes; version, notes and the 7 of 7 progress stay beside the error.
  EXPECT_FALSE(copy.can_install);
  EXPECT_EQ(copy.version, "0.1.124");
  EXPECT_EQ(copy.notes, "n");
  EXPECT_EQ(copy.downloaded, 7u);
  EXPECT_EQ(copy.total, 7u);
  EXPECT_TRUE(state.pending_update);
  EXPECT_FALSE(state.staged_package);
  EXPECT_FALSE(state.cancel_signal);
  EXPECT_FALSE(files.metadata(path));
}

// Nothing but the JSON boolean true enables: the text "true", a missing key, an entry that is no
// object and a null pointer all read as disabled.
TEST(UpdateInstallEnabled, OnlyJsonTrueEnables) {
  struct Case {
    json::Value entry;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{
           {json::Value::object({{"installEnabled", json::Value(true)}}), true},
           {json::Value::object({{"installEnabled", json::Value(false)}}), false},
           {json::Value::object({{"installEnabled", json::Value("true")}}), false},
           {json::Value::object({}), false},
           {json::Value("text"), false},
       })
    EXPECT_EQ(update_install_enabled(&c.entry), c.enabled) << json::write_compact(c.entry);
  EXPECT_FALSE(update_install_enabled(nullptr));
}

}  // namespace
}  // namespace kova::update
