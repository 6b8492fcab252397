// The document store on the simulated machine: revisions, backups, read snapshots,
// the lock file and the latch after a failed read-back. A new Store object is a
// restart of the process.
#include <gtest/gtest.h>

#include "documents/document_validation.h"
#include "documents/store.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/documents/preset_fixture.h"

namespace kova::audio {
namespace {

using namespace audio::fixtures;
using json::Value;
using kova::testing::shown;

// Root folder passed to Store::open. The paths below spell out the layout the tests expect: one
// file per preset under presets, named by its UUID, and a single shared document each for bindings
// and route profiles.
constexpr const char* kRoot = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
const std::string kPresets = std::string(kRoot) + "\\presets";
const std::string kPresetFile = kPresets + "\\" + std::string(kPresetId) + ".json";
const std::string kBindingsFile = std::string(kRoot) + "\\bindings.json";
const std::string kProfilesFile = std::string(kRoot) + "\\route-profiles.json";

// A clock a test can set anywhere, the past included.
class SetClock final : public platform::Clock {
 public:
  std::uint64_t precise_filetime() override { return filetime; }
  // Monotonic time stands still and sleep_for returns at once, so code that polled this clock for
  // a deadline would never see it arrive.
  std::uint64_t monotonic_ns() override { return 0; }
  void sleep_for(std::chrono::nanoseconds) override {}
  // FILETIME counts units of 100 ns from 1601, hence 10'000 per millisecond and the added offset
  // to 1970.
  void set_unix_ms(std::uint64_t ms) { filetime = platform::kFiletimeUnixEpoch + ms * 10'000; }
  // Starts at Unix time 1'700'000'000'000 ms, the creation time the tests expect for anything
  // saved before they move the clock.
  std::uint64_t filetime = platform::kFiletimeUnixEpoch + 1'700'000'000'000ULL * 10'000;
};

// Turns a result of any type into "ok" or its error text, so refusals can be compared as strings
// and the value is dropped.
template <class T>
std::string outcome(const EngineResult<T>& result) {
  return result ? "ok" : shown(result.error());
}

class StoreTest : public kova::testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    restart_store();
  }
  // The store of a new process: nothing read yet.
  void restart_store() {
    // The simulated disk is left as it is, so the new store finds the files of the old one but has
    // none of its read snapshots or its write latch.
    auto opened =
        Store::open({platform().files, platform().directories, platform().random, clock, platform().processes}, kRoot);
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(opened) << shown(opened.error());
    // The new store was opened while the old one still existed; emplace destroys the old one at
    // this point.
    store.emplace(std::move(*opened));
  }
  // Goes through the JSON reader, so the preset carries the fixture's revision 1 and its times of
  // 1000 ms. Names given here must obey the name rules, or the EXPECT below fails.
  static Preset preset_named(std::string name, std::string_view id = kPresetId) {
    auto p = preset_from_json(
        with(with(basic_preset_value(), "name", std::move(name)), "id", std::string(id)));
    EXPECT_TRUE(p);
    return *p;
  }
  static Uuid id_of(std::string_view text) { return *parse_uuid(text); }
  // Writes a preset document as another program would.
  void put_preset(const Preset& p, const std::string& file_name) {
    // The folder is made first because a test may place a file before the store has saved
    // anything.
    make_folders(kPresets);
    // Bypasses the store, which therefore holds no snapshot of these bytes and must list or load
    // them before it may change them.
    kova::testing::write_host_file(kPresets + "\\" + file_name, encode_preset_pretty(p));
  }
  Binding binding_to(std::string_view preset_id) {
    Binding b;
    b.preset_id = id_of(preset_id);
    b.enabled = true;
    b.auto_apply = true;
    b.conflict_priority = 5;
    return b;
  }

  // Must be declared before `store`: members are destroyed in reverse order, and the store keeps
  // using this very object, as later changes to the clock show up in its timestamps.
  SetClock clock;
  std::optional<Store> store;
};

// The number becomes the first eight hex digits of the id, so 33 gives 00000021-aaaa-... Calling
// it twice with the same number names the same profile, which turns a second save into an edit.
RouteProfile new_profile(int n) {
  RouteProfile p;
  // A UUID in text is 36 characters, plus one for the terminating zero.
  char id[37];
  std::snprintf(id, sizeof id, "%08x-aaaa-4bbb-8ccc-dddddddddddd", n);
  p.id = *parse_uuid(id);
  p.name = "实时路由配置";
  p.source_endpoint_id = "virtual-" + std::to_string(n);
  p.output_endpoint_id = "speakers";
  return p;
}

TEST_F(StoreTest, SavesCountRevisionsKeepTheCreationTimeAndBackUpThePreviousBytes) {
  // std::nullopt says that the preset is expected to be new. A number says which stored revision
  // the edit was based on.
  auto first = store->save_preset(preset_named("一"), std::nullopt);
  ASSERT_TRUE(first) << shown(first.error());
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->created_unix_ms, 1'700'000'000'000u);
  EXPECT_EQ(first->updated_unix_ms, first->created_unix_ms);
  // The first save has no earlier bytes to back up, so no .previous file may appear.
  EXPECT_FALSE(kova::testing::host_file_exists(kPresetFile + ".previous"));
  const std::string first_bytes = kova::testing::read_host_file(kPresetFile);
  EXPECT_EQ(first_bytes, encode_preset_pretty(*first));
  // The lock file stays on disk after the save. Its presence alone does not block writers; an open
  // handle on it does, as the lock test shows.
  EXPECT_TRUE(kova::testing::host_file_exists(std::string(kRoot) + "\\.store-lock"));

  clock.set_unix_ms(1'700'000'005'000);
  auto second = store->save_preset(preset_named("二"), 1);
  ASSERT_TRUE(second) << shown(second.error());
  EXPECT_EQ(second->revision, 2u);
  EXPECT_EQ(second->created_unix_ms, 1'700'000'000'000u);
  EXPECT_EQ(second->updated_unix_ms, 1'700'000'005'000u);
  // The backup is the old file byte for byte, not a new encoding of revision 1.
  EXPECT_EQ(kova::testing::read_host_file(kPresetFile + ".previous"), first_bytes);

  // The clock set back: a change is never older than its creation.
  clock.set_unix_ms(1'600'000'000'000);
  // The clock now reads earlier than the creation time. The update time is raised to the creation
  // time, not to the later ...005'000 of revision 2, so it may go backwards between revisions.
  auto third = store->save_preset(preset_named("三"), 2);
  ASSERT_TRUE(third) << shown(third.error());
  EXPECT_EQ(third->updated_unix_ms, third->created_unix_ms);

  // Three ways to miss the stored state give the same conflict: an outdated number (2 while 3 is
  // stored), "new" for a preset that exists, and a number for one that does not.
  EXPECT_EQ(outcome(store->save_preset(preset_named("四"), 2)),
            "revision_conflict: 预设已被修改；重新读取后再确认保存");
  EXPECT_EQ(outcome(store->save_preset(preset_named("四"), std::nullopt)),
            "revision_conflict: 预设已被修改；重新读取后再确认保存");
  EXPECT_EQ(
      outcome(store->save_preset(preset_named("五", "11111111-2222-4333-8444-555555555555"), 1)),
      "revision_conflict: 预设已被修改；重新读取后再确认保存");
}

TEST_F(StoreTest, AnExistingDocumentChangesOnlyAfterItWasReadAndWhileItsBytesStayTheSame) {
  ASSERT_TRUE(store->save_preset(preset_named("一"), std::nullopt));
  // The new store has read nothing, so the correct revision 1 is not enough for a save or a
  // delete.
  restart_store();
  EXPECT_EQ(outcome(store->save_preset(preset_named("二"), 1)),
            "read_required: 修改既有文档前必须读取它的完整快照");
  EXPECT_EQ(outcome(store->delete_preset(id_of(kPresetId), 1)),
            "read_required: 修改既有文档前必须读取它的完整快照");
  // A listing counts as reading each preset in full, so the save that follows is allowed without a
  // separate load.
  ASSERT_EQ(outcome(store->list_presets()), "ok");
  ASSERT_EQ(outcome(store->save_preset(preset_named("二"), 1)), "ok");

  // One space added by hand.
  kova::testing::write_host_file(kPresetFile, kova::testing::read_host_file(kPresetFile) + " ");
  const std::string changed = "external_change: 磁盘文档与上次读取的完整快照不同，不覆盖外部修改";
  // The extra space leaves the JSON valid and the revision at 2, which is also the number given
  // here. The refusal therefore comes from comparing bytes, not parsed content.
  EXPECT_EQ(outcome(store->save_preset(preset_named("三"), 2)), changed);
  EXPECT_EQ(outcome(store->delete_preset(id_of(kPresetId), 2)), changed);
  // Loading takes a new snapshot with the space included. From here the bytes match again and the
  // revision decides: 1 is refused, 2 deletes.
  ASSERT_EQ(outcome(store->load_preset(id_of(kPresetId))), "ok");
  EXPECT_EQ(outcome(store->delete_preset(id_of(kPresetId), 1)),
            "revision_conflict: 预设已改变，取消删除");
  EXPECT_EQ(outcome(store->delete_preset(id_of(kPresetId), 2)), "ok");
  EXPECT_FALSE(kova::testing::host_file_exists(kPresetFile));
  // Deleting removes the document but leaves a .previous copy behind.
  EXPECT_TRUE(kova::testing::host_file_exists(kPresetFile + ".previous"));
  EXPECT_EQ(outcome(store->delete_preset(Uuid{}, 1)), "invalid_identity: UUID 为空");
}

TEST_F(StoreTest, TheListingIsNewestFirstAndRefusesWhatIsNoPresetDocument) {
  EXPECT_EQ(store->list_presets()->size(), 0u);
  Preset older = preset_named("旧", "11111111-2222-4333-8444-555555555555");
  Preset newer = preset_named("新", "22222222-2222-4333-8444-555555555555");
  // The other preset keeps the fixture's 1000 ms, so 5000 puts this one first in the listing.
  newer.updated_unix_ms = 5000;
  put_preset(older, "11111111-2222-4333-8444-555555555555.json");
  // A name in upper case lists and loads by its lower-case form (names are case-blind).
  put_preset(newer, "22222222-2222-4333-8444-555555555555.json");
  kova::testing::write_host_file(kPresets + "\\notes.txt", "x");
  // A name that is all extension is no document, as the imports scan reads it.
  kova::testing::write_host_file(kPresets + "\\.json", "{}");
  kova::testing::write_host_file(kPresets + "\\11111111-2222-4333-8444-555555555555.json.previous",
                                 "x");
  auto listed = store->list_presets();
  ASSERT_TRUE(listed) << shown(listed.error());
  // Five files are in the folder and two are listed. The .txt file, the bare .json and the
  // .previous backup are passed over without an error.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "新");
  EXPECT_EQ((*listed)[1].name, "旧");

  // A name that ends in .json but has no UUID before it is not skipped: it fails the whole
  // listing, valid presets included.
  kova::testing::write_host_file(kPresets + "\\presets.json", "{}");
  EXPECT_EQ(outcome(store->list_presets()), "invalid_identity: 预设目录含非法 JSON 文件名");
}

TEST_F(StoreTest, UpperCaseNamesListAndPlainDigitNamesFail) {
  Preset p = preset_named("大写");
  // The store is asked for the lower-case id further down and must still reach this file.
  put_preset(p, "6F1C2F0E-8A4B-4C3D-9E2F-0A1B2C3D4E5F.json");
  auto listed = store->list_presets();
  ASSERT_TRUE(listed) << shown(listed.error());
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(outcome(store->load_preset(id_of(kPresetId))), "ok");

  // Without dashes the name is refused differently from presets.json: the listing ends in
  // io_error, not invalid_identity. No file exists under the dashed form of this id.
  put_preset(preset_named("数字", "33333333-2222-4333-8444-555555555555"),
             "33333333222243338444555555555555.json");
  EXPECT_TRUE(outcome(store->list_presets()).starts_with("io_error: "))
      << outcome(store->list_presets());
}

TEST_F(StoreTest, AtMost256PresetsList) {
  for (int i = 0; i < 257; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-2222-4333-8444-555555555555", i + 1);
    put_preset(preset_named("p" + std::to_string(i), id), std::string(id) + ".json");
    // At i == 255 exactly 256 files exist, the largest library that still lists. The next pass
    // adds one more, and the listing then fails as a whole instead of being cut short.
    if (i == 255) {
      EXPECT_EQ(store->list_presets()->size(), 256u);
    }
  }
  EXPECT_EQ(outcome(store->list_presets()), "library_limit: 预设库超过首阶段 256 条上限");
}

TEST_F(StoreTest, APresetNamedByAnyBindingCannotBeDeleted) {
  ASSERT_TRUE(store->save_preset(preset_named("绑定"), std::nullopt));
  Bindings bindings;
  bindings.bindings["game"] = binding_to(kPresetId);
  // A disabled binding still names the preset, so it protects it from deletion just as an enabled
  // one would.
  bindings.bindings["game"].enabled = false;
  ASSERT_EQ(outcome(store->save_bindings(bindings, 0, {"game"})), "ok");
  EXPECT_EQ(outcome(store->delete_preset(id_of(kPresetId), 1)),
            "preset_in_use: 先显示影响的游戏并明确解绑/替换，禁止悬空 ID");
}

TEST_F(StoreTest, AHeldLockStopsEveryWriteAtOnceWhileReadsGoOn) {
  ASSERT_TRUE(store->save_preset(preset_named("一"), std::nullopt));
  // The save above has already created the lock file, which open_existing needs. The handle stays
  // open to play another process in the middle of a write.
  auto held = platform().files.open_file(std::string(kRoot) + "\\.store-lock", {.read = true}, {},
                                         platform::Disposition::open_existing);
  ASSERT_TRUE(held);
  // Just the code at the start is compared, leaving the rest of the message free to change.
  EXPECT_TRUE(outcome(store->save_preset(preset_named("二"), 1)).starts_with("store_busy: "));
  EXPECT_TRUE(outcome(store->delete_preset(id_of(kPresetId), 1)).starts_with("store_busy: "));
  EXPECT_TRUE(outcome(store->save_bindings({}, 0, {"g"})).starts_with("store_busy: "));
  // Reading works while the lock is held, so a busy writer does not stop presets from being shown.
  EXPECT_EQ(outcome(store->load_preset(id_of(kPresetId))), "ok");
  EXPECT_EQ(outcome(store->list_presets()), "ok");
  ASSERT_TRUE(platform().files.close(*held));
  // The same save with the same revision now succeeds: the refused attempts neither changed the
  // file nor spoiled the store's snapshot.
  EXPECT_EQ(outcome(store->save_preset(preset_named("二"), 1)), "ok");
}

TEST_F(StoreTest, AFailedReadBackBlocksEveryLaterWriteUntilTheNextProcess) {
  ASSERT_TRUE(store->save_preset(preset_named("一"), std::nullopt));
  // A new preset's save reads one file through a handle: its read-back.
  faults().alter_next_handle_read([](std::string bytes) { return bytes + " "; });
  EXPECT_EQ(outcome(store->save_preset(preset_named("新", "44444444-2222-4333-8444-555555555555"),
                                       std::nullopt)),
            "readback_mismatch: 持久化后回读不同，阻止后续写入");
  // The latch belongs to the store as a whole. A failure on one new preset also blocks other
  // presets, bindings and route profiles, while listing and export go on.
  const std::string blocked = "recovery_required: 上次持久化回读失败，当前 store 已阻止写入";
  EXPECT_EQ(outcome(store->save_preset(preset_named("二"), 1)), blocked);
  EXPECT_EQ(outcome(store->delete_preset(id_of(kPresetId), 1)), blocked);
  EXPECT_EQ(outcome(store->save_bindings({}, 0, {"g"})), blocked);
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(1), std::nullopt)), blocked);
  EXPECT_EQ(outcome(store->list_presets()), "ok");
  EXPECT_EQ(outcome(store->export_preset(id_of(kPresetId))), "ok");
  restart_store();
  // The restart clears the latch but also the snapshots, so the presets must be read again or the
  // save would end in read_required.
  ASSERT_EQ(outcome(store->list_presets()), "ok");
  EXPECT_EQ(outcome(store->save_preset(preset_named("二"), 1)), "ok");
}

TEST_F(StoreTest, CountersAtTheirEndTheClockBefore1970AndAForeignIdentityAreRefused) {
  Preset at_end = preset_named("满");
  // One more save would wrap the counter to 0, a revision the preset rules refuse.
  at_end.revision = UINT64_MAX;
  put_preset(at_end, std::string(kPresetId) + ".json");
  ASSERT_EQ(outcome(store->load_preset(id_of(kPresetId))), "ok");
  // The number given equals the stored one, so the conflict check passes and the overflow check is
  // what answers.
  EXPECT_EQ(outcome(store->save_preset(preset_named("满"), UINT64_MAX)), "revision_overflow: revision 已达上限");

  Bindings bindings;
  bindings.revision = UINT64_MAX;
  kova::testing::write_host_file(kBindingsFile, json::write_pretty(bindings_json(bindings)));
  ASSERT_TRUE(store->load_bindings());
  EXPECT_EQ(outcome(store->save_bindings({}, UINT64_MAX, {"g"})), "revision_overflow: 绑定 revision 已达上限");

  RouteProfiles profiles;
  RouteProfile last = new_profile(1);
  // The profile's own counter is at its end while the document's stands at 3, so the refusal below
  // concerns the single profile.
  last.revision = UINT64_MAX;
  profiles.profiles[last.id] = last;
  profiles.revision = 3;
  kova::testing::write_host_file(kProfilesFile, json::write_pretty(route_profiles_json(profiles)));
  ASSERT_TRUE(store->load_route_profiles());
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(1), UINT64_MAX)),
            "revision_overflow: 路由配置 revision 已达上限");

  // One tick of 100 ns before 1970, the latest time that has no unsigned Unix value. The save has
  // to fail instead of storing a wrapped timestamp.
  clock.filetime = platform::kFiletimeUnixEpoch - 1;
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(2), std::nullopt)).rfind("clock_error: ", 0), 0u);

  // A document whose id is not its file's name.
  put_preset(preset_named("别人", "11111111-2222-4333-8444-555555555555"), std::string(kPresetId) + ".json");
  // Both ways of reading check the id inside the document against the file name, so a copied file
  // cannot pass as another preset.
  EXPECT_EQ(outcome(store->load_preset(id_of(kPresetId))), "identity_mismatch: 预设内容与文件 UUID 不同");
  EXPECT_EQ(outcome(store->list_presets()), "identity_mismatch: 预设内容与文件 UUID 不同");
}

TEST_F(StoreTest, ImportsMakeNewPresetsAndExportsAreFreshDocuments) {
  const std::string text = text_of(basic_preset_value());
  // The text carries a fixed id, yet two imports give two presets. An import therefore cannot
  // overwrite the preset it was exported from.
  auto a = store->import_preset(text, "导入一");
  auto b = store->import_preset(text, "导入二");
  ASSERT_TRUE(a && b) << outcome(a) << outcome(b);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(uuid_text(a->id), kPresetId);
  EXPECT_EQ(a->revision, 1u);
  EXPECT_EQ(b->revision, 1u);
  EXPECT_EQ(a->name, "导入一");
  // The time comes from the store's clock; the 1000 ms in the imported text are dropped along with
  // its id and revision.
  EXPECT_EQ(a->created_unix_ms, 1'700'000'000'000u);
  EXPECT_EQ(*store->export_preset(a->id), encode_preset_pretty(*a));
  // The name given for an import replaces the one in the text and must pass the same name rule as
  // a stored preset.
  EXPECT_EQ(outcome(store->import_preset(text, " 空白")),
            "invalid_name: 预设名称需为 1–80 字且无首尾空白或控制字符");
  EXPECT_TRUE(outcome(store->import_preset("{", "x")).starts_with("invalid_json: "));
}

class BindingsStoreTest : public StoreTest {
 protected:
  // Saves one basic and one offline semantic preset, because a binding is checked against the kind
  // of the preset it names. Both go through the store, so bindings can be saved without a further
  // read.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(store->save_preset(preset_named("基础"), std::nullopt));
    auto semantic = preset_from_json(
        with(semantic_preset_value(), "id", "55555555-2222-4333-8444-555555555555"));
    ASSERT_TRUE(store->save_preset(*semantic, std::nullopt));
  }
  Bindings one(const std::string& game, Binding b) {
    Bindings out;
    out.bindings[game] = b;
    return out;
  }
};

TEST_F(BindingsStoreTest, TheDocumentStartsEmptyAndEverySaveNamesTheRevisionItWasBasedOn) {
  auto empty = store->load_bindings();
  ASSERT_TRUE(empty);
  // With no file on disk the load succeeds with an empty document at revision 0, which is why the
  // first save is based on 0.
  EXPECT_EQ(json::write_compact(bindings_json(*empty)),
            R"({"schema_version":1,"revision":0,"bindings":{}})");
  auto saved = store->save_bindings(one("g", binding_to(kPresetId)), 0, {"g"});
  ASSERT_TRUE(saved) << outcome(saved);
  EXPECT_EQ(saved->revision, 1u);
  EXPECT_FALSE(kova::testing::host_file_exists(kBindingsFile + ".previous"));
  EXPECT_EQ(outcome(store->save_bindings(one("g", binding_to(kPresetId)), 0, {"g"})),
            "revision_conflict: 绑定已改变，请重新读取");

  // Stored revision 3 by hand; the document's own revision is ignored.
  Bindings stored = *saved;
  // Jumps from the saved 1 to 3 so that the result shows which number counts: the store has to
  // continue from the file, giving 4.
  stored.revision = 3;
  kova::testing::write_host_file(kBindingsFile, json::write_pretty(bindings_json(stored)));
  // The file was rewritten from outside, so it needs reading again before the store may replace
  // it.
  ASSERT_TRUE(store->load_bindings());
  Bindings submitted = stored;
  // Neither the 7 here nor 7 + 1 may show up; the separate argument 3 is what gets compared with
  // the stored revision.
  submitted.revision = 7;
  auto fourth = store->save_bindings(submitted, 3, {"g"});
  ASSERT_TRUE(fourth) << outcome(fourth);
  EXPECT_EQ(fourth->revision, 4u);
  EXPECT_EQ(kova::testing::read_host_file(kBindingsFile + ".previous"),
            json::write_pretty(bindings_json(stored)));
}

TEST_F(BindingsStoreTest,
       EachBindingNeedsAKnownGameAPresetTheRouteCanRunAndAnExistingRouteProfile) {
  Binding semantic = binding_to("55555555-2222-4333-8444-555555555555");
  // Even a binding that is disabled and does not apply by itself is refused for an offline
  // semantic preset.
  semantic.enabled = false;
  semantic.auto_apply = false;
  Binding unknown_profile = binding_to(kPresetId);
  unknown_profile.route_profile_id = id_of("66666666-2222-4333-8444-555555555555");
  // The two profile references are treated differently: an unknown route_profile_id is refused,
  // while an unknown source_route_profile_id is saved.
  Binding unknown_source = binding_to(kPresetId);
  unknown_source.source_route_profile_id = id_of("66666666-2222-4333-8444-555555555555");
  const std::vector<std::string> games{"g", "h"};
  EXPECT_EQ(
      outcome(store->save_bindings(one("g", semantic), 0, games)),
      "unsupported_binding: 仅允许基础 DSP 或实时参考增强预设自动应用；离线语义预设不能自动应用");
  EXPECT_EQ(outcome(store->save_bindings(one("g", unknown_profile), 0, games)),
            "route_profile_not_found: 实时路由配置不存在或已被删除");
  EXPECT_EQ(outcome(store->save_bindings(one("x", binding_to(kPresetId)), 0, games)),
            "unknown_game: 绑定引用了不存在的游戏 ID");
  EXPECT_EQ(outcome(store->save_bindings(one("g", binding_to(kPresetId)), 0, {})),
            "unknown_game: 绑定引用了不存在的游戏 ID");
  EXPECT_TRUE(outcome(store->save_bindings(
                          one("g", binding_to("77777777-2222-4333-8444-555555555555")), 0, games))
                  .starts_with("io_error: "));
  // None of the refused saves may have created the bindings file. The accepted one below is
  // therefore still based on revision 0.
  EXPECT_FALSE(kova::testing::host_file_exists(kBindingsFile));
  EXPECT_EQ(outcome(store->save_bindings(one("g", unknown_source), 0, games)), "ok");
  // The game left the library: its binding is refused from then on.
  EXPECT_EQ(outcome(store->save_bindings(one("g", unknown_source), 1, {"h"})),
            "unknown_game: 绑定引用了不存在的游戏 ID");
}

TEST_F(StoreTest, RouteProfilesCountRevisionsAndRefuseA33rd) {
  EXPECT_EQ(json::write_compact(route_profiles_json(*store->load_route_profiles())),
            R"({"schema_version":1,"revision":0,"profiles":{}})");
  EXPECT_EQ(outcome(store->find_route_profile(new_profile(1).id)),
            "route_profile_not_found: 实时路由配置不存在或已被删除");
  auto first = store->save_route_profile(new_profile(1), std::nullopt);
  ASSERT_TRUE(first) << outcome(first);
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->created_unix_ms, first->updated_unix_ms);
  const std::string conflict = "revision_conflict: 实时路由配置已被修改；重新读取后再确认保存";
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(1), std::nullopt)), conflict);
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(1), 2)), conflict);
  // A number for a profile that does not exist is a conflict too, so an edit cannot bring back a
  // deleted profile by accident.
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(2), 1)), conflict);
  // The submitted profile is judged as submitted.
  RouteProfile backwards = new_profile(1);
  // The save would set both times itself, but the submitted pair is checked first, and a creation
  // time of 10 lies after the unset update time.
  backwards.created_unix_ms = 10;
  EXPECT_EQ(outcome(store->save_route_profile(backwards, 1)),
            "invalid_route_profile: 路由配置更新时间不能早于创建时间");

  // Earlier than the profile's creation, so the update time must be raised to the creation time,
  // as it is for presets.
  clock.set_unix_ms(1'500'000'000'000);
  RouteProfile renamed = new_profile(1);
  renamed.name = "改名";
  auto changed = store->save_route_profile(renamed, 1);
  ASSERT_TRUE(changed) << outcome(changed);
  EXPECT_EQ(changed->revision, 2u);
  EXPECT_EQ(changed->created_unix_ms, first->created_unix_ms);
  EXPECT_EQ(changed->updated_unix_ms, first->created_unix_ms);
  // The document has a revision of its own that rises with each profile saved. It equals the
  // profile's 2 here because both saves so far were of this one profile.
  EXPECT_EQ(store->load_route_profiles()->revision, 2u);
  EXPECT_TRUE(kova::testing::host_file_exists(kProfilesFile + ".previous"));

  // Adds 31 profiles to the existing one, which fills the document to its limit of 32.
  for (int n = 2; n <= 32; ++n)
    ASSERT_EQ(outcome(store->save_route_profile(new_profile(n), std::nullopt)), "ok") << n;
  const std::string before = kova::testing::read_host_file(kProfilesFile);
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(33), std::nullopt)),
            "unsupported_schema: 实时路由配置 sidecar 版本或大小不支持");
  // The refused 33rd profile must leave the file as it was, byte for byte.
  EXPECT_EQ(kova::testing::read_host_file(kProfilesFile), before);
  // A full document still accepts edits: profile 32 exists at revision 1, so this save replaces it
  // and the count stays at 32.
  EXPECT_EQ(outcome(store->save_route_profile(new_profile(32), 1)), "ok");
}

}  // namespace
}  // namespace kova::audio
