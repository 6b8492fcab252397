// Recordings made by the audio stand-in as its own process, on machine time: a
// synthetic signal sealed and listed, a disk that fills mid-recording, and the
// metadata and folder steps.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/sim/machine/fault_plan.h"
#include "recording/recording_metadata.h"
#include "recording/wav.h"
#include "support/mode_runner.h"
#include "unit/audio/audio_drive_script.h"

namespace kova::audio {
namespace {

class RecordingDriveTest : public testing::AudioDriveScriptTest {
};

TEST_F(RecordingDriveTest, ASyntheticRecordingIsSealedOnMachineTimeAndListedFinalized) {
  // Each answer sits at the index of its operation in the script: answer 2 is the recording,
  // answers 1 and 3 are the clock readings around it, and answers 5 and 7 are the two attempts to
  // open the folder. Inserting an operation shifts every index used below.
  const auto answers = drive(R"([
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "now_unix_ms"},
    {"op": "record_synthetic", "root": "D:\\Rec", "sample_rate": 48000, "seconds": 3, "block_frames": 16384,
     "packet_frames": 480, "signal": {"frequency_hz": 1000, "amplitude": 0.5}},
    {"op": "now_unix_ms"},
    {"op": "list_library_page", "roots": ["D:\\Rec"], "offset": 0, "limit": 10},
    {"op": "open_recordings_folder", "root": "D:\\Rec"},
    {"op": "sim", "request": {"op": "fault", "spec": "ShellExecuteW=2"}},
    {"op": "open_recordings_folder", "root": "D:\\Rec"}
  ])");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  // The answer holds either a value or an error, so the lookup allows for a missing value and the
  // assertion can then print the whole answer.
  const json::Value* sealed =
      answers.at(2)->find("value") ? answers.at(2)->find("value")->find("sealed") : nullptr;
  ASSERT_TRUE(sealed) << at(answers, 2);
  EXPECT_EQ(*sealed->find("state")->as_string(), "finalized");
  const json::Value& metadata = *sealed->find("metadata");
  // 3 seconds at 48,000 Hz give 144,000 frames.
  EXPECT_EQ(metadata.find("frames")->as_u64(), 144'000u);
  EXPECT_EQ(*metadata.find("stop_reason")->as_string(), "time_limit");
  // The capacity counts whole pool buffers: 11 buffers of 16,384 frames make 180,224.
  EXPECT_EQ(metadata.find("queue_capacity_frames")->as_u64(), 180'224u);
  const auto started = answers.at(1)->find("value")->as_u64().value_or(0);
  const auto ended = answers.at(3)->find("value")->as_u64().value_or(0);
  EXPECT_EQ(ended - started, 3'000u) << "the packets were pushed on machine time";
  const json::Value& page = *answers.at(4)->find("value");
  ASSERT_EQ(page.find("total")->as_u64(), 1u) << at(answers, 4);
  EXPECT_EQ(*page.find("entries")->at(0)->find("state")->as_string(), "finalized");
  EXPECT_EQ(at(answers, 5), R"({"value":null})");
  // The fault was set after the first, successful opening, so only this one fails. ShellExecuteW
  // reports failure through a return value of 32 or less, and the 2 it was made to return ends the
  // message.
  EXPECT_EQ(at(answers, 7),
            R"({"error":{"code":"folder_open_failed","message":"资源管理器拒绝打开工具目录：2"}})");
}

TEST_F(RecordingDriveTest,
       ADiskThatFillsMidRecordingKeepsWhatWasWrittenAsAPlayableIncompleteRecording) {
  // At 8,000 Hz the drop at frame 12,000 falls one and a half seconds in. The first whole second,
  // 8,000 frames, is already in the file by then, while the audio after it still has to reach a
  // disk with 1,000 bytes free.
  const auto answers = drive(R"([
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 200000000}},
    {"op": "record_synthetic", "root": "D:\\Rec", "sample_rate": 8000, "seconds": 5, "block_frames": 800,
     "packet_frames": 400, "events": [{"at_frame": 12000, "sim": {"op": "volume", "letter": "D", "free_bytes": 1000}}]},
    {"op": "list_library_page", "roots": ["D:\\Rec"], "offset": 0, "limit": 10}
  ])");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  const std::string recorded = at(answers, 1);
  EXPECT_NE(recorded.find(R"("code":"writer_failed")"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("disk_space_low: "), std::string::npos) << recorded;
  // The failed recording must still be listed, with the length that can really be played. State
  // and playability are separate answers: an incomplete entry may be playable.
  const json::Value& entry = *answers.at(2)->find("value")->find("entries")->at(0);
  EXPECT_EQ(*entry.find("state")->as_string(), "incomplete") << at(answers, 2);
  EXPECT_EQ(entry.find("playable")->as_bool(), true);
  EXPECT_EQ(entry.find("frames")->as_u64(), 8'000u) << "the seconds written before the disk filled";
  // The budget refused the next second; the buffer it left could not reach the full disk
  // either, and the text says which file that was.
  const std::string sealed = *entry.find("source_path")->as_string();
  // Both causes are kept, in the order they occurred, joined by a full-width semicolon. The listed
  // source path already has its final name, but the write failed while the file still carried the
  // .partial suffix, so the expected text adds it. Error 112 is Windows' code for a full disk.
  EXPECT_EQ(*entry.find("diagnostic")->as_string(),
            "disk_space_low: 磁盘可用空间不足录音预算/保留余量，拒绝或停止写入；wav_write_error: "
            "磁盘空间不足。 (os error 112)（" + sealed + ".partial）");
}

// A refused metadata write names the metadata file it could not replace.
TEST_F(RecordingDriveTest, ARefusedMetadataWriteNamesTheMetadataFile) {
  // Error 5 is Windows' access-denied code, and the answer shows it in its HRESULT form,
  // 0x80070005.
  const auto answers = drive(R"([
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "sim", "request": {"op": "fault", "spec": "SetFileInformationByHandle=5@2"}},
    {"op": "record_synthetic", "root": "D:\\Rec", "sample_rate": 8000, "seconds": 3, "block_frames": 800,
     "packet_frames": 400}
  ])");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  const std::string recorded = at(answers, 2);
  // The answer is compared as JSON text, where each backslash of the path is doubled, and the C++
  // literal doubles them once more. Only the two ends of the path are matched, since the day
  // number and the id between them differ from run to run.
  EXPECT_NE(recorded.find("拒绝访问。 (0x80070005)（D:\\\\Rec\\\\recordings\\\\manual\\\\utc-day-"), std::string::npos)
      << recorded;
  EXPECT_NE(recorded.find("\\\\metadata.json）"), std::string::npos) << recorded;
}

TEST_F(RecordingDriveTest,
       ADiskTooSlowToKeepUpFillsThePoolAndTheRecordingEndsAsAnOverrunWithoutLosingAStoredFrame) {
  // The pool holds 180,224 frames, about 3.75 seconds at 48,000 Hz. A single write delayed by 8
  // seconds outlasts it, so the pool runs out long before the 30 seconds asked for.
  const auto answers = drive(R"([
    {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
    {"op": "record_synthetic", "root": "D:\\Rec", "sample_rate": 48000, "seconds": 30, "block_frames": 16384,
     "packet_frames": 480, "events": [{"at_frame": 0, "sim": {"op": "volume", "letter": "D", "write_delay_ms": 8000}}]}
  ])");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  const json::Value* value = answers.at(1)->find("value");
  ASSERT_TRUE(value) << at(answers, 1);
  // The push error and the sealed recording come back side by side in one value: running out of
  // buffers ends the recording but doesn't prevent the seal.
  EXPECT_EQ(
      json::write_compact(*value->find("push_error")),
      R"({"code":"recording_queue_full","message":"写盘持续落后，已耗尽固定录音缓冲；不丢帧续录"})");
  const json::Value& sealed = *value->find("sealed");
  const json::Value& metadata = *sealed.find("metadata");
  EXPECT_EQ(*metadata.find("stop_reason")->as_string(), "queue_overrun");
  EXPECT_EQ(*sealed.find("state")->as_string(), "incomplete");
  // Frames accepted before the overrun must all be in the file, however late the disk took them; a
  // smaller count in the metadata would mean stored audio was dropped.
  EXPECT_EQ(metadata.find("frames")->as_u64(), value->find("stored_frames")->as_u64());
  // The pool's 11 buffers of 16384 frames, all waiting for the disk at once.
  EXPECT_GE(metadata.find("queue_peak_frames")->as_u64().value_or(0), 10u * 16'384);
}

TEST_F(RecordingDriveTest,
       AProcessThatDiesAfterACheckpointLeavesAValidPartialFileTheMetadataDescribes) {
  // The free-space check opens each new second: the n-th after the start's comes just
  // after the (n-1)-th checkpoint, at 48 kHz in blocks of 16384 frames.
  const std::pair<int, std::uint64_t> crashes[] = {{2, 49'152}, {3, 98'304}, {4, 147'456}};
  // A checkpoint falls on the first block that ends at or past a whole second. Three blocks make
  // 49,152 frames, past 48,000; six make 98,304, past 96,000; nine make 147,456, past 144,000.
  for (const auto& [skip, frames] : crashes) {
    // The raw string is split to put the number into the root, so each crash records under its own
    // folder, such as D:\Crash2, and the listings below find one recording each.
    testing::write_host_file(root_ + "/script.json", R"([
      {"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},
      {"op": "record_synthetic", "root": "D:\\Crash)" + std::to_string(skip) +
                                                         R"(", "sample_rate": 48000,
       "seconds": 10, "block_frames": 16384, "packet_frames": 4096}
    ])");
    // The executable is run directly, with the crash passed in its environment, because a process
    // that dies this way is judged by its exit code and by what it left on the disk.
    const auto r =
        testing::ModeRunner(root_, KOVA_AUDIO_DRIVE_EXECUTABLE)
            .run({root_ + "/script.json", root_ + "/out.json"},
                 {{"KOVA_SIM_FAULTS", "crash:GetDiskFreeSpaceExW@" + std::to_string(skip)}});
    ASSERT_EQ(r.exit_code, platform::sim::kCrashExitCode) << r.stderr_data;
    const std::string day = "D:\\Crash" + std::to_string(skip) + "\\recordings\\manual";
    // The day and the id in the path aren't known beforehand. Requiring exactly one entry at each
    // level finds the folder and also shows that the crashed run made no second one.
    auto days = platform().directories.list(day);
    ASSERT_TRUE(days && days->size() == 1);
    auto folders = platform().directories.list(day + "\\" + days->at(0).name);
    ASSERT_TRUE(folders && folders->size() == 1);
    const std::string folder = day + "\\" + days->at(0).name + "\\" + folders->at(0).name;
    auto metadata = decode_recording_metadata(
        platform().files.read_file(folder + "\\metadata.json").value_or(""));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->frames, frames) << skip;
    // A stop reason is written only by the seal, which the crash prevented, so its absence marks a
    // recording that was cut off.
    EXPECT_FALSE(metadata->stop_reason);
    const std::string wav =
        platform().files.read_file(folder + "\\source.wav.partial").value_or("");
    const auto header = parse_wav_header(wav);
    ASSERT_TRUE(header) << skip;
    // A frame is 8 bytes, two channels of 4-byte floats, so 49,152 frames make 393,216 bytes of
    // data.
    EXPECT_EQ(header->data_bytes, frames * 8) << skip;
    // The file may be longer than its header says, since bytes written after the checkpoint aren't
    // counted in it yet. It must never be shorter than the 68-byte header plus the data declared
    // there.
    EXPECT_GE(wav.size(), 68 + frames * 8);
  }
}

TEST_F(RecordingDriveTest, MetadataTextIsDecodedAndCheckedAsEveryReaderDoes) {
  // The quotes carry a literal backslash because this document is placed inside a JSON string of
  // the script.
  const std::string doc =
      R"({\"schema_version\":1,\"id\":\"3f2b8c1e-9d4a-4b7e-8a61-0c5d2e7f9a10\",\"capture_scope\":\"synthetic_test_signal\",)"
      R"(\"sample_rate\":8000,\"channels\":1,\"frames\":0,\"silent_packets\":0,\"discontinuities\":0,)"
      R"(\"timestamp_errors\":0,\"integrity_complete\":false,\"conversion\":\"none_native_float32_stereo\",)"
      R"(\"started_unix_ms\":0})";
  const auto answers = drive(R"([{"op": "decode_recording_metadata", "text": ")" + doc + R"("},
                                 {"op": "check_recording_metadata", "text": ")" +
                             doc + R"("}])");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  // The document has no queue_peak_frames, and decoding fills in 0 instead of refusing it.
  EXPECT_EQ(answers.at(0)->find("value")->find("queue_peak_frames")->as_u64(), 0u)
      << at(answers, 0);
  // Decoding and checking are separate steps: the same text that decodes above is refused here for
  // its contents.
  EXPECT_EQ(
      at(answers, 1),
      R"({"error":{"code":"invalid_recording_metadata","message":"录音元数据范围/格式/完整性不一致"}})");
}

}  // namespace
}  // namespace kova::audio
