// The local research component's configuration on the simulated disk: the consent
// file's reading rules, the component check of both kinds, the configuration write
// and the status that turns every failure into an unavailable record; and the
// worker's progress record.
#include "offline/semantic_model.h"

#include <gtest/gtest.h>

#include <span>

#include "json/json.h"
#include "offline/semantic_pins.h"
#include "offline/separation_result.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace semantic_test {

using testing::shown;

constexpr const char* kRoot = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kClapSep = "C:\\Research\\clapsep";
constexpr const char* kAudioSep = "C:\\Research\\audiosep";
constexpr const char* kDependency = "C:\\Research\\runtime";
// The tests write this path directly and read it back after a configuration, so it has to be the
// very file that the loader finds when given kRoot.
const std::string kConsent = std::string(kRoot) + "\\semantic-runtime.json";

// Each test starts with a complete component of both kinds on the simulated disk and no consent
// written by the fixture, so a test that needs consent writes it through consent() or by a
// configure call.
class SemanticModelTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    // configure_semantic_runtime writes into kRoot, so the folder is made here. The extra last
    // component stands where the paths passed by put have their file name.
    make_folders(std::string(kRoot) + "\\x");
    prepare_components();
  }
  // A complete component of each kind.
  void prepare_components() {
    // Every file holds just "x", and the component check still passes, so that check rests on the
    // files being there and on the manifest, not on checkpoint contents or hashes.
    for (const char* file : {".venv\\Scripts\\python.exe", "text-model.json", "model\\CLAPSep.py",
                             "model\\CLAPSep_decoder.py", "model\\best_model.ckpt",
                             "model\\music_audioset_epoch_15_esc_90.14.pt"})
      put(std::string(kClapSep) + "\\" + file, "x");
    manifest(kClapSep, json::Value::object({{"engine", std::string(kClapSepModelId)},
                                            {"revision", std::string(kClapSepRevision)},
                                            {"assets", json::Value::object({})}}));
    // This component gets no interpreter and no text model of its own. Both live in the separate
    // dependency folder, which its manifest names.
    for (const char* file : {"author\\models\\resunet.py", "checkpoint\\audiosep_base_4M_steps.ckpt"})
      put(std::string(kAudioSep) + "\\" + file, "x");
    for (const char* file : {".venv\\Scripts\\python.exe", "text-model.json"})
      put(std::string(kDependency) + "\\" + file, "x");
    audiosep_manifest(json::Value(kDependency));
  }
  // Writes a file whatever stood at the path before. Some cases put a folder where a file belongs,
  // and the remove_directory call clears it so that the next prepare_components can write the file
  // again. Its result is ignored because usually there is no such folder.
  void put(const std::string& path, const std::string& text) {
    make_folders(path);
    (void)platform().files.remove_directory(path);
    ASSERT_TRUE(platform().files.write_whole(path, text)) << path;
  }
  // Replaces the whole runtime.json, so a case that changes one member must give the others again.
  void manifest(const std::string& folder, const json::Value& value) {
    put(folder + "\\runtime.json", json::write_pretty(value));
  }
  // The dependency is a json::Value rather than a string so that a case can pass a wrong type,
  // such as the number 7.
  void audiosep_manifest(const json::Value& dependency, std::string_view revision = kAudioSepRevision) {
    manifest(kAudioSep, json::Value::object({{"engine", std::string(kAudioSepModelId)},
                                             {"revision", std::string(revision)},
                                             {"dependency_runtime", dependency}}));
  }
  void consent(const std::string& text) { put(kConsent, text); }
  // The JSON writer escapes the backslashes of the folder, so callers pass a plain Windows path.
  static std::string consent_for(const std::string& folder) {
    return json::write_compact(json::Value::object(
        {{"schema_version", 1u}, {"directory", folder}, {"trusted_local_research", true}}));
  }
  std::string status_json() { return json::write_compact(encode_semantic_model_availability(status())); }
  SemanticModelAvailability status() { return semantic_model_status(platform().files, kRoot); }
  // Folds both outcomes into one string, "ok " plus the directory or the error as "code: message",
  // so a table can hold successes and failures in the same column.
  std::string load_error() {
    auto loaded = load_semantic_runtime(platform().files, kRoot);
    return loaded ? "ok " + *loaded : shown(loaded.error());
  }
};

TEST_F(SemanticModelTest, WithoutConsentTheModelIsUnavailable) {
  // The text of the io_error is taken from the loader itself instead of being written out here,
  // which leaves the test independent of its wording.
  const std::string missing = load_error();
  EXPECT_TRUE(missing.starts_with("io_error: ")) << missing;
  // The reason is a fixed prefix plus the loader's message without its "io_error: " code. The
  // message is pasted in unescaped, so the comparison needs it to be free of quotes and
  // backslashes. With nothing configured the record still carries the CLAPSep engine and checksum,
  // while the directory is null.
  EXPECT_EQ(status_json(), std::string(R"({"available":false,"directory":null,"engine":"clapsep-sharedmask-v1",)") +
                               R"("model_sha256":")" + std::string(kClapSepCheckpointSha256) +
                               R"(","realtime_available":false,"reason":"离线语义模型不可用：)" +
                               missing.substr(std::string("io_error: ").size()) + "\"}");
}

TEST_F(SemanticModelTest, TheConsentFileIsReadStrictly) {
  struct Case {
    std::string text, outcome;
  };
  // This is JSON source, quotes included: the doubled backslashes sit in a raw string and become
  // single ones when the file is parsed.
  const std::string component = R"("C:\\Research\\clapsep")";
  // Two kinds of refusal are kept apart. A wrong shape, meaning an unknown member, a string for
  // the version, a missing member or cut-off text, gives invalid_json. A well-formed file with
  // version 2 or with the confirmation false gives model_consent. The members may also come as an
  // array, in the order version, directory, confirmation.
  const Case cases[] = {
      {consent_for(kClapSep), std::string("ok ") + kClapSep},
      {"[1, " + component + ", true]", std::string("ok ") + kClapSep},
      {R"({"schema_version": 1, "directory": )" + component + R"(, "trusted_local_research": true, "x": 1})",
       "invalid_json"},
      {R"({"schema_version": "1", "directory": )" + component + R"(, "trusted_local_research": true})",
       "invalid_json"},
      {R"({"schema_version": 1, "directory": )" + component + "}", "invalid_json"},
      {R"({"schema_version": 2, "directory": )" + component + R"(, "trusted_local_research": true})",
       "model_consent: 尚未确认本地模型组件来源"},
      {R"({"schema_version": 1, "directory": )" + component + R"(, "trusted_local_research": false})",
       "model_consent: 尚未确认本地模型组件来源"},
      {"{", "invalid_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    consent(c.text);
    // Comparing as many characters as the expectation has lets a case name the bare code
    // "invalid_json" and leave the message open.
    EXPECT_EQ(load_error().substr(0, c.outcome.size()), c.outcome);
  }
}

TEST_F(SemanticModelTest, AFileOfMoreThan64KiBIsRefusedUnread) {
  std::string text = consent_for(kClapSep);
  // Trailing spaces keep the JSON valid, so size alone decides. The compact text is 86 bytes here,
  // so 65,450 spaces bring it to exactly 65,536, which is still accepted; one more byte is refused
  // with model_manifest, not invalid_json.
  consent(text + std::string(65'536 - text.size(), ' '));
  EXPECT_EQ(load_error(), std::string("ok ") + kClapSep);
  consent(text + std::string(65'537 - text.size(), ' '));
  EXPECT_EQ(load_error(), "model_manifest: 模型描述文件过大");
}

TEST_F(SemanticModelTest, TheComponentCheckFollowsTheManifest) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string outcome;
  };
  // Each case changes a complete component, then checks it.
  const auto check = [&](std::span<const Case> list, const char* component) {
    for (const Case& c : list) {
      SCOPED_TRACE(c.name);
      // Rebuilding both components before each change undoes the previous case's deletions,
      // folders and manifests, so the cases don't depend on their order.
      prepare_components();
      c.change();
      auto checked = verify_semantic_component(platform().files, component);
      const std::string outcome = checked ? "ok " + *checked : shown(checked.error());
      EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
    }
  };
  const std::string mismatch = "model_manifest: 模型组件版本不匹配，请准备固定版本组件";
  const std::string no_dependency = "model_manifest: 缺少可信本地依赖目录";
  const std::string other_revision(40, '0');
  // The engine and revision must both match the pinned pair, and a revision of the wrong type
  // counts as a mismatch rather than as bad JSON. On success the check returns the interpreter's
  // path, not the component's folder.
  const Case cases[] = {
      {"clapsep", [] {}, std::string("ok ") + kClapSep + "\\.venv\\Scripts\\python.exe"},
      {"clapsep other revision",
       [&] {
         manifest(kClapSep, json::Value::object(
                                {{"engine", std::string(kClapSepModelId)}, {"revision", other_revision}}));
       },
       mismatch},
      {"other engine",
       [&] {
         manifest(kClapSep, json::Value::object({{"engine", "demucs"}, {"revision", std::string(kClapSepRevision)}}));
       },
       mismatch},
      {"revision a number",
       [&] { manifest(kClapSep, json::Value::object({{"engine", std::string(kClapSepModelId)}, {"revision", 1}})); },
       mismatch},
      {"no manifest", [&] { (void)platform().files.delete_file(std::string(kClapSep) + "\\runtime.json"); },
       "io_error"},
      {"manifest not json", [&] { put(std::string(kClapSep) + "\\runtime.json", "engine"); }, "invalid_json"},
      {"checkpoint a folder",
       [&] {
         (void)platform().files.delete_file(std::string(kClapSep) + "\\model\\best_model.ckpt");
         // A folder under the checkpoint's name shows that existence is not enough: the entry must
         // be a file. The file is deleted first to free the name. A failing ASSERT here leaves
         // just this lambda, and the check after it still runs.
         ASSERT_TRUE(platform().files.create_directory(std::string(kClapSep) + "\\model\\best_model.ckpt"));
       },
       "model_missing: 本地分离组件不完整，请先运行组件准备脚本"},
      {"no interpreter", [&] { (void)platform().files.delete_file(std::string(kClapSep) + "\\.venv\\Scripts\\python.exe"); },
       "model_missing: 本地分离组件不完整，请先运行组件准备脚本"},
  };
  check(cases, kClapSep);
  // The interpreter comes from the dependency folder, and the expected path mixes separators
  // exactly as the check returns it. The dependency must be a full path on a drive: "C:runtime"
  // has a drive letter but is relative to that drive's current folder, and the verbatim form is
  // refused even though it names the existing kDependency.
  const Case audiosep_cases[] = {
      {"audiosep", [] {}, std::string("ok ") + kDependency + "\\.venv/Scripts/python.exe"},
      {"other revision", [&] { audiosep_manifest(json::Value(kDependency), other_revision); },
       "model_manifest: AudioSep 组件版本不匹配"},
      {"relative dependency", [&] { audiosep_manifest(json::Value("runtime")); }, no_dependency},
      {"drive-relative dependency", [&] { audiosep_manifest(json::Value("C:runtime")); }, no_dependency},
      {"share dependency", [&] { audiosep_manifest(json::Value("\\\\server\\x")); }, no_dependency},
      {"share dependency in slashes", [&] { audiosep_manifest(json::Value("//server/x")); }, no_dependency},
      {"verbatim dependency", [&] { audiosep_manifest(json::Value("\\\\?\\C:\\Research\\runtime")); }, no_dependency},
      {"number dependency", [&] { audiosep_manifest(json::Value(7)); }, no_dependency},
      {"no dependency",
       [&] {
         // Engine and revision are the pinned ones, so the absent member is the sole reason for
         // the refusal.
         manifest(kAudioSep, json::Value::object({{"engine", std::string(kAudioSepModelId)},
                                                  {"revision", std::string(kAudioSepRevision)}}));
       },
       no_dependency},
      {"dependency text model a folder",
       [&] {
         (void)platform().files.delete_file(std::string(kDependency) + "\\text-model.json");
         ASSERT_TRUE(platform().files.create_directory(std::string(kDependency) + "\\text-model.json"));
       },
       "model_missing: AudioSep 本地组件不完整"},
      {"no checkpoint",
       [&] { (void)platform().files.delete_file(std::string(kAudioSep) + "\\checkpoint\\audiosep_base_4M_steps.ckpt"); },
       "model_missing: AudioSep 本地组件不完整"},
  };
  check(audiosep_cases, kAudioSep);
}

TEST_F(SemanticModelTest, ConfiguringWritesTheConsentOnlyWhenConfirmedAndComplete) {
  // The component is complete, so the missing confirmation alone causes this refusal. Both
  // refusals come before the first successful call because they assert that no consent file exists
  // yet.
  auto unticked = configure_semantic_runtime(platform().files, platform().random, platform().processes, kRoot, kClapSep, false);
  ASSERT_FALSE(unticked);
  EXPECT_EQ(shown(unticked.error()), "model_consent: 需要明确确认信任本地研究组件");
  EXPECT_FALSE(platform().files.metadata(kConsent));
  auto broken = configure_semantic_runtime(platform().files, platform().random, platform().processes, kRoot, "C:\\Research\\none", true);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(platform().files.metadata(kConsent));

  auto configured = configure_semantic_runtime(platform().files, platform().random, platform().processes, kRoot, kClapSep, true);
  ASSERT_TRUE(configured) << shown(configured.error());
  // The exact bytes are fixed: two-space indent, version first, escaped backslashes and no newline
  // at the end.
  EXPECT_EQ(*platform().files.read_file(kConsent),
            "{\n  \"schema_version\": 1,\n  \"directory\": \"C:\\\\Research\\\\clapsep\",\n"
            "  \"trusted_local_research\": true\n}");
  // The members are given by position: available, directory, engine, reason, checkpoint checksum,
  // realtime available. The last stays false even for a configured component.
  EXPECT_EQ(*configured, (SemanticModelAvailability{true, kClapSep, std::string(kClapSepModelId),
                                                    "CLAPSep 本地组件已配置；运行时复核哈希，效果与定位仍需验收",
                                                    std::string(kClapSepCheckpointSha256), false}));

  // A failed configuration leaves the previous consent in force.
  EXPECT_FALSE(configure_semantic_runtime(platform().files, platform().random, platform().processes, kRoot, "C:\\Research\\none", true));
  EXPECT_EQ(status().directory, std::optional<std::string>(kClapSep));

  // Configuring the other kind replaces the consent that named CLAPSep, and engine, reason and
  // checksum all change with it.
  auto audiosep = configure_semantic_runtime(platform().files, platform().random, platform().processes, kRoot, kAudioSep, true);
  ASSERT_TRUE(audiosep) << shown(audiosep.error());
  EXPECT_EQ(*audiosep, (SemanticModelAvailability{true, kAudioSep, std::string(kAudioSepModelId),
                                                  "AudioSep 脚步参考提取已配置；仅离线，枪声/环境未独立分离",
                                                  std::string(kAudioSepCheckpointSha256), false}));

  // Configured but broken: the check's message, nothing rewritten.
  ASSERT_TRUE(platform().files.delete_file(std::string(kAudioSep) + "\\author\\models\\resunet.py"));
  // The record falls back to the CLAPSep engine and checksum with no directory, although the
  // consent names AudioSep. The reason drops the "model_missing: " code and puts the general
  // prefix before the message.
  EXPECT_EQ(status(), (SemanticModelAvailability{false, std::nullopt, std::string(kClapSepModelId),
                                                 "离线语义模型不可用：AudioSep 本地组件不完整",
                                                 std::string(kClapSepCheckpointSha256), false}));
  EXPECT_EQ(*platform().files.read_file(kConsent), json::write_pretty(json::Value::object(
                                                       {{"schema_version", 1u},
                                                        {"directory", kAudioSep},
                                                        {"trusted_local_research", true}})));
}

TEST_F(SemanticModelTest, ProgressDocumentsReadTheWorkersFourMembers) {
  struct Case {
    const char* text;
    std::string outcome;  // the front end's form, or the error code
  };
  // Only stage is required; absent counts become 0 and an absent error becomes null. Unlike the
  // consent file, an unknown member such as metrics is ignored. Counts must be whole, not negative
  // and within 32 bits: 4294967296 is 2^32, one more than the largest value that fits.
  const Case cases[] = {
      {R"({"stage":"separating","completed_chunks":2,"total_chunks":3,"error":null,"metrics":{"a":1}})",
       R"({"completed_chunks":2,"error":null,"stage":"separating","total_chunks":3})"},
      {R"({"stage":"loading_model"})", R"({"completed_chunks":0,"error":null,"stage":"loading_model","total_chunks":0})"},
      {R"({"stage":"failed","error":"ValueError: x"})",
       R"({"completed_chunks":0,"error":"ValueError: x","stage":"failed","total_chunks":0})"},
      {R"(["complete",4,4,null])", R"({"completed_chunks":4,"error":null,"stage":"complete","total_chunks":4})"},
      {R"({"completed_chunks":1})", "invalid_json"},
      {R"({"stage":"a","stage":"b"})", "invalid_json"},
      {R"({"stage":"a","completed_chunks":-1})", "invalid_json"},
      {R"({"stage":"a","total_chunks":1.5})", "invalid_json"},
      {R"({"stage":"a","total_chunks":4294967296})", "invalid_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    // Parsing must succeed for every case, the repeated "stage" included, so each invalid_json
    // expected below comes from decode_model_progress and not from the parser.
    ASSERT_TRUE(value);
    auto progress = decode_model_progress(*value);
    EXPECT_EQ(progress ? json::write_compact(encode_semantic_progress(*progress)) : progress.error().code, c.outcome);
  }
}

}  // namespace semantic_test
}  // namespace kova::audio
