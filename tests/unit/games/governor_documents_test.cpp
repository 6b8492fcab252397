// The governor's documents: strict reading in both forms, exact written text, the
// rules' validation order and messages, the history and the shadow cache on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "games/governor/background_documents.h"
#include "games/governor/background_rules.h"
#include "games/governor/background_selection.h"
#include "games/governor/governor_history.h"
#include "games_fixture.h"
#include "storage/process_identity.h"

namespace kova::games::governor {
namespace {

struct ReadCase {
  const char* label;
  const char* text;
  bool valid;
};

TEST(GovernorDocumentFormat, ReadsEachRecordStrictly) {
  const ReadCase rules[] = {
      {"object", R"({"schema_version":1,"revision":2,"auto_manage_enabled":false,"rules":[],"saved_at":9})", true},
      {"array of values", R"([1,2,false,[["discord.exe","excluded"]],9])", true},
      {"unknown key skipped", R"({"schema_version":1,"later":{"x":[1]},"revision":2,"auto_manage_enabled":true,"rules":[],"saved_at":9})", true},
      {"repeated rules", R"({"schema_version":1,"revision":2,"auto_manage_enabled":true,"rules":[],"rules":[],"saved_at":9})", false},
      {"missing saved_at", R"({"schema_version":1,"revision":2,"auto_manage_enabled":true,"rules":[]})", false},
      {"text after the value", R"({"schema_version":1,"revision":2,"auto_manage_enabled":true,"rules":[],"saved_at":9} x)", false},
      {"array one too many", R"([1,2,false,[],9,0])", false},
      {"revision negative", R"({"schema_version":1,"revision":-1,"auto_manage_enabled":true,"rules":[],"saved_at":9})", false},
  };
  for (const auto& c : rules) EXPECT_EQ(parse_background_rules_text(c.text).has_value(), c.valid) << c.label;

  const ReadCase history[] = {
      {"object", "  {\"schema_version\":1,\"successful_tuning_events\":3,\"updated_unix_ms\":4}\n", true},
      {"events -1", R"({"schema_version":1,"successful_tuning_events":-1,"updated_unix_ms":4})", false},
      {"schema 2^32", R"({"schema_version":4294967296,"successful_tuning_events":1,"updated_unix_ms":4})", false},
      {"fraction", R"({"schema_version":1,"successful_tuning_events":1.5,"updated_unix_ms":4})", false},
  };
  for (const auto& c : history) EXPECT_EQ(parse_background_history_text(c.text).has_value(), c.valid) << c.label;

  EXPECT_FALSE(parse_legacy_selection_text(R"({"process_names":["a.exe"]})")) << "legacy without saved_at";
  auto rule_array = parse_background_rules_text(R"([1,2,false,[["discord.exe","excluded"]],9])");
  ASSERT_TRUE(rule_array);
  EXPECT_EQ(rule_array->rules, (std::vector<BackgroundRule>{{"discord.exe", "excluded"}}));
}

TEST(GovernorDocumentFormat, ShadowCacheDefaultsAndCollapsesRepeats) {
  auto empty = parse_shadow_cache_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (ShadowCache{1, 1, {}}));
  auto short_array = parse_shadow_cache_text("[1]");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->profile_version, 1u);
  auto repeated = parse_shadow_cache_text(R"({"verified_games":["b","a","b"]})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(shadow_cache_text(*repeated),
            "{\n  \"schema_version\": 1,\n  \"profile_version\": 1,\n  \"verified_games\": [\n    \"a\",\n    \"b\"\n  ]\n}");
}

TEST(GovernorDocumentFormat, WritesInDeclarationOrder) {
  EXPECT_EQ(background_rules_text({1, 3, true, {{"discord.exe", "isolate_only"}}, 1700000000}),
            "{\n  \"schema_version\": 1,\n  \"revision\": 3,\n  \"auto_manage_enabled\": true,\n  \"rules\": [\n"
            "    {\n      \"process_name\": \"discord.exe\",\n      \"action\": \"isolate_only\"\n    }\n  ],\n"
            "  \"saved_at\": 1700000000\n}");
  EXPECT_EQ(background_history_text({1, 7, 8}),
            "{\n  \"schema_version\": 1,\n  \"successful_tuning_events\": 7,\n  \"updated_unix_ms\": 8\n}");
}

TEST(BackgroundRulesValidation, FirstFailureWins) {
  struct Case {
    BackgroundRules rules;
    const char* message;  // empty: valid
  };
  const Case cases[] = {
      {{2, 1, true, {{"", "bogus"}}, 0}, "不支持的后台规则 schema_version 2"},
      {{1, 1, true, {{" \t", "bogus"}}, 0}, "后台规则包含空进程名"},
      {{1, 1, true, {{"a.exe", "Excluded"}}, 0}, "未知后台规则动作: Excluded"},
      {{1, 1, true, {{"a.exe", "default"}}, 0}, "未知后台规则动作: default"},
      {{1, 1, true, {{" Discord.exe", "excluded"}, {"discord.exe\u3000", "isolate_only"}}, 0},
       "后台规则包含重复进程名: discord.exe"},
      {{1, 1, true, {}, 0}, ""},
  };
  for (const auto& c : cases) {
    auto checked = parse_background_rules(c.rules);
    if (*c.message == 0) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.message;
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

class GovernorDocumentsTest : public testing::GamesTest {};

TEST_F(GovernorDocumentsTest, RulesRoundTripAndRefuseInvalidWrites) {
  auto none = load_background_rules(context());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const BackgroundRules rules{1, 1, false, {{"discord.exe", "isolate_only"}, {"obs64.exe", "excluded"}}, 5};
  ASSERT_TRUE(save_background_rules(context(), rules));
  auto loaded = load_background_rules(context());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, rules);

  auto refused = save_background_rules(context(), {1, 2, true, {{"a.exe", "x"}}, 6});
  ASSERT_FALSE(refused);
  EXPECT_EQ(testing::read_host_file(data_file(kBackgroundRulesFile)), background_rules_text(rules));

  testing::write_host_file(data_file(kBackgroundRulesFile), "{\"schema_version\":1}");
  auto broken = load_background_rules(context());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("后台规则 JSON 无法解析: missing field `revision`"))
      << broken.error().message;
  ASSERT_TRUE(delete_background_rules(context()));
  EXPECT_FALSE(testing::host_file_exists(data_file(kBackgroundRulesFile)));
  EXPECT_TRUE(delete_background_rules(context())) << "a missing document is already deleted";
}

TEST_F(GovernorDocumentsTest, ArchiveReplacesAnOlderArchive) {
  EXPECT_TRUE(archive_legacy_background_list(context())) << "nothing to archive";
  const std::string archive = data_file(std::string(kLegacySelectionFile) + kLegacyArchiveSuffix);
  testing::write_host_file(data_file(kLegacySelectionFile), R"({"process_names":["new.exe"],"saved_at":2})");
  testing::write_host_file(archive, "old");
  ASSERT_TRUE(archive_legacy_background_list(context()));
  EXPECT_FALSE(testing::host_file_exists(data_file(kLegacySelectionFile)));
  EXPECT_EQ(testing::read_host_file(archive), R"({"process_names":["new.exe"],"saved_at":2})");
}

// Only "not found" is no document: one that is there but whose attributes cannot be
// read is an error, so a count is never read as 0 and then written over the real one.
TEST_F(GovernorDocumentsTest, ADocumentWhoseAttributesCannotBeReadIsAnErrorNotAMissingOne) {
  ASSERT_TRUE(save_background_history(context(), 12, 99));
  ASSERT_TRUE(save_background_rules(context(), {1, 1, false, {{"discord.exe", "isolate_only"}}, 5}));
  testing::write_host_file(data_file(kLegacySelectionFile), R"({"process_names":["a.exe"],"saved_at":2})");
  const std::string history = testing::read_host_file(data_file(kBackgroundHistoryFile));
  const std::string rules = testing::read_host_file(data_file(kBackgroundRulesFile));
  struct Case {
    const char* name;
    std::function<bool()> succeeds;
  };
  const Case cases[] = {
      {"history read", [&] { return read_background_history(context()).has_value(); }},
      {"rules read", [&] { return load_background_rules(context()).has_value(); }},
      {"rules delete", [&] { return delete_background_rules(context()).has_value(); }},
      {"legacy list archive", [&] { return archive_legacy_background_list(context()).has_value(); }},
  };
  for (const auto& c : cases) {
    faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied);
    EXPECT_FALSE(c.succeeds()) << c.name;
  }
  EXPECT_EQ(testing::read_host_file(data_file(kBackgroundHistoryFile)), history);
  EXPECT_EQ(testing::read_host_file(data_file(kBackgroundRulesFile)), rules);
  EXPECT_TRUE(testing::host_file_exists(data_file(kLegacySelectionFile)));

  for (const std::uint32_t missing : {platform::win32::kFileNotFound, platform::win32::kPathNotFound}) {
    faults().fail_next("GetFileAttributesExW", missing);
    EXPECT_EQ(read_background_history(context()).value_or(7), 0u) << missing;
  }
}

TEST_F(GovernorDocumentsTest, SelectionFromLegacyListOrRules) {
  auto empty = load_background_selection(context());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->selected.empty());
  EXPECT_FALSE(empty->migration_pending);
  EXPECT_TRUE(empty->auto_manage_enabled);

  testing::write_host_file(data_file(kLegacySelectionFile),
                           R"({"process_names":["Discord.exe"," discord.exe ","  "],"saved_at":1})");
  auto legacy = load_background_selection(context());
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->selected, (NameSet{"discord.exe"}));
  EXPECT_EQ(legacy->selected_count, 1u);
  EXPECT_EQ(legacy->revision, 0u);
  EXPECT_TRUE(legacy->migration_pending);

  ASSERT_TRUE(save_background_rules(context(), {1, 4, false, {}, 5}));
  auto ruled = load_background_selection(context());
  ASSERT_TRUE(ruled);
  EXPECT_TRUE(ruled->selected.empty()) << "rules win over a legacy list that still exists";
  EXPECT_EQ(ruled->revision, 4u);
  EXPECT_FALSE(ruled->migration_pending);
  EXPECT_FALSE(ruled->auto_manage_enabled);

  testing::write_host_file(data_file(kLegacySelectionFile), "[");
  ASSERT_TRUE(delete_background_rules(context()));
  auto broken = load_background_selection(context());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("旧后台名单 JSON 无法解析: ")) << broken.error().message;
}

TEST_F(GovernorDocumentsTest, ProtectionCoversFixedNamesGamesAndThisProgram) {
  ASSERT_TRUE(save_game_library(context(), {game("Shooter")}));
  const NameSet games = load_background_game_names(context());
  EXPECT_EQ(games, (NameSet{"shooter.exe"}));
  for (const char* name : {" System ", "DWM.EXE", "easyanticheat_EOS.exe", "SHOOTER.exe", "kova.exe", "  "})
    EXPECT_TRUE(is_protected_background_process(context(), name, games)) << name;
  for (const char* name : {"explorer.exe", "steam.exe", "discord.exe"})
    EXPECT_TRUE(is_manageable_background_process(context(), name, games)) << name;

  // An unreadable library: what the user selected counts as games until it reads again.
  testing::write_host_file(data_file(kLegacySelectionFile), R"({"process_names":["discord.exe"],"saved_at":1})");
  testing::write_host_file(data_file(kLibraryFileName), "{");
  ASSERT_FALSE(load_game_library(context()));
  EXPECT_TRUE(is_protected_background_process(context(), "discord.exe", load_background_game_names(context())));
}

TEST_F(GovernorDocumentsTest, HistoryAndShadowCacheOnDisk) {
  auto none = read_background_history(context());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(save_background_history(context(), 12, 99));
  EXPECT_EQ(read_background_history(context()).value_or(0), 12u);
  testing::write_host_file(data_file(kBackgroundHistoryFile),
                           R"({"schema_version":3,"successful_tuning_events":1,"updated_unix_ms":4})");
  auto newer = read_background_history(context());
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().message, "不支持的后台历史 schema 3");

  EXPECT_FALSE(all_games_verified(context(), {}));
  ASSERT_TRUE(record_verified_games(context(), {"b", "a"}));
  const std::string written = testing::read_host_file(data_file(kShadowCacheFile));
  EXPECT_EQ(written, shadow_cache_text({1, 1, {"a", "b"}}));
  ASSERT_TRUE(record_verified_games(context(), {"a"}));
  EXPECT_EQ(testing::read_host_file(data_file(kShadowCacheFile)), written);
  EXPECT_TRUE(all_games_verified(context(), {"a", "b"}));
  EXPECT_FALSE(all_games_verified(context(), {"a", "c"}));

  testing::write_host_file(data_file(kShadowCacheFile), R"({"profile_version":2,"verified_games":["a"]})");
  EXPECT_FALSE(all_games_verified(context(), {"a"}));
  ASSERT_TRUE(record_verified_games(context(), {"c"}));
  EXPECT_EQ(testing::read_host_file(data_file(kShadowCacheFile)), shadow_cache_text({1, 1, {"c"}}));

  testing::write_host_file(data_file(kShadowCacheFile), "{oops");
  EXPECT_FALSE(record_verified_games(context(), {"d"}));
  EXPECT_EQ(testing::read_host_file(data_file(kShadowCacheFile)), "{oops");
}

// The program as the machine runs it — a host file named "kova", listed as "kova.exe":
// its own process is protected under the name the process list shows, and its own
// file, as it names it, is the host file behind it.
class OwnProcessTest : public testing::SimTest {};

TEST_F(OwnProcessTest, TheProgramsOwnListedProcessIsProtected) {
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  GamesProcessState state;
  GamesContext context{platform(), writer, state, [] { return Result<CpuSetTopology>(CpuSetTopology{}); },
                       no_thread_analysis};
  const std::uint32_t self = machine().self_pid();
  std::string listed;
  for (const auto& p : storage::list_processes(platform().processes))
    if (p.pid == self) listed = p.exe_name;
  ASSERT_EQ(listed, "kova.exe");
  EXPECT_TRUE(is_protected_background_process(context, listed, {}));
  EXPECT_FALSE(is_manageable_background_process(context, listed, {}));

  auto own = platform().children.current_executable();
  ASSERT_TRUE(own);
  auto meta = platform().files.metadata(*own);
  ASSERT_TRUE(meta) << *own;
  EXPECT_EQ(meta->size, std::filesystem::file_size(KOVA_EXECUTABLE));
}

}  // namespace
}  // namespace kova::games::governor
