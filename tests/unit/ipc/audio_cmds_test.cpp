// The preset, binding and route-profile commands through the desktop's command table
// on the simulated machine, with the engine's store behind them.
#include "ipc/audio_cmds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ipc/audio_state.h"
#include "json/json.h"
#include "support/command_fixture.h"
#include "unit/audio/documents/preset_fixture.h"

namespace kova::testing {
namespace {

namespace fixtures = audio::fixtures;

// Calls the audio commands by name with JSON bodies and reads back either the value or the failure
// text, with a fresh audio state registered for each test. The commands of one test share that
// state's store, so a later call sees what an earlier one saved. Revisions link the calls: saving
// gives a revision, and a delete or a bindings save names the one it expects. Refused writes are
// followed by a read that shows the store unchanged.
class AudioStoreCommandsTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    states_.manage(ipc::create_audio_state(platform()), "AudioState");
  }
  // The answer's JSON, which must be a success.
  json::Value ok(const std::string& command, const std::string& body = "{}") {
    // The check is not fatal, so a failed command or unreadable JSON gives a null value and the
    // caller's own checks go on from there.
    const auto a = invoke(command, body);
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    auto value = json::parse(a.json);
    return value ? *value : json::Value();
  }
  // The failure's text.
  std::string refused(const std::string& command, const std::string& body = "{}") {
    // A failure is normally a JSON string, which is unwrapped to plain text; an answer of another
    // shape is returned as raw JSON so that the mismatch shows.
    const auto a = invoke(command, body);
    EXPECT_FALSE(a.ok) << command << ": " << a.json;
    auto value = json::parse(a.json);
    return value && value->as_string() ? *value->as_string() : a.json;
  }
  static std::string request(const json::Value& record) {
    return json::write_compact(json::Value::object({{"request", record}}));
  }
};

TEST_F(AudioStoreCommandsTest, RequestsAreReadBeforeAnythingRuns) {
  EXPECT_EQ(refused("audio_preset_load"), "command audio_preset_load missing required key request");
  // An array is accepted in place of the object and read field by field in order, so one element
  // fails on the length and not on the type.
  EXPECT_EQ(refused("audio_preset_delete", R"({"request": ["x"]})"),
            "invalid args `request` for command `audio_preset_delete`: invalid length 1, expected struct "
            "PresetDeleteRequest with 2 elements");
  // The request itself is well formed here; the id is parsed afterwards, and "abc" fails with its
  // length of 3.
  EXPECT_EQ(refused("audio_preset_load", R"({"request": {"id": "abc"}})"),
            "预设 UUID 无效：UUID parsing failed: invalid length 3");
  EXPECT_EQ(refused("audio_bindings_save", R"({"request": {"bindings": {}}})"),
            "invalid args `request` for command `audio_bindings_save`: missing field `schema_version`");
}

TEST_F(AudioStoreCommandsTest, APresetIsSavedLoadedExportedImportedAndDeleted) {
  EXPECT_EQ(json::write_compact(ok("audio_preset_list")), "[]");
  const json::Value saved =
      ok("audio_preset_save", request(json::Value::object({{"preset", fixtures::basic_preset_value()}})));
  EXPECT_EQ(*saved.find("revision")->as_u64(), 1u);
  const std::string id(fixtures::kPresetId);
  const std::string by_id = request(json::Value::object({{"id", id}}));
  EXPECT_EQ(json::write_compact(ok("audio_preset_load", by_id)), json::write_compact(saved));

  const json::Value exported = ok("audio_preset_export", by_id);
  ASSERT_TRUE(exported.as_string());
  json::Value bytes = json::Value::array();
  // Export answers with a string while import takes a list of numbers. Going through unsigned char
  // keeps bytes of 128 and above, as in UTF-8 text, from turning negative.
  for (unsigned char c : *exported.as_string()) bytes.push_back(static_cast<std::uint32_t>(c));
  const json::Value imported =
      ok("audio_preset_import", request(json::Value::object({{"name", "副本"}, {"bytes", bytes}})));
  EXPECT_EQ(*imported.find("name")->as_string(), "副本");
  const std::string copy_id = *imported.find("id")->as_string();
  // An import gets a new id, so it stands beside the original instead of replacing it.
  EXPECT_NE(copy_id, id);
  EXPECT_EQ(ok("audio_preset_list").size(), 2u);

  // The imported copy starts at revision 1 whatever it was exported from, and the delete succeeds
  // because it names that revision.
  EXPECT_TRUE(ok("audio_preset_delete", request(json::Value::object({{"id", copy_id}, {"expected_revision", 1}})))
                  .is_null());
  const json::Value left = ok("audio_preset_list");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(*left.at(0)->find("id")->as_string(), id);
  // The stored preset is at revision 1, so expecting 7 is a conflict and nothing is deleted.
  EXPECT_EQ(refused("audio_preset_delete", request(json::Value::object({{"id", id}, {"expected_revision", 7}}))),
            "revision_conflict: 预设已改变，取消删除");
}

TEST_F(AudioStoreCommandsTest, BindingsNameOnlyGamesOfTheLibrary) {
  EXPECT_EQ(json::write_compact(ok("audio_bindings_load")), R"({"schema_version":1,"revision":0,"bindings":{}})");
  // The binding below points at this saved preset, which leaves the unknown game id as the one
  // thing to refuse.
  ok("audio_preset_save", request(json::Value::object({{"preset", fixtures::basic_preset_value()}})));
  auto binding = json::parse(R"({"preset_id": ")" + std::string(fixtures::kPresetId) + R"(", "enabled": true,
      "auto_apply": true, "preset_revision_policy": "next_session_latest", "route_profile_id": null,
      "source_route_profile_id": null, "output_profile_id": null, "conflict_priority": 1})");
  ASSERT_TRUE(binding);
  const json::Value bindings = json::Value::object(
      {{"schema_version", 1}, {"revision", 0}, {"bindings", json::Value::object({{"not-in-library", *binding}})}});
  EXPECT_EQ(refused("audio_bindings_save",
                    request(json::Value::object({{"bindings", bindings}, {"expected_revision", 0}}))),
            "unknown_game: 绑定引用了不存在的游戏 ID");
  // Still 0, the revision of a store without bindings: the refused save wrote nothing.
  EXPECT_EQ(*ok("audio_bindings_load").find("revision")->as_u64(), 0u);
}

TEST_F(AudioStoreCommandsTest, RouteProfilesAreListedButNeverSavedFromThePage) {
  // The profile is complete, so the refusal comes from the command's own rule and not from reading
  // the request.
  const json::Value profile = *json::parse(
      R"({"schema_version": 1, "id": "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b", "revision": 1, "name": "r",
          "source_endpoint_id": "a", "output_endpoint_id": "b", "created_unix_ms": 0, "updated_unix_ms": 0})");
  EXPECT_EQ(refused("audio_route_profile_save", request(json::Value::object({{"profile", profile}}))),
            "managed_route_unavailable: 游戏音频自动接管尚未实现；双端点副本仅限显式启用的开发诊断，不作为正式实时增强");
  EXPECT_EQ(json::write_compact(ok("audio_route_profile_list")), R"({"schema_version":1,"revision":0,"profiles":{}})");
  // Neither the refused save nor the listing creates the file; the empty list above is answered
  // without one.
  EXPECT_FALSE(std::filesystem::exists(host().appdata_folder() + "/Brumel/audio-positioning/route-profiles.json"));
}

}  // namespace
}  // namespace kova::testing
