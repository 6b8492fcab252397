/*
 * Checks how per-game policy documents are upgraded, refused, created, validated on save, numbered
 * and deleted. Most tests plant text or edit a policy for g1, call the store, and compare the
 * result with the policy returned or the bytes on disk. A load may itself rewrite the file, so the
 * byte comparisons tell an upgrade from a plain read. Saves are checked against the fixture's CPU
 * topology, and their revision continues from the stored document.
 */
#include "games/policy/policy_store.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "games/game_id.h"
#include "games_fixture.h"
#include "json/json.h"

namespace kova::games {
namespace {

// Leaves out schema_version and the memory fields, which the cases add. Revision 4 and updated_at
// 7 are the values an upgrade has to preserve. Some cases replace the first match of a quoted
// value such as "auto" or "off", so adding a field with the same value further up would redirect
// their edit.
constexpr const char* kCanonicalFields =
    R"("revision": 4, "enabled": true, "game_id": "g1", "process_priority": "high",
       "io_priority": "normal", "gpu_priority": "high", "thread_mode": "auto", "thread_selection": null,
       "core_selection_mode": "smart", "core_schedule_mode": "affinity", "cpu_set_ids": [256, 257],
       "disable_fullscreen_optimizations": false, "core_isolation_mode": "off",
       "isolation_physical_cores": 2, "policy_source": "smart", "updated_at": 7)";

// The extra fields go at the end, so an offset found in stored_document("") is also valid in a
// longer document.
std::string stored_document(const std::string& extra) {
  return std::string("{") + kCanonicalFields + (extra.empty() ? "" : ", " + extra) + "}";
}

class PolicyStoreTest : public testing::GamesTest {
 protected:
  std::string policy_file(const std::string& id = "g1") { return data_file("game-policies/" + id + ".json"); }
  // Writes past the store, so the text may be malformed or outdated.
  void plant(const std::string& text) { testing::write_host_file(policy_file(), text); }
  // Seconds since 1970 on the test clock.
  void set_unix_seconds(std::uint64_t seconds) {
    // A file time counts units of 100 ns, ten million to the second, from an earlier epoch than
    // 1970.
    clock_.set_wall_filetime(platform::kFiletimeUnixEpoch + seconds * 10'000'000);
  }
};

TEST_F(PolicyStoreTest, OlderAndNonCanonicalDocumentsAreUpgradedOnce) {
  struct Case {
    const char* what;
    std::string document;
    std::string level;
    bool level_enabled;
    // Whether the load has to write the file back; only the canonical document is left alone.
    bool rewritten;
  };
  // The level decides the flag: a stored "off" with the flag true loads as disabled. The replaced
  // lengths include the quotes, so "auto" is 6 characters and "off" is 5. In the case without a
  // version the level is already p5, so the missing version alone causes the rewrite.
  const Case cases[] = {
      {"canonical", stored_document(R"("schema_version": 3, "game_memory_priority_enabled": true, "game_memory_priority": "p4")"),
       "p4", true, false},
      {"version 2 with normal", stored_document(R"("schema_version": 2, "game_memory_priority_enabled": true, "game_memory_priority": "normal")"),
       "p5", true, true},
      {"no level, flag off", stored_document(R"("schema_version": 3, "game_memory_priority_enabled": false)"),
       "off", false, true},
      {"older flag key", stored_document(R"("schema_version": 3, "memory_priority_enabled": true, "game_memory_priority": "p3")"),
       "p3", true, true},
      {"stored flag disagrees", stored_document(R"("schema_version": 3, "game_memory_priority_enabled": true, "game_memory_priority": "off")"),
       "off", false, true},
      {"no version counts as 1", stored_document(R"("game_memory_priority_enabled": true, "game_memory_priority": "p5")"),
       "p5", true, true},
      {"confirm thread mode", std::string(stored_document(R"("schema_version": 3, "game_memory_priority_enabled": true, "game_memory_priority": "p5")"))
                                  .replace(std::string(stored_document("")).find(R"("auto")"), 6, R"("confirm")"),
       "p5", true, true},
      {"per-game isolation retired", std::string(stored_document(R"("schema_version": 3, "game_memory_priority_enabled": true, "game_memory_priority": "p5")"))
                                         .replace(std::string(stored_document("")).find(R"("off")"), 5, R"("on")"),
       "p5", true, true},
  };
  for (const auto& c : cases) {
    plant(c.document);
    auto policy = load_game_policy(context(), "g1");
    ASSERT_TRUE(policy) << c.what << ": " << policy.error().message;
    EXPECT_EQ(policy->schema_version, 3u) << c.what;
    EXPECT_EQ(policy->game_memory_priority, c.level) << c.what;
    EXPECT_EQ(policy->game_memory_priority_enabled, c.level_enabled) << c.what;
    // Compares two booleans: thread_mode must be "off" in the confirm case and must not be "off"
    // in the others.
    EXPECT_EQ(policy->thread_mode == "off", std::string(c.what) == "confirm thread mode") << c.what;
    EXPECT_EQ(policy->core_isolation_mode, "off") << c.what;
    // An upgrade is not a save, so it neither raises the revision nor touches the time.
    EXPECT_EQ(policy->revision, 4u) << c.what;
    EXPECT_EQ(policy->updated_at, 7u) << c.what;
    const std::string after = testing::read_host_file(policy_file());
    EXPECT_EQ(after != c.document, c.rewritten) << c.what;
    if (c.rewritten) {
      // The file must hold exactly the policy that was returned, or the next load would see
      // something else.
      EXPECT_EQ(after, serialize_runtime_policy(*policy)) << c.what;
      ASSERT_TRUE(load_game_policy(context(), "g1")) << c.what;
      EXPECT_EQ(testing::read_host_file(policy_file()), after) << c.what << ": a second read writes nothing";
    }
  }
}

TEST_F(PolicyStoreTest, UnreadableDocumentsAreRefusedAndLeftAsTheyAre) {
  struct Case {
    std::string document;
    std::string message;
  };
  // Version 4 is one above the version the store writes, and an explicit 0 is refused although a
  // missing version is accepted. replace(1, 15, "") cuts the leading revision field with its comma
  // and space, leaving -1 as the only revision in the document.
  const Case cases[] = {
      {stored_document(R"("schema_version": 4)"), "不支持的游戏策略 schema_version 4"},
      {stored_document(R"("schema_version": 0)"), "不支持的游戏策略 schema_version 0"},
      {"{", "游戏策略 JSON 无法解析: EOF while parsing an object at line 1 column 1"},
      {stored_document(R"("schema_version": 3, "revision": -1)").replace(1, 15, ""),
       "游戏策略字段无效: invalid value: integer `-1`, expected u64"},
      {std::string(stored_document(R"("schema_version": 3)")).replace(stored_document("").find(R"("g1")"), 4, R"("g2")"),
       "游戏策略 game_id 与文件名不一致"},
      {std::string(stored_document(R"("schema_version": 3)")).replace(stored_document("").find(R"("normal")"), 8, R"("low")"),
       "I/O 优先级 包含不支持的值"},
  };
  for (const auto& c : cases) {
    plant(c.document);
    auto policy = load_game_policy(context(), "g1");
    ASSERT_FALSE(policy) << c.document;
    EXPECT_EQ(policy.error().message, c.message) << c.document;
    // A refused load must not repair or replace the text, which may be the only copy of the
    // settings.
    EXPECT_EQ(testing::read_host_file(policy_file()), c.document);
  }
}

TEST_F(PolicyStoreTest, AGameWithoutDocumentGetsTheDefaultAndCreateStoresItOnce) {
  set_unix_seconds(1'700'000'000);
  auto policy = load_game_policy(context(), "g1");
  ASSERT_TRUE(policy);
  // Revision 0 marks a default that has not been stored; the first save makes it 1.
  EXPECT_EQ(policy->revision, 0u);
  EXPECT_EQ(policy->cpu_set_ids.size(), 12u);
  EXPECT_EQ(policy->core_schedule_mode, "affinity");
  EXPECT_FALSE(testing::host_file_exists(policy_file()));

  auto created = load_or_create_game_policy(context(), "g1");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->revision, 1u);
  EXPECT_EQ(created->updated_at, 1'700'000'000u);
  EXPECT_EQ(testing::read_host_file(policy_file()), serialize_runtime_policy(*created));
  auto again = load_or_create_game_policy(context(), "g1");
  ASSERT_TRUE(again);
  // A second save would have raised the revision to 2, so equality shows that the stored document
  // was only read.
  EXPECT_EQ(*again, *created);
}

// The default has no way to report an error, so a failed topology read shows as an empty plan.
// Such a plan can still be saved in smart mode, as the "no plan" case below shows.
TEST_F(PolicyStoreTest, DefaultPlanIsEmptyWhenTheTopologyCannotBeRead) {
  topology_error_ = "未读取到 CPU Set 信息";
  EXPECT_TRUE(default_runtime_policy(context(), "g1").cpu_set_ids.empty());
}

TEST_F(PolicyStoreTest, SavesNormaliseNumberAndCheckThePlan) {
  // Sixteen sets with ids from 0 to 15, which makes 99 unknown and the sixteen-id plan a claim on
  // the whole machine.
  set_uniform_topology(16, 0);
  auto base = default_runtime_policy(context(), "g1");
  struct Case {
    const char* what;
    void (*edit)(RuntimePolicy&);
    std::string outcome;  // "OK" or the message
  };
  // {3, 1, 3} still has two distinct sets and passes the minimum. {99} is both unknown and too
  // short, and the unknown set is what gets reported. An empty plan is fine in smart mode but not
  // in manual mode.
  const Case cases[] = {
      {"duplicates sorted away", [](RuntimePolicy& p) { p.cpu_set_ids = {3, 1, 3}; }, "OK"},
      {"manual single", [](RuntimePolicy& p) { p.core_selection_mode = "manual"; p.cpu_set_ids = {5}; },
       "手动核心方案至少需要 2 个逻辑处理器"},
      {"manual empty", [](RuntimePolicy& p) { p.core_selection_mode = "manual"; p.cpu_set_ids = {}; },
       "手动核心方案至少需要 2 个逻辑处理器"},
      {"smart single", [](RuntimePolicy& p) { p.cpu_set_ids = {5}; }, "每游戏策略至少需要 2 个逻辑处理器"},
      {"unknown set first", [](RuntimePolicy& p) { p.cpu_set_ids = {99}; }, "策略中包含当前系统不存在的 CPU Set"},
      {"every set", [](RuntimePolicy& p) { p.cpu_set_ids = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; },
       "必须至少保留 1 个逻辑处理器给系统和后台进程"},
      {"no plan", [](RuntimePolicy& p) { p.cpu_set_ids = {}; }, "OK"},
      {"bad vocabulary", [](RuntimePolicy& p) { p.process_priority = "idle"; }, "进程优先级 包含不支持的值"},
      {"case matters", [](RuntimePolicy& p) { p.gpu_priority = "High"; }, "GPU 调度优先级 包含不支持的值"},
      {"memory vocabulary", [](RuntimePolicy& p) { p.game_memory_priority = "p1"; }, "游戏内存优先级 包含不支持的值"},
      {"thread selection", [](RuntimePolicy& p) { p.thread_selection = RuntimeThreadSelection{}; },
       "已停用手动线程选择，请使用智能自动或关闭"},
      {"schedule vocabulary", [](RuntimePolicy& p) { p.core_schedule_mode = "soft"; }, "核心调度模式 包含不支持的值"},
      {"no isolation cores", [](RuntimePolicy& p) { p.isolation_physical_cores = 0; }, "核心隔离数量至少为 1 个物理核心"},
      {"blank id", [](RuntimePolicy& p) { p.game_id = " "; }, "游戏策略缺少 game_id"},
      {"id that is not a file name", [](RuntimePolicy& p) { p.game_id = "../../evil"; }, std::string(kInvalidGameIdFileName)},
      {"retired isolation is switched off", [](RuntimePolicy& p) { p.core_isolation_mode = "on"; }, "OK"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one edit from leaking into the next; the stored document,
    // however, is shared by them all.
    auto policy = base;
    c.edit(policy);
    auto saved = save_game_policy(context(), policy);
    EXPECT_EQ(saved ? "OK" : saved.error().message, c.outcome) << c.what;
  }
  auto stored = load_game_policy(context(), "g1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->cpu_set_ids, base.cpu_set_ids);
  EXPECT_EQ(stored->core_isolation_mode, "off");
  // Three cases are saved, and each passes in the base's revision 0. The number therefore grows
  // from the stored document, and refused saves use none up.
  EXPECT_EQ(stored->revision, 3u);
  // The refused id must not have created a file, neither in the data directory nor at the place
  // its path resolves to.
  EXPECT_FALSE(testing::host_file_exists(data_file("evil.json")));
  EXPECT_FALSE(testing::host_file_exists(data_file("game-policies/../../evil.json")));
}

TEST_F(PolicyStoreTest, SavedLevelsAndSourcesFollowTheRequest) {
  auto policy = default_runtime_policy(context(), "g1");
  policy.game_memory_priority = "normal";
  // Contradicts the level on purpose: "normal" is stored as p5, and the flag follows the level to
  // true.
  policy.game_memory_priority_enabled = false;
  policy.cpu_set_ids = {259, 257, 259};
  auto saved = save_game_policy(context(), policy);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->cpu_set_ids, (std::vector<std::uint32_t>{257, 259}));
  EXPECT_EQ(saved->game_memory_priority, "p5");
  EXPECT_TRUE(saved->game_memory_priority_enabled);
  EXPECT_EQ(saved->policy_source, "smart");

  policy.game_memory_priority = "off";
  policy.game_memory_priority_enabled = true;
  policy.core_selection_mode = "manual";
  // Also contradictory: the source is derived from the selection mode, so a manual plan is stored
  // as "user" whatever was passed in.
  policy.policy_source = "smart";
  saved = save_game_policy(context(), policy);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->game_memory_priority_enabled);
  EXPECT_EQ(saved->policy_source, "user");
  // The policy passed in still has its old revision, yet the second save counts on from the first.
  EXPECT_EQ(saved->revision, 2u);
}

TEST_F(PolicyStoreTest, RevisionSaturatesAtTheLargestValue) {
  auto policy = default_runtime_policy(context(), "g1");
  // Adding one here would wrap an unsigned 64-bit number to 0, and the newest document would look
  // like one never stored.
  policy.revision = std::numeric_limits<std::uint64_t>::max();
  plant(serialize_runtime_policy(policy));
  auto saved = save_game_policy(context(), policy);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->revision, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(PolicyStoreTest, DeleteRemovesTheDocumentAndAMissingOneIsFine) {
  ASSERT_TRUE(load_or_create_game_policy(context(), "g1"));
  ASSERT_TRUE(delete_game_policy(context(), "g1"));
  EXPECT_FALSE(testing::host_file_exists(policy_file()));
  // Deleting again succeeds, so callers need not check for the file first.
  EXPECT_TRUE(delete_game_policy(context(), "g1"));
  // The id is checked as a file name on delete too; ".." is an error and not a missing document.
  auto refused = delete_game_policy(context(), "..");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kInvalidGameIdFileName);
}

}  // namespace
}  // namespace kova::games
