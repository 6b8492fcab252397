// The recording sessions run by the audio stand-in as its own process, each on its
// own thread and on machine time: a process proven by its identity, and the whole mix
// of one playback endpoint recorded, refused, stopped and sealed.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/mode_runner.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

// A script is a JSON array of operations, and each answer stands at the index of its operation.
// Set-up steps take up an index too, so the tests count them to find the answer they want.
class SessionDriveTest : public testing::AudioSimTest {
 protected:
  // Runs the script in a separate process, passing it in and the answers out through files under
  // the test's root. If the output does not parse, the result is a null value, which the callers'
  // is_array assertion catches.
  json::Value drive(const std::string& script) {
    testing::write_host_file(root_ + "/script.json", script);
    const auto r = testing::ModeRunner(root_, KOVA_AUDIO_DRIVE_EXECUTABLE)
                       .run({root_ + "/script.json", root_ + "/out.json"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto out = json::parse(testing::read_host_file(root_ + "/out.json"));
    return out ? *out : json::Value();
  }
  // Compact text lets a whole answer be compared as one string, member order included.
  static std::string at(const json::Value& answers, std::size_t i) {
    return json::write_compact(*answers.at(i));
  }
  // The metadata of a sealed recording, whether the session succeeded or not.
  static const json::Value* sealed_metadata(const json::Value& answer) {
    // An answer without a `value` gives null. The pointer leads into the answer, so the answers
    // have to outlive it.
    const json::Value* value = answer.find("value");
    return value ? value->find("metadata") : nullptr;
  }
  static std::string game(std::uint32_t pid) {
    // The fragment ends in a comma, so another operation has to follow it in the script. In the
    // raw string the doubled backslashes are JSON escapes for single ones.
    return R"({"op": "sim", "request": {"op": "start", "process": {"exe_name": "game.exe",
      "image_path": "C:\\Games\\Game.exe", "pid": )" + std::to_string(pid) + "}}},";
  }
  static std::string play(std::uint32_t pid, const std::string& endpoint) {
    return R"({"op": "sim", "request": {"op": "audio", "action": "play", "pid": )" + std::to_string(pid) +
           R"(, "endpoint": ")" + endpoint + R"(", "amplitude": 0.5}},)";
  }
  // `request` is pasted in as ready JSON members. Without `stop_after` that member is left out,
  // and the session runs until `seconds` or another stop. Unlike the set-up fragments, this one
  // has no trailing comma.
  static std::string mix(const std::string& endpoint, const std::string& request, std::uint32_t seconds,
                         std::optional<double> stop_after = std::nullopt) {
    return R"({"op": "record_endpoint_mix", "root": "D:\\Rec", "seconds": )" + std::to_string(seconds) +
           (stop_after ? R"(, "stop_after_seconds": )" + std::to_string(*stop_after) : std::string()) +
           R"(, "request": {"endpoint_id": ")" + endpoint + R"(", )" + request + "}}";
  }
  // Both confirmations are needed: the refusal test turns each of them off in turn and gets
  // source_not_authorized.
  static constexpr const char* kProved = R"("acknowledge_all_endpoint_audio": true, "no_microphone": true)";
  static constexpr const char* kVolume =
      R"({"op": "sim", "request": {"op": "volume", "letter": "D", "free_bytes": 4000000000}},)";
};

TEST_F(SessionDriveTest, TheIdentityOfAProcessIsItsOpenTimesAndFullPath) {
  // The process start takes index 0, the three identity queries 1 to 3 and the two path
  // comparisons 4 and 5.
  const auto answers = drive("[" + game(7100) + R"(
    {"op": "query_process_identity", "pid": 7100},
    {"op": "query_process_identity", "pid": 0},
    {"op": "query_process_identity", "pid": 9999},
    {"op": "same_process_image_path", "expected": "C:/Games/X.exe", "actual": "\\\\?\\c:\\games\\x.exe"},
    {"op": "same_process_image_path", "expected": " ", "actual": " "}
  ])");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  const json::Value* identity = answers.at(1)->find("value");
  ASSERT_TRUE(identity) << at(answers, 1);
  EXPECT_EQ(*identity->find("image_path")->as_string(), "C:\\Games\\Game.exe");
  // The creation time comes from the running machine, so it can only be checked for being present
  // and above zero.
  EXPECT_GT(identity->find("creation_time")->as_u64().value_or(0), 0u);
  EXPECT_EQ(identity->find("process_id")->as_u64(), 7100u);
  // Process id 0 and an id that no process has are refused with the same code; the message after
  // it is left open.
  for (std::size_t i : {2u, 3u})
    EXPECT_TRUE(at(answers, i).starts_with(R"({"error":{"code":"process_query_denied")")) << at(answers, i);
  EXPECT_EQ(at(answers, 4), R"({"value":true})");
  // Two blank paths are identical as text and still do not match, so a path that could not be read
  // proves nothing.
  EXPECT_EQ(at(answers, 5), R"({"value":false})");
}

TEST_F(SessionDriveTest, AnEndpointThatIsNotProvedIsRefusedBeforeAnyStream) {
  const std::string cable = testing::kCable;
  const std::string unproved = "必须明确确认该播放设备全部混音范围；不默认录麦克风";
  // Index 0 sets up the volume and 1 to 3 spoil three endpoints in different ways: disabled,
  // 24-bit integer samples, six channels. The nine requests take 4 to 12 and the library listing
  // 13. The long id is 2,047 letters and two braces, 2,049 bytes, one over the limit of the
  // metadata rule.
  const auto answers = drive(std::string("[") + kVolume + R"(
    {"op": "sim", "request": {"op": "audio", "action": "set", "endpoint": ")" + std::string(testing::kHeadphones) +
                             R"(", "state": "Disabled"}},
    {"op": "sim", "request": {"op": "audio", "action": "set", "endpoint": ")" + std::string(testing::kSpeakers) +
                             R"(", "mix_format": {"bits": 24, "valid_bits": 24, "sample_type": "integer"}}},
    {"op": "sim", "request": {"op": "audio", "action": "set", "endpoint": ")" + std::string(testing::kNvidia) +
                             R"(", "mix_format": {"channels": 6, "channel_mask": 63}}},)" +
                             mix(cable, R"("acknowledge_all_endpoint_audio": false, "no_microphone": true)", 5) + "," +
                             mix(cable, R"("acknowledge_all_endpoint_audio": true, "no_microphone": false)", 5) + "," +
                             mix("{" + std::string(2047, 'a') + "}", kProved, 5) + "," +
                             mix(cable, kProved, 0) + "," + mix(cable, kProved, 1801) + "," +
                             mix(testing::kMicrophone, kProved, 5) + "," + mix(testing::kHeadphones, kProved, 5) + "," +
                             mix(testing::kSpeakers, kProved, 5) + "," + mix(testing::kNvidia, kProved, 5) + "," +
                             R"({"op": "list_library_page", "roots": ["D:\\Rec"], "offset": 0, "limit": 10}])");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  // In the order of the requests: the two missing confirmations and the overlong id share one
  // refusal, then come durations of 0 and 1,801 seconds, the microphone and the disabled
  // headphones, and last the two unsuitable mix formats.
  const std::string expected[] = {
      R"({"error":{"code":"source_not_authorized","message":")" + unproved + "\"}}",
      R"({"error":{"code":"source_not_authorized","message":")" + unproved + "\"}}",
      R"({"error":{"code":"source_not_authorized","message":")" + unproved + "\"}}",
      R"({"error":{"code":"invalid_duration","message":"录音时长必须是 1–1800 秒"}})",
      R"({"error":{"code":"invalid_duration","message":"录音时长必须是 1–1800 秒"}})",
      R"({"error":{"code":"wrong_source","message":"仅接受明确选定且活跃的播放端点，不接受麦克风"}})",
      R"({"error":{"code":"wrong_source","message":"仅接受明确选定且活跃的播放端点，不接受麦克风"}})",
      R"({"error":{"code":"unsupported_capture_format","message":"本阶段原样录取 float32 双声道，不擅自下混或转换"}})",
      R"({"error":{"code":"unsupported_capture_format","message":"本阶段原样录取 float32 双声道，不擅自下混或转换"}})",
  };
  // The first four answers belong to the set-up, hence the offset.
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(at(answers, 4 + i), expected[i]) << i;
  // An empty library shows that the refusals came before any recording was created.
  EXPECT_NE(at(answers, 13).find(R"("total":0)"), std::string::npos) << "nothing was recorded: " << at(answers, 13);
}

TEST_F(SessionDriveTest, AnEndpointMixIsSealedByTheTimeLimitOrTheUserAtItsMixRate) {
  const std::string cable = testing::kCable;
  // The first recording, at index 3, runs into its limit of 2 seconds. The second, at index 4,
  // could last 10 seconds but is stopped after 3.
  const auto answers = drive(std::string("[") + kVolume + game(7100) + play(7100, cable) + "\n" +
                             mix(cable, kProved, 2) + "," + mix(cable, kProved, 10, 3.0) + "]");
  ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
  const json::Value* timed = sealed_metadata(*answers.at(3));
  ASSERT_TRUE(timed) << at(answers, 3);
  EXPECT_EQ(*timed->find("stop_reason")->as_string(), "time_limit");
  // The time limit can come between two packets: at most one device period is left out.
  const auto timed_frames = timed->find("frames")->as_u64().value_or(0);
  // Two seconds at 48,000 are 96,000 frames, which may not be exceeded; the lower bound is 95,520.
  // A missing count reads as 0 and fails there.
  EXPECT_LE(timed_frames, 96'000u);
  EXPECT_GE(timed_frames, 96'000u - 480u);
  EXPECT_EQ(*timed->find("capture_scope")->as_string(), "endpoint_mix");
  EXPECT_EQ(*timed->find("endpoint_id")->as_string(), cable);
  const json::Value* stopped = sealed_metadata(*answers.at(4));
  ASSERT_TRUE(stopped) << at(answers, 4);
  EXPECT_EQ(*stopped->find("stop_reason")->as_string(), "user_stop");
  const auto frames = stopped->find("frames")->as_u64().value_or(0);
  // Three seconds are 144,000 frames. The stop request arrives on machine time, so a tenth of a
  // second is allowed either way, 139,200 to 148,800.
  EXPECT_GE(frames, 144'000u - 4'800u) << at(answers, 4);
  EXPECT_LE(frames, 144'000u + 4'800u) << at(answers, 4);
}

TEST_F(SessionDriveTest, EveryOtherStopOfAnEndpointMixIsSealedAndReportedIncomplete) {
  const std::string cable = testing::kCable;
  // `setup` holds the operations that provoke the stop, `name` is the stop as the message spells
  // it, and `detail` is how the whole answer has to end.
  struct Case {
    std::string setup;
    std::uint32_t seconds;
    std::string name;
    std::string detail;
  };
  // With nothing playing, the first row stops for lack of rendering within its 20 seconds. The
  // next two fail the stream at its start and during reading; 2290679812 is 0x88890004 in decimal,
  // the form the message shows in hex. In the last, writes delayed by 5 seconds outlast a pool
  // sized for about three, and the 30-second limit leaves time for that.
  const Case cases[] = {
      {"", 20, "NoRendering", "source.wav；\"}}"},
      {game(7100) + play(7100, cable) +
           R"({"op": "sim", "request": {"op": "fault", "spec": "IAudioClient::Start=2290679812"}},)",
       5, "DeviceError", "；device_invalidated: 启动捕获流: 0x88890004\"}}"},
      {game(7100) + play(7100, cable) +
           R"({"op": "sim", "request": {"op": "fault", "spec": "IAudioCaptureClient::GetNextPacketSize=2290679812@100"}},)",
       5, "DeviceError", "；device_invalidated: 读取捕获包长度: 0x88890004\"}}"},
      {game(7100) + play(7100, cable) +
           R"({"op": "sim", "request": {"op": "volume", "letter": "D", "write_delay_ms": 5000}},)",
       30, "QueueOverrun", "；recording_queue_full: 写盘持续落后，已耗尽固定录音缓冲；不丢帧续录\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answers = drive(std::string("[") + kVolume + c.setup + "\n" + mix(cable, kProved, c.seconds) +
                               R"(, {"op": "list_library_page", "roots": ["D:\\Rec"], "offset": 0, "limit": 10}])");
    ASSERT_TRUE(answers.is_array()) << json::write_compact(answers);
    // The set-ups differ in length, so the recording and the listing are found from the end of the
    // answers.
    const std::string recorded = at(answers, answers.size() - 2);
    // The name of the recording's folder is not known in advance, so the text is matched up to it
    // here and after it by the check of the ending. Each backslash of the path is doubled in the
    // JSON text and again in an ordinary C++ literal, which makes four.
    EXPECT_TRUE(recorded.starts_with(R"({"error":{"code":"recording_incomplete","message":"录音以 )" + c.name +
                                     " 停止，已保留可封口的数据和范围诊断：D:\\\\Rec\\\\recordings\\\\"))
        << recorded;
    EXPECT_TRUE(recorded.ends_with(c.detail)) << recorded;
    const std::string page = at(answers, answers.size() - 1);
    EXPECT_EQ(page.find(".partial"), std::string::npos) << "every recording is sealed: " << page;
  }
}

}  // namespace
}  // namespace kova::audio
