#include "games/ifeo/ifeo_priority.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "games/game_id.h"
#include "games_fixture.h"
#include "platform/sim/registry/sim_registry.h"
#include "storage/data_folder.h"
#include "tweaks/registry_values.h"

namespace kova::games {
namespace {

using platform::RegistryRoot;

const std::string kImageKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\g1.exe";
const std::string kPerfOptionsKey = kImageKey + "\\PerfOptions";

// A registry path as it stands inside a JSON string.
std::string text_of_json(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class IfeoPriorityTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    game_ = game("g1");
  }
  platform::sim::SimRegistry& registry() { return host().registry(); }
  void set_outside(std::optional<std::uint32_t> value) {
    if (value)
      registry().outside_set_value(RegistryRoot::LocalMachine, kPerfOptionsKey, "CpuPriorityClass",
                                   platform::reg_dword(*value));
    else
      registry().outside_delete_value(RegistryRoot::LocalMachine, kPerfOptionsKey, "CpuPriorityClass");
  }
  std::optional<std::uint32_t> value() {
    return tweaks::read_registry_dword(registry(), RegistryRoot::LocalMachine, kPerfOptionsKey,
                                       "CpuPriorityClass");
  }
  std::string snapshot_file() { return data_file("game-snapshots/g1.json"); }
  std::string snapshot_text() { return testing::read_host_file(snapshot_file()); }

  GameEntry game_;
};

// Whatever stood there before the first write comes back exactly; a 6 we did not
// write is never taken over.
TEST_F(IfeoPriorityTest, SwitchingOnAndOffRestoresTheValueThatStoodBefore) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> before;
    const char* snapshot;
  };
  const Case cases[] = {
      {"absent", std::nullopt,
       "{\n  \"game_id\": \"g1\",\n  \"process_name\": \"g1\",\n  \"original_value\": null\n}"},
      {"another tool's 3", 3,
       "{\n  \"game_id\": \"g1\",\n  \"process_name\": \"g1\",\n  \"original_value\": 3\n}"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_outside(c.before);
    EXPECT_FALSE(is_ifeo_priority_applied(context(), "g1"));
    ASSERT_TRUE(apply_ifeo_cpu_priority(context(), game_));
    EXPECT_EQ(value(), 6u);
    EXPECT_EQ(snapshot_text(), c.snapshot);
    EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), true);
    EXPECT_TRUE(is_ifeo_priority_applied(context(), "g1"));
    // Switching on again keeps the first snapshot, not our own 6.
    ASSERT_TRUE(apply_ifeo_cpu_priority(context(), game_));
    EXPECT_EQ(snapshot_text(), c.snapshot);

    ASSERT_TRUE(restore_ifeo_cpu_priority(context(), game_));
    EXPECT_EQ(value(), c.before);
    EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), false);
    // The key stays, also the one our first write created.
    EXPECT_TRUE(registry().key_exists(RegistryRoot::LocalMachine, kPerfOptionsKey));
  }

  set_outside(6);
  EXPECT_EQ(apply_ifeo_cpu_priority(context(), game_).error().message,
            std::string(kIfeoTakenByOtherTool));
  EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), false);
  EXPECT_EQ(value(), 6u);
}

// A rollback never deletes the "PerfOptions" key or the image key above it: not when
// our write created them, not when they are empty again, not when a snapshot of an
// earlier build lists them as created by us.
TEST_F(IfeoPriorityTest, ARollbackKeepsTheKeysEvenWhenItsWriteCreatedThem) {
  const std::string listed_as_ours =
      "{\"game_id\":\"g1\",\"process_name\":\"g1\",\"original_value\":null,\"created_keys\":[\"" +
      text_of_json(kPerfOptionsKey) + "\",\"" + text_of_json(kImageKey) + "\"]}";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
  };
  const Case cases[] = {
      {"created by the first write", [] {}},
      {"an earlier build's snapshot listing the keys as created",
       [&] { testing::write_host_file(snapshot_file(), listed_as_ours); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(registry().key_exists(RegistryRoot::LocalMachine, kImageKey));
    ASSERT_TRUE(apply_ifeo_cpu_priority(context(), game_));
    c.meanwhile();
    ASSERT_TRUE(restore_ifeo_cpu_priority(context(), game_));
    EXPECT_EQ(value(), std::nullopt);
    EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), false);
    EXPECT_TRUE(registry().key_exists(RegistryRoot::LocalMachine, kPerfOptionsKey));
    EXPECT_TRUE(registry().key_exists(RegistryRoot::LocalMachine, kImageKey));
    for (const auto& path : {kPerfOptionsKey, kImageKey})
      (void)platform().registry.delete_key(RegistryRoot::LocalMachine, path);
  }
}

TEST_F(IfeoPriorityTest, AnOutsideChangeAfterOurWriteStillRollsBackToTheRecordedValue) {
  set_outside(3);
  ASSERT_TRUE(apply_ifeo_cpu_priority(context(), game_));
  set_outside(2);
  EXPECT_FALSE(is_ifeo_priority_applied(context(), "g1"));
  EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), true);
  ASSERT_TRUE(restore_ifeo_cpu_priority(context(), game_));
  EXPECT_EQ(value(), 3u);
}

TEST_F(IfeoPriorityTest, ASnapshotWrittenBeforeARestartIsRestoredByTheNextProcess) {
  set_outside(3);
  ASSERT_TRUE(apply_ifeo_cpu_priority(context(), game_));
  reopen();
  EXPECT_TRUE(is_ifeo_priority_applied(context(), "g1"));
  ASSERT_TRUE(restore_ifeo_cpu_priority(context(), game_));
  EXPECT_EQ(value(), 3u);
}

// The snapshot decides the rollback only when it belongs to this game's image.
TEST_F(IfeoPriorityTest, TheSnapshotIsReadLenientlyAndMustNameTheSameImage) {
  struct Case {
    const char* text;
    std::string process_name;
    std::optional<std::string> error;  // none: the rollback proceeds to 5
  };
  const Case cases[] = {
      {R"({"game_id":"g1","process_name":"G1","original_value":5,"extra":1})", "g1", std::nullopt},
      {R"(["g1","g1",5])", "g1", std::nullopt},
      {R"({"game_id":"g1","process_name":"g1"})", "g1", std::nullopt},
      {R"({"game_id":"g1","process_name":"g2","original_value":5})", "g1",
       "IFEO 快照与当前游戏进程名不一致"},
      {R"({"game_id":"g1","process_name":"g1x","original_value":5})", "g1",
       "IFEO 快照与当前游戏进程名不一致"},
      {R"(["g1","g1"])", "g1",
       "IFEO 快照损坏: invalid length 2, expected struct IfeoSnapshot with 3 elements"},
      {R"({"game_id":"g1"})", "g1", "IFEO 快照损坏: missing field `process_name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_outside(6);
    testing::write_host_file(snapshot_file(), c.text);
    auto restored = restore_ifeo_cpu_priority(context(), game_);
    if (!c.error) {
      ASSERT_TRUE(restored) << restored.error().message;
      EXPECT_EQ(value(), std::string(c.text).find('5') == std::string::npos ? std::nullopt
                                                                            : std::optional(5u));
      EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), false);
      continue;
    }
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().message.starts_with(*c.error)) << restored.error().message;
    EXPECT_EQ(value(), 6u);
    EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), true);
  }
  std::filesystem::remove(host().host_file(snapshot_file()));
  EXPECT_EQ(restore_ifeo_cpu_priority(context(), game_).error().message,
            "找不到该游戏的 IFEO 快照");
}

// Outside input never reaches the registry or the disk in a form it could misuse.
TEST_F(IfeoPriorityTest, NamesAndTheDataFolderAreCheckedBeforeTheRegistry) {
  GameEntry climbing = game_;
  climbing.process_name = "..\\g1";
  GameEntry bad_id = game_;
  bad_id.id = "../g1";
  for (const auto* entry : {&climbing, &bad_id}) {
    const auto expected = entry == &climbing ? std::string(kIfeoInvalidProcessName)
                                             : std::string(kInvalidGameIdFileName);
    EXPECT_EQ(apply_ifeo_cpu_priority(context(), *entry).error().message, expected);
    EXPECT_EQ(restore_ifeo_cpu_priority(context(), *entry).error().message, expected);
  }
  set_outside(6);
  EXPECT_FALSE(is_ifeo_priority_applied(context(), "..\\g1"));
  EXPECT_FALSE(is_ifeo_priority_applied(context(), "a/g1"));

  set_outside(std::nullopt);
  platform().environment.unset_var("APPDATA");
  EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), false);
  EXPECT_EQ(apply_ifeo_cpu_priority(context(), game_).error().message,
            storage::kDataFolderUnavailable);
  EXPECT_EQ(restore_ifeo_cpu_priority(context(), game_).error().message,
            storage::kDataFolderUnavailable);
  EXPECT_EQ(value(), std::nullopt);
}

// Every failure after the snapshot was written keeps it, so a later restore still
// knows the value to put back.
TEST_F(IfeoPriorityTest, FailuresKeepTheSnapshot) {
  set_outside(3);
  faults().fail_next("RegSetValueExW", platform::win32::kAccessDenied);
  EXPECT_TRUE(apply_ifeo_cpu_priority(context(), game_)
                  .error()
                  .message.starts_with("RegSetValueExW failed for: "));
  EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), true);
  ASSERT_TRUE(apply_ifeo_cpu_priority(context(), game_));

  faults().fail_next("RegSetValueExW", platform::win32::kAccessDenied);
  EXPECT_TRUE(restore_ifeo_cpu_priority(context(), game_)
                  .error()
                  .message.starts_with("RegSetValueExW failed for: "));
  EXPECT_EQ(value(), 6u);
  EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), true);

  // The read-back after the rollback does not show the recorded value.
  faults().fail_next("RegQueryValueExW", platform::win32::kAccessDenied);
  EXPECT_EQ(restore_ifeo_cpu_priority(context(), game_).error().message,
            "IFEO 回滚后验证失败，已保留快照");
  EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), true);

  // A delete refused for a reason other than absence is a failure, not "done".
  testing::write_host_file(snapshot_file(),
                           R"({"game_id":"g1","process_name":"g1","original_value":null})");
  registry().deny_access(RegistryRoot::LocalMachine, kPerfOptionsKey, platform::reg::kSetValue);
  EXPECT_FALSE(restore_ifeo_cpu_priority(context(), game_));
  EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), true);
}

}  // namespace
}  // namespace kova::games
