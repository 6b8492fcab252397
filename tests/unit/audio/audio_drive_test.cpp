// The audio stand-in as its own process on the test's machine: the engine's answers
// step by step, and a file held by this process stopping a move in that one.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/mode_runner.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

// Returns the exit code and the raw answers instead of expecting success as drive_script() does,
// so a test can also look at scripts that fail. An engine error is an ordinary answer and leaves
// the exit code at 0; only a script that cannot be carried out changes it.
class AudioDriveTest : public testing::AudioSimTest {
 protected:
  // One run of the stand-in: its exit code and its answers, compact.
  std::pair<int, std::string> drive(const std::string& script) {
    testing::write_host_file(root_ + "/script.json", script);
    const auto r = testing::ModeRunner(root_, KOVA_AUDIO_DRIVE_EXECUTABLE).run({root_ + "/script.json", root_ + "/out.json"});
    std::string out;
    // With no answer file the text stays empty and the exit code has to tell the story. Writing
    // the parsed answers compactly lets tests compare exact strings whatever the file's layout.
    if (testing::host_file_exists(root_ + "/out.json"))
      out = json::write_compact(*json::parse(testing::read_host_file(root_ + "/out.json")));
    return {r.exit_code, out};
  }
};

// Each step leaves one answer at its own index, counted from 0, including steps such as hold and
// release whose answers are not checked here.
TEST_F(AudioDriveTest, RunsEngineStepsWithOneAnswerEach) {
  const auto [code, out] = drive(R"([
    {"op": "resolve_audio_data_roots"},
    {"op": "check_safe_path", "path": "\\\\?\\UNC\\srv\\share\\x"},
    {"op": "join_safe_entry", "base": "C:\\Users\\Player", "name": "a:b"},
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 70000}},
    {"op": "write_document_atomic", "path": "D:\\doc\\a.json", "fill": {"byte": 65, "count": 65536}},
    {"op": "read_document_bounded", "path": "D:\\doc\\a.json"},
    {"op": "check_disk_budget", "path": "D:\\doc", "required_bytes": 4464},
    {"op": "check_disk_budget", "path": "D:\\doc", "required_bytes": 4465},
    {"op": "hold", "path": "D:\\doc\\a.json", "access": ["read"], "share": ["read"]},
    {"op": "write_document_atomic", "path": "D:\\doc\\a.json", "text": "{}"},
    {"op": "release", "path": "D:\\doc\\a.json"},
    {"op": "write_document_atomic", "path": "D:\\doc\\a.json", "text": "{}"},
    {"op": "wait", "seconds": 1.5},
    {"op": "engine_data_dir", "folder": "local"}
  ])");
  ASSERT_EQ(code, 0) << out;
  auto answers = json::parse(out);
  // The size is checked first because at() below dereferences the answer at its index without a
  // test of its own.
  ASSERT_TRUE(answers && answers->is_array() && answers->size() == 14) << out;
  const auto at = [&](std::size_t i) { return json::write_compact(*answers->at(i)); };
  EXPECT_EQ(at(0),
            R"({"value":{"roaming":"C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning",)"
            R"("local":"C:\\Users\\Player\\AppData\\Local\\Brumel\\audio-positioning"}})");
  // Once the JSON escapes are read, the path is \\?\UNC\srv\share\x, a network share behind a
  // device prefix.
  EXPECT_EQ(at(1), R"({"error":{"code":"unsafe_path","message":"只允许本地磁盘路径，不访问网络或设备路径"}})");
  // The colon makes a:b more than a single plain name; on NTFS it would address a stream of file
  // a.
  EXPECT_EQ(at(2), R"({"error":{"code":"unsafe_path","message":"工具目录项必须是单一固定名称或 UUID"}})");
  EXPECT_EQ(at(4), R"({"value":null})");
  EXPECT_TRUE(at(5).starts_with(R"({"value":{"size":65536,"sha256":")")) << at(5);
  // The volume had 70000 bytes free and the document took 65536, which leaves 4464. Exactly that
  // much is granted, and one byte more is refused by the next check.
  EXPECT_EQ(at(6), R"({"value":null})");
  EXPECT_EQ(at(7), R"({"error":{"code":"disk_space_low","message":"磁盘可用空间不足录音预算/保留余量，拒绝或停止写入"}})");
  // The held handle shares only reading, so the file cannot be replaced; after the release the
  // same write succeeds at index 11. The raw string needs its own delimiter because the message
  // has a closing bracket right before a quote, which would end a plain one.
  EXPECT_EQ(at(9),
            R"j({"error":{"code":"atomic_replace_failed","message":"拒绝访问。 (0x80070005)"}})j");
  EXPECT_EQ(at(11), R"({"value":null})");
  EXPECT_EQ(at(13), R"({"value":"C:\\Users\\Player\\AppData\\Local\\Brumel\\audio-positioning"})");
}

TEST_F(AudioDriveTest, AFileThisProcessHoldsStopsTheOtherProcessMove) {
  const std::string target = "C:\\Users\\Player\\held.json";
  testing::write_host_file(target, "mine");
  // The handle lives in this process and lets others read but not write or delete, so the refusal
  // has to cross the process border.
  auto held = platform().files.open_file(target, {.read = true, .write = true}, {.read = true},
                                         platform::Disposition::open_existing);
  ASSERT_TRUE(held);
  const auto [code, out] = drive(R"([{"op": "write_document_atomic", "path": "C:\\Users\\Player\\held.json", "text": "theirs"},
                                     {"op": "read_document_bounded", "path": "C:\\Users\\Player\\held.json"}])");
  // The refused write is an answer, so the run itself still ends well.
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("atomic_replace_failed"), std::string::npos) << out;
  ASSERT_TRUE(platform().files.close(*held));
  // The failed move leaves the old content whole.
  EXPECT_EQ(testing::read_host_file(target), "mine");
}

TEST_F(AudioDriveTest, RunsDspSteps) {
  // The dsp_run input of 960 frames in blocks of 480 makes two blocks, numbered from 0, so the
  // switch at block 1 falls on the second. The settings may be given as an object or as an array
  // with the same fields in order.
  const auto [code, out] = drive(R"([
    {"op": "biquad_coefficients", "filter": {"frequency_hz": 10, "q": 1, "gain_db": 7}, "sample_rate": 48000},
    {"op": "band_pass_section", "frequency_hz": 1000, "q": 1.4, "sample_rate": 48000},
    {"op": "dsp_timing_percentiles", "values": [100, 200]},
    {"op": "dsp_run", "sample_rate": 48000, "block_frames": 480,
     "basic": {"preamp_db": 0, "filters": [], "stereo_linked_dynamics": true, "peak_ceiling_dbfs": -12},
     "input": {"frames": 960, "sine": {"frequency_hz": 1000, "amplitude": 0.9}},
     "switches": [{"block": 1, "basic": [0, [], true, -6]}], "report": [[0, 0]]},
    {"op": "dsp_run", "sample_rate": 7999, "block_frames": 480, "basic": [0, [], true, -1],
     "input": {"frames": 10, "sine": {}}}
  ])");
  ASSERT_EQ(code, 0) << out;
  auto answers = json::parse(out);
  ASSERT_TRUE(answers && answers->size() == 5) << out;
  const auto at = [&](std::size_t i) { return json::write_compact(*answers->at(i)); };
  EXPECT_EQ(at(0), R"({"error":{"code":"dsp_gain","message":"gain_db 必须为 -6..6 的有限数值"}})");
  // With w = 2π·1000/48000, alpha = sin(w)/(2·1.4) ≈ 0.04662 and b0 = alpha/(1+alpha) ≈ 0.04454.
  // Only the leading digits are compared, which leaves room for rounding in the last ones.
  EXPECT_TRUE(at(1).starts_with(R"({"value":{"b0":0.04454018)")) << at(1);
  // Percentiles pick a measured value by rank: half of two values is rank 1, so 100, and 0.95·2 =
  // 1.9 rounds up to rank 2, so 200. Interpolating would give 150 for p50.
  EXPECT_EQ(at(2), R"({"value":{"p50":100,"p95":200,"p99":200,"count":2}})");
  EXPECT_TRUE(at(3).find(R"("latency":0)") != std::string::npos) << at(3);
  EXPECT_EQ(at(4), R"({"error":{"code":"dsp_sample_rate","message":"DSP 采样率超出支持范围"}})");
}

TEST_F(AudioDriveTest, AnUnreadableStepFailsTheScript) {
  const auto [code, out] = drive(R"([{"op": "no_such_op"}])");
  // Exit code 1 comes with a single error object in place of the list of answers.
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(out.starts_with(R"({"error":")")) << out;
  // Run directly, since drive() always passes both paths; without arguments the exit code is 2.
  const auto r = testing::ModeRunner(root_, KOVA_AUDIO_DRIVE_EXECUTABLE).run({});
  EXPECT_EQ(r.exit_code, 2);
}

// One store per run: the second run is a restart that has read nothing yet.
TEST_F(AudioDriveTest, DocumentStepsKeepOneStorePerRun) {
  // The same text, with revision 1 inside, is sent for each save. The expected_revision beside it
  // is what gets matched against the stored document, and the store counts up from there.
  const std::string preset = R"({"schema_version":1,"id":"6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f","revision":1,
    "name":"脚步","kind":"basic_dsp","created_unix_ms":0,"updated_unix_ms":0,"engine":"camilla_dsp413",
    "supported_sample_rates":[48000],"basic_dsp":{"preamp_db":0,"filters":[],"stereo_linked_dynamics":true,
    "peak_ceiling_dbfs":-1},"semantic":null,"validation_status":"unvalidated"})";
  // Keeps its JSON quotes, so it can be spliced into the scripts as a complete value.
  const std::string id = R"("6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f")";
  const std::string lock = R"("C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\.store-lock")";
  const auto [code, out] = drive(R"([
    {"op": "save_preset", "preset": )" + preset + R"(},
    {"op": "save_preset", "preset": )" + preset + R"(, "expected_revision": 1},
    {"op": "hold", "path": )" + lock + R"(, "access": ["read"], "share": []},
    {"op": "save_preset", "preset": )" + preset + R"(, "expected_revision": 2},
    {"op": "load_preset", "id": )" + id + R"(},
    {"op": "release", "path": )" + lock + R"(},
    {"op": "load_bindings"},
    {"op": "save_bindings", "expected_revision": 0, "known_game_ids": ["g"], "bindings": {"schema_version": 1,
      "revision": 0, "bindings": {"g": {"preset_id": )" + id + R"(, "enabled": true, "auto_apply": true,
      "preset_revision_policy": "next_session_latest", "conflict_priority": 3}}}},
    {"op": "delete_preset", "id": )" + id + R"(, "expected_revision": 2},
    {"op": "parse_preset_document", "text": "{\"schema_version\": 1}"},
    {"op": "pick_route_binding", "candidates": [
      {"game_id": "b", "game_name": "B", "preset_id": )" + id + R"(, "conflict_priority": 5},
      {"game_id": "a", "game_name": "A", "preset_id": )" + id + R"(, "conflict_priority": 9},
      {"game_id": "c", "game_name": "C", "preset_id": )" + id + R"(, "conflict_priority": 5}]},
    {"op": "managed_route_unavailable", "diagnostics": true},
    {"op": "load_route_profiles"},
    {"op": "sim", "request": {"op": "fault", "spec": "ReadFile=31"}},
    {"op": "import_preset", "text": )" + json::write_compact(json::Value(preset)) + R"(, "name": "导入"},
    {"op": "save_bindings", "expected_revision": 1, "known_game_ids": [], "bindings": {"schema_version": 1,
      "revision": 0, "bindings": {}}}
  ])");
  ASSERT_EQ(code, 0) << out;
  auto answers = json::parse(out);
  ASSERT_TRUE(answers && answers->size() == 16) << out;
  const auto at = [&](std::size_t i) { return json::write_compact(*answers->at(i)); };
  EXPECT_TRUE(at(0).starts_with(
      R"({"value":{"schema_version":1,"id":"6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f","revision":1,)"))
      << at(0);
  // The first save created the preset without an expected revision; this one names revision 1 and
  // moves it to 2.
  EXPECT_NE(at(1).find(R"("revision":2,)"), std::string::npos) << at(1);
  // The lock file is held with no sharing, so the save gives up before writing and the preset
  // stays at revision 2.
  EXPECT_TRUE(at(3).starts_with(R"({"error":{"code":"store_busy",)")) << at(3);
  // Loading works while the lock file is still held, so reading does not depend on it.
  EXPECT_TRUE(at(4).starts_with(R"({"value":{)")) << at(4);
  // With nothing saved yet the answer is an empty document at revision 0, which is why the first
  // save of bindings expects 0.
  EXPECT_EQ(at(6), R"({"value":{"schema_version":1,"revision":0,"bindings":{}}})");
  EXPECT_NE(at(7).find(R"("revision":1,)"), std::string::npos) << at(7);
  // The binding for game g saved one step earlier still names this preset.
  EXPECT_EQ(at(8),
            R"({"error":{"code":"preset_in_use","message":"先显示影响的游戏并明确解绑/替换，禁止悬空 ID"}})");
  // The text is 21 characters long, and a missing field is known only at the closing brace, the
  // 21st.
  EXPECT_EQ(at(9),
            R"({"error":{"code":"invalid_json","message":"missing field `id` at line 1 column 21"}})");
  // Priority 9 wins although it is second in the list; the others are reported by name in the
  // order given.
  EXPECT_EQ(at(10), R"({"value":{"chosen":{"game_id":"a","game_name":"A",)"
                    R"("preset_id":"6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f",)"
                    R"("conflict_priority":9},"others":["B","C"]}})");
  EXPECT_TRUE(at(11).starts_with(R"({"error":{"code":"managed_route_unavailable",)")) << at(11);
  EXPECT_EQ(at(12), R"({"value":{"schema_version":1,"revision":0,"profiles":{}}})");
  // The ReadFile fault armed one step earlier hits the read that follows the replacement, so the
  // import reports an error although its file is already in place.
  EXPECT_TRUE(at(14).starts_with(
      R"({"error":{"code":"readback_failed","message":"替换后不能回读，阻止后续写入：io_error: )"))
      << at(14);
  // The expected revision 1 is the current one, so the refusal comes from the failed read-back.
  // That block covers the whole store, bindings as well as presets.
  EXPECT_EQ(at(15),
            R"({"error":{"code":"recovery_required","message":"上次持久化回读失败，当前 store 已阻止写入"}})");

  // The new process has neither the write block nor any memory of what was read. The same save is
  // therefore sent twice, with list_presets between them as the read that makes the second one
  // acceptable.
  const auto [again, restarted] = drive(R"([
    {"op": "save_preset", "preset": )" + preset + R"(, "expected_revision": 2},
    {"op": "list_presets"},
    {"op": "save_preset", "preset": )" + preset + R"(, "expected_revision": 2}
  ])");
  ASSERT_EQ(again, 0) << restarted;
  auto second = json::parse(restarted);
  ASSERT_TRUE(second && second->size() == 3) << restarted;
  EXPECT_EQ(json::write_compact(*second->at(0)),
            R"({"error":{"code":"read_required","message":"修改既有文档前必须读取它的完整快照"}})");
  // The imported preset whose read-back failed is on disk beside the first.
  EXPECT_EQ(second->at(1)->find("value")->size(), 2u) << restarted;
  // Revision 3 follows directly on 2, which confirms that neither the busy save nor the one
  // refused for lack of a read changed the file.
  EXPECT_NE(json::write_compact(*second->at(2)).find(R"("revision":3,)"), std::string::npos) << restarted;
}

}  // namespace
}  // namespace kova::audio
