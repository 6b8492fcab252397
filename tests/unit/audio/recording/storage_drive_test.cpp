// The recording root driven by the audio stand-in as its own process: a change that
// copies the default root's recording, a lock held by another opener, a restart that
// reads the change back, and a delete of the recording in both roots.
#include <gtest/gtest.h>

#include "json/json.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace storage_drive_test {

// Fixture whose scripts are JSON arrays of operations answered by one JSON array. Answers are read
// by the operation's position, so inserting an operation shifts the index of each check after it.
class StorageDriveTest : public testing::AudioSimTest {
 protected:
  json::Value drive(const std::string& script) { return drive_script(script); }
  static std::string at(const json::Value& answers, std::size_t i) {
    return answers.at(i) ? json::write_compact(*answers.at(i)) : "<none>";
  }
};

// Shared by both scripts, so the second run loads the same two directories the first one changed.
// It carries no comma or bracket; the caller adds them.
constexpr const char* kLoad =
    R"({"op": "load_recording_storage_config", "config_dir": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning", "installation_dir": "C:\\Program Files\\Kova"})";

TEST_F(StorageDriveTest, AChangeCopiesRecordingsAndADeleteRemovesEveryCopy) {
  // The lock file is created and then held with an empty share list, so the first storage change
  // meets a foreign lock. After the release the same change is sent again, still expecting
  // revision 0, which works because the refused attempt did not advance the revision.
  const auto answers = drive(std::string(R"([
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    )") + kLoad + R"(,
    {"op": "record_synthetic", "root": "C:\\Program Files\\Kova\\data\\audio-positioning", "sample_rate": 48000,
     "seconds": 1},
    {"op": "write_document_atomic", "path": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\.recording-storage-lock",
     "text": ""},
    {"op": "put", "path": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\.recording-storage-lock",
     "text": ""},
    {"op": "hold", "path": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\.recording-storage-lock",
     "access": ["read"], "share": []},
    {"op": "set_recording_storage", "location": {"kind": "custom", "root": "D:\\New"}, "expected_revision": 0,
     "copy_existing": true},
    {"op": "release", "path": "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\.recording-storage-lock"},
    {"op": "set_recording_storage", "location": {"root": "D:\\New", "kind": "custom"}, "expected_revision": 0,
     "copy_existing": true},
    {"op": "library_roots"},
    {"op": "current_recording_root"},
    {"op": "set_recording_storage", "location": {"kind": "nowhere"}, "expected_revision": 1}
  ])");
  ASSERT_TRUE(answers.is_array() && answers.size() == 12) << json::write_compact(answers);
  EXPECT_TRUE(at(answers, 1).starts_with(R"({"value":{"root":"C:\\Program Files\\Kova\\data\\audio-positioning",)"))
      << at(answers, 1);
  EXPECT_TRUE(at(answers, 6).starts_with(R"({"error":{"code":"storage_busy",)")) << at(answers, 6);
  // One copied and none already present shows that the refused attempt left no copy behind in the
  // new root.
  EXPECT_NE(at(answers, 8).find(
                R"("copied":{"copied":1,"already_present":0,"skipped_partial":0,"originals_retained":true})"),
            std::string::npos)
      << at(answers, 8);
  // The order matters: the chosen root first, then the default root under the installation, then
  // the configuration directory.
  EXPECT_EQ(at(answers, 9),
            R"({"value":["D:\\New","C:\\Program Files\\Kova\\data\\audio-positioning",)"
            R"("C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning"]})");
  EXPECT_EQ(at(answers, 10), R"({"value":"D:\\New"})");
  // The expected revision is 1, the current one by now, so the unknown kind is what gets refused
  // and not a stale revision.
  EXPECT_TRUE(at(answers, 11).starts_with(R"({"error":{"code":"invalid_json",)")) << at(answers, 11);
  const json::Value* metadata = answers.at(2)->find("value")->find("sealed")->find("metadata");
  ASSERT_TRUE(metadata) << at(answers, 2);
  // The id and start time are known after the recording is made, so they are taken from its answer
  // and spliced into the second script.
  const std::string id = *metadata->find("id")->as_string();
  const std::string started = std::to_string(*metadata->find("started_unix_ms")->as_u64());

  // A restart reads the change back; the recording goes from both roots.
  const auto again = drive(std::string("[") + kLoad + R"(,
    {"op": "delete_tool_recording", "roots": ["D:\\New"], "id": "not an id", "started_unix_ms": 0,
     "confirmed": false},
    {"op": "delete_tool_recording", "roots": ["D:\\New", "C:\\Program Files\\Kova\\data\\audio-positioning"],
     "id": ")" + id + R"(", "started_unix_ms": )" + started + R"(, "confirmed": true},
    {"op": "prepare_preview_file", "base": "D:\\Data", "key": "k", "size": 100}
  ])");
  ASSERT_TRUE(again.is_array() && again.size() == 4) << json::write_compact(again);
  // Of the three changes sent, one was accepted, so the stored revision went from 0 to 1.
  EXPECT_NE(at(again, 0).find(R"("revision":1,)"), std::string::npos) << at(again, 0);
  // The id is malformed too, yet the answer is about confirmation, so confirmation is judged
  // before the id.
  EXPECT_EQ(at(again, 1), R"({"error":{"code":"confirmation_required","message":"删除录音需要明确确认"}})");
  // Two copies: the original in the default root and the one copied to D:\New.
  EXPECT_TRUE(at(again, 2).starts_with(R"({"value":{"id":")" + id + R"(","deleted_copies":2,)")) << at(again, 2);
  EXPECT_TRUE(at(again, 3).starts_with(R"({"value":"D:\\Data\\derived\\k\\preview-)")) << at(again, 3);
}

}  // namespace storage_drive_test
}  // namespace kova::audio
