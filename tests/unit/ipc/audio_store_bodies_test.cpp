// The store commands' order of checks over a stand-in store: which check answers
// first, what reaches the store, and how its refusals read.
#include "ipc/audio_store_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace kova::ipc {
namespace {

constexpr const char* kId = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

// Answers what a test sets and notes every operation it was asked for.
struct FakeStore {
  std::vector<std::string> calls;
  // The export answer is set here alone: export_preset() does not look at refusal, so a failing
  // export is made by storing an error in this field.
  audio::EngineResult<std::string> exported = std::string("{}");
  std::optional<audio::EngineError> refusal;

  template <class T>
  audio::EngineResult<T> answer(const char* call, T value) {
    // Logged before the refusal is looked at, so calls also counts operations the store turned
    // down.
    calls.emplace_back(call);
    // The refusal is not used up: it answers every later operation that checks it until a test
    // replaces it.
    if (refusal) return audio::engine_fail(*refusal);
    return value;
  }
  audio::EngineResult<audio::RouteProfiles> load_route_profiles() { return answer("load_route_profiles", audio::RouteProfiles{}); }
  audio::EngineResult<std::vector<audio::Preset>> list_presets() { return answer("list_presets", std::vector<audio::Preset>{}); }
  audio::EngineResult<audio::Preset> load_preset(const audio::Uuid&) { return answer("load_preset", audio::Preset{}); }
  audio::EngineResult<audio::Preset> save_preset(audio::Preset p, std::optional<std::uint64_t>) {
    return answer("save_preset", std::move(p));
  }
  audio::EngineResult<void> delete_preset(const audio::Uuid&, std::uint64_t) {
    calls.emplace_back("delete_preset");
    if (refusal) return audio::engine_fail(*refusal);
    return {};
  }
  audio::EngineResult<std::string> export_preset(const audio::Uuid&) {
    calls.emplace_back("export_preset");
    return exported;
  }
  audio::EngineResult<audio::Preset> import_preset(std::string_view, std::string name) {
    audio::Preset p;
    p.name = std::move(name);
    return answer("import_preset", std::move(p));
  }
  audio::EngineResult<audio::Bindings> load_bindings() { return answer("load_bindings", audio::Bindings{}); }
  audio::EngineResult<audio::Bindings> save_bindings(audio::Bindings b, std::uint64_t, const std::vector<std::string>& ids) {
    // The entry carries the number of ids, so a test can see that the library's list arrived: two
    // ids are logged as "save_bindings:2".
    calls.push_back("save_bindings:" + std::to_string(ids.size()));
    if (refusal) return audio::engine_fail(*refusal);
    return b;
  }
};

class AudioStoreBodiesTest : public ::testing::Test {
 protected:
  StoreCommandState<FakeStore> state() { return {slot, store_error}; }
  // The slot must hold a store, since the second dereference goes through the optional. The tests
  // that empty the slot never call this.
  FakeStore& store() { return **slot.lock_even_if_poisoned(); }
  // The ten bodies by name, each given a request that reads.
  Result<json::Value> run(const std::string& name) {
    const auto s = state();
    if (name == "route_profile_list") return route_profile_list_body(s);
    if (name == "preset_list") return preset_list_body(s);
    if (name == "preset_load") return preset_load_body(s, PresetLoadRequest{id});
    if (name == "preset_save") return preset_save_body(s, PresetSaveRequest{});
    if (name == "preset_delete") return preset_delete_body(s, PresetDeleteRequest{id, 1});
    if (name == "preset_export") return preset_export_body(s, PresetLoadRequest{id});
    if (name == "preset_import") return preset_import_body(s, PresetImportRequest{"n", {}});
    if (name == "bindings_load") return bindings_load_body(s);
    if (name == "bindings_save") return bindings_save_body(s, BindingsSaveRequest{}, library);
    // A misspelt name becomes an error text that no test expects, so it fails instead of passing
    // unnoticed.
    return fail("unknown body " + name);
  }
  // Success reads as an empty string, which lets one comparison cover both outcomes and print the
  // error when a command was expected to succeed.
  static std::string error_of(const Result<json::Value>& r) { return r ? std::string() : r.error().message; }

  AudioSlot<std::optional<FakeStore>> slot{"store", FakeStore{}};
  std::optional<std::string> store_error;
  std::string id = kId;
  Result<std::vector<std::string>> library = std::vector<std::string>{"g1", "g2"};
};

// The split matters: these must still work when a reason is stored, and each must make exactly one
// store call, because the array's size is used as the expected number of calls.
const char* const kReads[] = {"route_profile_list", "preset_list", "preset_load", "preset_export", "bindings_load"};
const char* const kWrites[] = {"preset_save", "preset_delete", "preset_import", "bindings_save"};

TEST_F(AudioStoreBodiesTest, ReadsIgnoreTheStoredReasonWritesAnswerIt) {
  store_error = "user_directory_unavailable: 拒绝访问。";
  for (const char* read : kReads) EXPECT_EQ(error_of(run(read)), "") << read;
  const std::size_t read_calls = store().calls.size();
  EXPECT_EQ(read_calls, std::size(kReads));
  for (const char* write : kWrites)
    EXPECT_EQ(error_of(run(write)), "音频数据目录不可用：user_directory_unavailable: 拒绝访问。") << write;
  EXPECT_EQ(store().calls.size(), read_calls) << "no write reached the store";
}

TEST_F(AudioStoreBodiesTest, WithoutAStoreEveryCommandAnswersTheFolderText) {
  *slot.lock_even_if_poisoned() = std::nullopt;
  // No reason is stored in this test, so the text ends after the folder message instead of going
  // on with a colon and the reason.
  for (const char* name : kReads) EXPECT_EQ(error_of(run(name)), "音频数据目录不可用") << name;
  for (const char* name : kWrites) EXPECT_EQ(error_of(run(name)), "音频数据目录不可用") << name;
}

TEST_F(AudioStoreBodiesTest, AMalformedIdAnswersFirstAndTheLibraryBeforeTheFolder) {
  *slot.lock_even_if_poisoned() = std::nullopt;
  store_error = "user_directory_unavailable: 拒绝访问。";
  id = "abc";
  // Three failures are present at once: no store, a stored reason and a bad id. The id's text
  // comes back, so the id is parsed before the store is looked at.
  for (const char* name : {"preset_load", "preset_delete", "preset_export"})
    EXPECT_EQ(error_of(run(name)), "预设 UUID 无效：UUID parsing failed: invalid length 3") << name;
  // The store is still missing and the reason still set, so this answer shows the library result
  // being checked ahead of both.
  library = fail("游戏库文件格式错误");
  EXPECT_EQ(error_of(run("bindings_save")), "读取游戏库失败，拒绝保存绑定：游戏库文件格式错误");
}

TEST_F(AudioStoreBodiesTest, TheLibraryIdsReachTheStoreAndItsRefusalsReadAsCodeAndMessage) {
  ASSERT_EQ(error_of(run("bindings_save")), "");
  EXPECT_EQ(store().calls.back(), "save_bindings:2");
  // The braces take the message first and the code second, while engine_fail() further down takes
  // the code first. The answer reads code, then message, in both cases.
  store().refusal = audio::EngineError{"绑定引用了不存在的游戏 ID", "unknown_game"};
  EXPECT_EQ(error_of(run("bindings_save")), "unknown_game: 绑定引用了不存在的游戏 ID");
  store().refusal = audio::EngineError{"预设已被修改；重新读取后再确认保存", "revision_conflict"};
  for (const char* name : {"preset_save", "preset_delete", "preset_list", "preset_load"})
    EXPECT_EQ(error_of(run(name)), "revision_conflict: 预设已被修改；重新读取后再确认保存") << name;
}

TEST_F(AudioStoreBodiesTest, AnExportIsAnsweredAsTextOnlyWhenItIsUtf8) {
  // The escaped bytes are the UTF-8 form of the two characters expected below. The export comes
  // back as one JSON string holding the text, not as a parsed object.
  store().exported = std::string("{\"name\": \"\xE8\x84\x9A\xE6\xAD\xA5\"}");
  auto text = run("preset_export");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text->as_string(), "{\"name\": \"脚步\"}");
  // The byte 0xFF cannot occur anywhere in UTF-8, so this export is refused although the store
  // itself succeeded.
  store().exported = std::string("{\"name\": \"\xFF\"}");
  EXPECT_EQ(error_of(run("preset_export")), "预设导出编码失败：invalid utf-8 sequence");
  store().exported = audio::engine_fail("preset_not_found", "预设不存在");
  EXPECT_EQ(error_of(run("preset_export")), "preset_not_found: 预设不存在");
}

TEST_F(AudioStoreBodiesTest, APoisonedStoreSlotIsRefusedByName) {
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the slot; the
    // exception has to be caught here for the test to go on.
    auto held = lock_audio_slot(slot);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const char* name : kReads) EXPECT_EQ(error_of(run(name)), "音频模块状态锁损坏：store") << name;
  // This refusal takes neither slot nor store, so the poisoned slot has no part in it.
  EXPECT_EQ(error_of(route_profile_save_refusal()),
            "managed_route_unavailable: 游戏音频自动接管尚未实现；双端点副本仅限显式启用的开发诊断，不作为正式实时增强");
}

}  // namespace
}  // namespace kova::ipc
