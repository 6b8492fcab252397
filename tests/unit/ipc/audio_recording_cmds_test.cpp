// The recording commands: one recording at a time on its own thread, followed by
// its state and elapsed time, stopped without waiting, and the texts of every start
// that cannot go ahead.
#include "ipc/audio_exit.h"
#include "support/platform_parts.h"
#include "unit/ipc/audio_command_test.h"

namespace kova::ipc {
namespace {

using testing::kSpeakers;

constexpr const char* kIdle =
    R"({"state":"idle","outcome":null,"error":null,"selected_scope":null,"started_at_unix_ms":null,)"
    R"("elapsed_ms":0,"requested_seconds":null,"can_start":true,"evidence_scope":"native_recording_state_readback"})";

std::string endpoint_start(std::uint32_t seconds) {
  return R"({"request":{"source":{"kind":"endpoint","endpoint_id":")" + std::string(kSpeakers) +
         R"(","acknowledge_all_endpoint_audio":true,"no_microphone":true},"seconds":)" +
         std::to_string(seconds) + "}}";
}

class RecordingCommandTest : public AudioCommandTest {
 protected:
  void SetUp() override {
    AudioCommandTest::SetUp();
    play(kSpeakers,
         json::Value::object({{"signal", "sine"}, {"frequency_hz", 440}, {"amplitude", 0.5}}));
  }
  json::Value status() { return value_of(invoke("audio_recording_status")); }
  // Polls on machine time until the recording has ended and been collected.
  json::Value ended_status() {
    for (int i = 0; i < 100; ++i) {
      json::Value s = status();
      if (text_of(s.find("state")) != "recording" && text_of(s.find("state")) != "stopping")
        return s;
      after_ms(200);
    }
    ADD_FAILURE() << "the recording never ended";
    return status();
  }
};

TEST_F(RecordingCommandTest, AnEndpointRecordingRunsOnItsOwnThreadAndFinishesWithItsFrames) {
  EXPECT_EQ(invoke("audio_recording_status").json, kIdle);
  const json::Value started = value_of(invoke("audio_recording_start", endpoint_start(2)));
  EXPECT_EQ(text_of(started.find("state")), "recording");
  EXPECT_EQ(text_of(started.find("selected_scope")), "endpoint_mix");
  EXPECT_EQ(number_of(started.find("requested_seconds")), 2u);
  EXPECT_FALSE(started.find("can_start")->as_bool().value_or(true));
  EXPECT_EQ(invoke("audio_recording_start", endpoint_start(2)).json, "已有录音正在进行");

  const json::Value finished = ended_status();
  ASSERT_EQ(text_of(finished.find("state")), "finished") << json::write_compact(finished);
  const json::Value* metadata = finished.find("outcome")->find("metadata");
  ASSERT_TRUE(metadata);
  const std::uint64_t frames = number_of(metadata->find("frames")),
                      rate = number_of(metadata->find("sample_rate"));
  ASSERT_GT(rate, 0u);
  EXPECT_EQ(number_of(finished.find("elapsed_ms")), frames * 1000 / rate);
  EXPECT_TRUE(finished.find("can_start")->as_bool().value_or(false));
  EXPECT_TRUE(finished.find("error")->is_null());
  EXPECT_FALSE(text_of(finished.find("outcome")->find("source_path")).empty());

  // A start that fails once the last result was cleared shows "idle" with no time.
  const std::string bad_process =
      R"({"request":{"source":{"kind":"process","pid":1,"include_process_tree":false,"acknowledge_process_audio":true,)"
      R"("no_microphone":true,"expected_creation_time":"-1","expected_image_path":"C:\\x.exe"},"seconds":2}})";
  EXPECT_EQ(invoke("audio_recording_start", bad_process).json,
            "目标进程创建时间格式无效；请重新检测并选择仍在运行的游戏进程");
  const json::Value after = status();
  EXPECT_EQ(text_of(after.find("state")), "idle");
  EXPECT_EQ(number_of(after.find("elapsed_ms")), 0u);
  EXPECT_EQ(number_of(after.find("started_at_unix_ms")),
            number_of(started.find("started_at_unix_ms")));
}

TEST_F(RecordingCommandTest, AStopIsNotAwaitedAndTheFirstOneFixesTheTime) {
  ASSERT_TRUE(invoke("audio_recording_start", endpoint_start(30)).ok);
  after_ms(1'000);
  const json::Value first = value_of(invoke("audio_recording_stop"));
  const std::string first_state = text_of(first.find("state"));
  EXPECT_TRUE(first_state == "stopping" || first_state == "finished") << first_state;
  if (first_state == "stopping") {
    after_ms(50);
    const json::Value second = value_of(invoke("audio_recording_stop"));
    if (text_of(second.find("state")) == "stopping") {
      EXPECT_EQ(number_of(second.find("elapsed_ms")), number_of(first.find("elapsed_ms")));
    }
  }
  EXPECT_EQ(text_of(ended_status().find("state")), "finished");
}

TEST_F(RecordingCommandTest, ALengthTheEngineRefusesEndsTheRecordingAsFailed) {
  ASSERT_TRUE(invoke("audio_recording_start", endpoint_start(0)).ok);
  const json::Value failed = ended_status();
  EXPECT_EQ(text_of(failed.find("state")), "failed");
  EXPECT_TRUE(text_of(failed.find("error")).starts_with("invalid_duration: "))
      << json::write_compact(failed);
  EXPECT_TRUE(failed.find("outcome")->is_null());
}

TEST_F(RecordingCommandTest, AutomaticSourcesNeedAnEndpointAndAProcessNeedsACreationTime) {
  EXPECT_EQ(
      invoke("audio_recording_start", R"({"request":{"source":{"kind":"auto"},"seconds":2}})").json,
      "自动录音未找到当前活动播放端点；请点击重新检测后重试");
  EXPECT_EQ(invoke("audio_recording_start",
                   R"({"request":{"source":{"kind":"auto","endpoint_id":" \u3000 "},"seconds":2}})")
                .json,
            "自动录音未选择有效播放端点");
  const auto process = [](const std::string& creation) {
    return R"({"request":{"source":{"kind":"process","pid":4242,"include_process_tree":true,)"
           R"("acknowledge_process_audio":true,"no_microphone":true,"expected_creation_time":)" +
           creation + R"(,"expected_image_path":"C:\\Games\\game.exe"},"seconds":2}})";
  };
  EXPECT_EQ(invoke("audio_recording_start", process("\"1 3\"")).json,
            "目标进程创建时间格式无效；请重新检测并选择仍在运行的游戏进程");
  EXPECT_EQ(invoke("audio_recording_start", process("\"  \"")).json,
            "目标进程创建时间为空；请重新检测并选择仍在运行的游戏进程");
  EXPECT_EQ(invoke("audio_recording_status").json, kIdle) << "a refused start records nothing";
}

TEST_F(RecordingCommandTest, AnExitStopsTheClockOfTheRecordingItEnds) {
  ASSERT_TRUE(invoke("audio_recording_start", endpoint_start(30)).ok);
  after_ms(1'500);
  // The audio hook has run; a later step of the exit failed, so the page still asks.
  ASSERT_TRUE(stop_audio_on_exit(*state_));
  const json::Value ended = status();
  EXPECT_EQ(text_of(ended.find("state")), "idle") << json::write_compact(ended);
  EXPECT_TRUE(ended.find("outcome")->is_null());
  EXPECT_TRUE(ended.find("error")->is_null());
  const std::uint64_t elapsed = number_of(ended.find("elapsed_ms"));
  EXPECT_GE(elapsed, 1'500u);
  after_ms(5'000);
  EXPECT_EQ(number_of(status().find("elapsed_ms")), elapsed);
}

TEST_F(RecordingCommandTest, AThreadThatEndsAbnormallyFailsTheRecordingAndKeepsItsTime) {
  {
    // A recording whose thread's body escapes with a failure.
    auto session = state_->recording.lock();
    ASSERT_TRUE(session);
    auto broken = RecordingThread::spawn(platform().threads, platform().waits, "audio-endpoint-recording", 0,
                                         []() -> std::expected<audio::SealedRecording, std::string> {
                                           throw std::runtime_error("capture client vanished");
                                         });
    ASSERT_TRUE(broken);
    (*session)->stop_flag = new_cancel_flag();
    (*session)->thread.emplace(std::move(*broken));
    init_recording_session_state(**session, platform().clock, 30);
  }
  after_ms(1'000);
  const json::Value failed = ended_status();
  EXPECT_EQ(text_of(failed.find("state")), "failed");
  EXPECT_EQ(text_of(failed.find("error")), "录音线程异常退出；partial 文件已按原规则保留");
  EXPECT_TRUE(failed.find("outcome")->is_null());
  EXPECT_TRUE(failed.find("can_start")->as_bool().value_or(false));
  const std::uint64_t elapsed = number_of(failed.find("elapsed_ms"));
  EXPECT_GE(elapsed, 1'000u);
  after_ms(2'000);
  EXPECT_EQ(number_of(status().find("elapsed_ms")), elapsed) << "collection fixes the time";
}

TEST_F(RecordingCommandTest, AThreadThatCannotStartIsNamedAndLeavesTheSessionIdle) {
  testing::RefusingThreads refusing;
  platform::Platform threadless = testing::platform_with(platform(), {.threads = &refusing});
  auto state = create_audio_state(threadless);
  const ResolvedRecordingSource speakers = audio::EndpointRecordingRequest{kSpeakers, true, true};
  const auto started = start_recording(*state, speakers, 2);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message,
            "启动录音线程失败：" + platform::os_error_text(platform::sys_error(platform::win32::kNotEnoughMemory)));
  auto session = state->recording.lock();
  ASSERT_TRUE(session);
  EXPECT_EQ(json::write_compact(recording_status(**session, platform().clock)), kIdle);
}

TEST(CreationTime, IsAnUnsignedDecimalWithOneOptionalPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"+133", 133}, {" 133 ", 133},
      {"\t0\n", 0},  {"18446744073709551615", 18446744073709551615ull},
      {"-1", {}},    {"+", {}},
      {"1 3", {}},   {"18446744073709551616", {}},
      {"++1", {}},   {"+-1", {}},
      {"0x10", {}},  {"1.0", {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_creation_time(c.text);
    if (c.value) {
      EXPECT_EQ(parsed.value_or(1), *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message,
                "目标进程创建时间格式无效；请重新检测并选择仍在运行的游戏进程")
          << c.text;
    }
  }
  EXPECT_EQ(parse_creation_time(" ").error().message,
            "目标进程创建时间为空；请重新检测并选择仍在运行的游戏进程");
}

TEST_F(RecordingCommandTest, APathsQueryNamesTheRootAndItsRecordingsFolder) {
  const json::Value paths = value_of(invoke("audio_recording_paths"));
  const std::string root = text_of(paths.find("root"));
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(text_of(paths.find("recordings")), root + "\\recordings");
}

}  // namespace
}  // namespace kova::ipc
