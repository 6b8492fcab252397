// The process-loopback stream's own rules: what a request must be before anything is
// activated, how a failed step is named, and packets read from a polled loopback
// stream (here one on a playback endpoint of the simulated machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "devices/process_capture.h"
#include "unit/audio/devices/audio_device_test.h"
#include "unit/audio/devices/polled_loopback.h"

namespace kova::audio {
namespace {

using json::Value;
using testing::kCable;
using testing::shown;

TEST(ProcessLoopbackRequestTest, OnlyTheWholeTreeInStereoFloat32IsActivated) {
  const auto with = [](auto change) {
    ProcessLoopbackRequest r{7100, true, platform::float_stereo_format(48000), 100'000};
    change(r);
    const auto checked = check_process_loopback_request(r);
    return checked ? std::string("ok") : shown(checked.error());
  };
  const std::string format = "unsupported_capture_format: Process capture requires stereo float32 PCM";
  EXPECT_EQ(with([](ProcessLoopbackRequest&) {}), "ok");
  // The rate, tag and mask are Windows' to convert.
  EXPECT_EQ(with([](ProcessLoopbackRequest& r) { r.format.samples_per_sec = 44'100; r.format.channel_mask = 0; }), "ok");
  EXPECT_EQ(with([](ProcessLoopbackRequest& r) { r.process_id = 0; r.include_process_tree = false; }),
            "invalid_process: 进程 loopback 拒绝 PID 0");
  EXPECT_EQ(with([](ProcessLoopbackRequest& r) { r.include_process_tree = false; }),
            "process_scope_unsupported: 当前 Windows 进程 loopback 只安全支持“目标进程树”范围；"
            "请勾选包含游戏子进程，避免误录其他程序");
  EXPECT_EQ(with([](ProcessLoopbackRequest& r) {
              r.format.bits_per_sample = r.format.valid_bits_per_sample = 16;
              r.format.block_align = 4;
            }),
            format);
  EXPECT_EQ(with([](ProcessLoopbackRequest& r) {
              r.format.channels = 1;
              r.format.block_align = 4;
            }),
            format);
  EXPECT_EQ(with([](ProcessLoopbackRequest& r) { r.format.sub_format = platform::kSubtypePcm; }), format);
}

TEST(ProcessLoopbackRequestTest, AFailedStepNamesItselfAndItsHresultInLowerCase) {
  const auto e = process_loopback_step_error("ActivateResult", platform::hr::kDeviceInUse);
  EXPECT_EQ(e.code, "process_loopback_error");
  EXPECT_EQ(e.message, "ActivateResult: " + platform::hresult_error_text(platform::hr::kDeviceInUse) +
                           " (HRESULT 0x8889000a)");
}

class ProcessCaptureTest : public testing::AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    enter_com();
  }
  ProcessLoopbackCapture open(const std::string& id) { return testing::open_polled_loopback(platform(), id); }
  bool wait_packet(ProcessLoopbackCapture& c) {
    for (int i = 0; i < 10; ++i) {
      auto size = process_capture_packet_size(c);
      if (!size) return false;
      if (*size > 0) return true;
      sleep_ms(10);
    }
    return false;
  }
};

TEST_F(ProcessCaptureTest, APacketTooBigIsReleasedBeforeItIsRefusedAndSilenceIsZeros) {
  play(kCable, Value::object({{"signal", "silence"}}));
  auto c = open(kCable);
  ASSERT_TRUE(start_process_capture(c));
  ASSERT_TRUE(wait_packet(c));
  std::vector<std::uint8_t> small(3839, 0xAB);
  auto refused = read_process_capture_packet(c, small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shown(refused.error()), "process_loopback_packet_limit: 进程捕获包超过固定缓冲上限");
  EXPECT_EQ(*process_capture_packet_size(c), 0u) << "the refused packet was released";
  ASSERT_TRUE(wait_packet(c));
  std::vector<std::uint8_t> exact(3840, 0xAB);
  auto p = read_process_capture_packet(c, exact);
  ASSERT_TRUE(p) << shown(p.error());
  EXPECT_TRUE(p->silent);
  EXPECT_EQ(p->frames, 480u);
  EXPECT_EQ(std::count(exact.begin(), exact.end(), 0), 3840);
  EXPECT_TRUE(stop_process_capture(c));
}

TEST_F(ProcessCaptureTest, FailedCallsCarryTheirTextAlone) {
  auto c = open(kCable);
  fault("IAudioClient::Start=0x88890004");
  auto start = start_process_capture(c);
  ASSERT_FALSE(start);
  EXPECT_EQ(shown(start.error()),
            "process_loopback_error: " + platform::hresult_error_text(platform::hr::kDeviceInvalidated));
  fault("IAudioCaptureClient::GetNextPacketSize=0x80004005");
  auto size = process_capture_packet_size(c);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().code, "process_loopback_error");
  // Stopping for an ending reports nothing, also when the stop fails.
  fault("IAudioClient::Stop=0x80004005");
  stop_audio_client(*c.audio_client);
}

}  // namespace
}  // namespace kova::audio
