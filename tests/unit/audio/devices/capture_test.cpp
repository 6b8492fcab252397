// The capture bridge on the simulated machine: which endpoints it refuses, packets of
// a program's signal on the endpoint's sample clock, the destination's limit, silent
// and flagged packets, and the failures callers tell apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/capture.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

using json::Value;
using testing::kCable;

// Drives a loopback capture stream on a simulated endpoint and checks the packets and errors that
// come back. A test usually starts a program's signal, opens and starts the bridge, waits on its
// event, asks for the packet size and then reads the packet, which also consumes it. Virtual time
// moves with the test thread's waits and sleeps, so packet and frame counts can be compared
// exactly. Machine changes and faults go in between those steps, and their place in the order
// decides which call meets them.
class CaptureBridgeTest : public testing::AudioDeviceTest {
 protected:
  // The machine has to exist before COM is entered, because enter_com goes through its platform.
  // It also sets the flag that makes TearDown leave COM again before the host is destroyed.
  void SetUp() override {
    AudioDeviceTest::SetUp();
    enter_com();
  }
  // Buffer lengths are in 100 ns units: 200000 is 20 ms, which at 48000 Hz makes 960 frames, or
  // two periods of 480.
  EngineResult<CaptureBridge> open(const std::string& id, std::int64_t buffer_hns = 200000) {
    return open_capture_bridge(platform().audio, platform().waits, id, platform::float_stereo_format(48000), buffer_hns);
  }
  // Waits for the bridge's event (at most `ms`), as the route and the recording do.
  bool wait_event(CaptureBridge& b, std::uint32_t ms = 100) {
    return platform().waits.wait_for_single_object(b.event(), ms).result == platform::kWaitObject0;
  }
  // Waits on the event until a packet is there (a signal may stand from periods past).
  bool wait_packet(CaptureBridge& b) {
    // The size is asked before each wait, so a packet already queued is found without spending an
    // event. A leftover signal only costs one more turn, and ten turns bound the loop. A failed
    // size read and a wait that times out both give false, so callers see just that no packet
    // came.
    for (int i = 0; i < 10; ++i) {
      auto size = read_capture_packet_size(b);
      if (!size) return false;
      if (*size > 0) return true;
      if (!wait_event(b)) return false;
    }
    return false;
  }
  // Time on a period boundary, so that a machine second holds exactly 100 periods.
  void align_to_period() {
    // A period is 10,000,000 ns. At 23,000,000 the remainder is 3,000,000, so the sleep is
    // 7,000,000 and ends at 30,000,000; on a boundary there is no sleep.
    const std::uint64_t now = platform().clock.monotonic_ns();
    if (now % 10'000'000 != 0) platform().clock.sleep_for(std::chrono::nanoseconds(10'000'000 - now % 10'000'000));
  }
  // One period is 480 frames of two 4-byte floats, 3840 bytes, so this holds four packets and the
  // size limit stays out of the way of tests that are not about it.
  std::vector<std::uint8_t> dest_ = std::vector<std::uint8_t>(3840 * 4);
};

TEST_F(CaptureBridgeTest, RefusesMicrophonesAndInactiveEndpointsBeforeAnyClient) {
  audio(Value::object({{"action", "set"}, {"endpoint", testing::kHeadphones}, {"state", "Disabled"}}));
  audio(Value::object({{"action", "set"}, {"endpoint", testing::kSpeakers}, {"state", "Unplugged"}}));
  // An activation would meet this fault; none happens.
  fault("IMMDevice::Activate=0x80004005");
  // The three refusals come from the endpoint's direction and state alone. The armed fault is left
  // untouched by them and is still there for the cable at the end.
  for (const char* id : {testing::kMicrophone, testing::kHeadphones, testing::kSpeakers}) {
    auto b = open(id);
    ASSERT_FALSE(b) << id;
    EXPECT_EQ(testing::shown(b.error()), "wrong_source: 捕获桥拒绝麦克风或失活设备");
  }
  // An id the machine does not know fails in the lookup, so it is reported as a WASAPI error with
  // its HRESULT and not as wrong_source. This too happens before activation.
  auto unknown = open("{0.0.0.00000000}.{ffffffff-0000-0000-0000-000000000000}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "wasapi_error");
  EXPECT_EQ(unknown.error().message, "WASAPI 捕获初始化: 找不到元素。 (0x80070490)");
  auto refused = open(kCable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(testing::shown(refused.error()), "wasapi_error: WASAPI 捕获初始化: 未指定的错误 (0x80004005)");
}

TEST_F(CaptureBridgeTest, ASineBecomesOnePacketAPeriodOnTheSampleClock) {
  play(kCable, Value::object({{"signal", "sine"}, {"frequency_hz", 1000}, {"amplitude", 0.5}}));
  auto b = open(kCable);
  ASSERT_TRUE(b) << testing::shown(b.error());
  EXPECT_EQ(*read_capture_buffer_size(*b), 960u);
  // Starting on a boundary keeps a partial period out of the measured second.
  align_to_period();
  ASSERT_TRUE(start_capture_stream(*b));
  EXPECT_EQ(*read_capture_packet_size(*b), 0u);
  const std::uint64_t start = platform().clock.monotonic_ns();
  std::uint64_t frames = 0, packets = 0, last_position = 0;
  float peak = 0;
  // One second of 10 ms periods gives 100 packets, and 100 times 480 is 48000 frames. The inner
  // loop empties the queue after each event, so nothing is left behind to overflow the two-period
  // buffer.
  while (platform().clock.monotonic_ns() - start < 1'000'000'000) {
    ASSERT_TRUE(wait_event(*b));
    while (*read_capture_packet_size(*b) > 0) {
      auto p = read_capture_buffer(*b, dest_);
      ASSERT_TRUE(p) << testing::shown(p.error());
      EXPECT_EQ(p->frames, 480u);
      EXPECT_FALSE(p->silent || p->discontinuity || p->timestamp_error);
      // The first packet has no predecessor to compare with; from then on the position must
      // advance by exactly one packet.
      if (packets > 0) {
        EXPECT_EQ(p->device_position, last_position + 480);
      }
      last_position = p->device_position;
      // The destination is raw bytes, so each of the 960 interleaved samples is copied out into a
      // float before its level is taken.
      for (std::size_t i = 0; i < 480 * 2; ++i) {
        float v;
        std::memcpy(&v, dest_.data() + i * 4, 4);
        peak = std::max(peak, std::fabs(v));
      }
      frames += p->frames;
      ++packets;
    }
  }
  EXPECT_EQ(frames, 48000u);
  EXPECT_EQ(packets, 100u);
  EXPECT_NEAR(peak, 0.5f, 1e-6);
  EXPECT_TRUE(stop_capture_stream(*b));
}

TEST_F(CaptureBridgeTest, TheDestinationMustHoldTheWholePacketAndSilenceIsZeroed) {
  play(kCable, Value::object({{"signal", "silence"}}));
  auto b = open(kCable);
  ASSERT_TRUE(b && start_capture_stream(*b));
  ASSERT_TRUE(wait_packet(*b));
  // One byte short of the 3840 a packet needs. The 0xAB fill shows that a refused read does not
  // write a partial packet.
  std::vector<std::uint8_t> small(3839, 0xAB);
  auto refused = read_capture_buffer(*b, small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(testing::shown(refused.error()), "buffer_limit: 原生捕获包超过固定池长度");
  EXPECT_EQ(small[0], 0xAB);
  // The refused packet was consumed; the next one fits exactly.
  EXPECT_EQ(*read_capture_packet_size(*b), 0u);
  ASSERT_TRUE(wait_packet(*b));
  std::vector<std::uint8_t> exact(3840, 0xAB);
  auto p = read_capture_buffer(*b, exact);
  ASSERT_TRUE(p) << testing::shown(p.error());
  EXPECT_TRUE(p->silent);
  EXPECT_EQ(p->frames, 480u);
  // With the buffer filled with 0xAB beforehand, 3840 zero bytes can only come from the read
  // clearing the whole packet.
  EXPECT_EQ(std::count(exact.begin(), exact.end(), 0), 3840);
}

TEST_F(CaptureBridgeTest, NothingPlayingGivesNoPacketsAndFlagsAreReportedAsTheyCome) {
  auto b = open(kCable);
  ASSERT_TRUE(b && start_capture_stream(*b));
  sleep_ms(100);
  EXPECT_EQ(*read_capture_packet_size(*b), 0u);
  // Reading with no packet waiting is a success with zero frames, not an error.
  auto empty = read_capture_buffer(*b, dest_);
  ASSERT_TRUE(empty) << testing::shown(empty.error());
  EXPECT_EQ(empty->frames, 0u);
  // Both glitches are set while nothing plays, so they wait for the first packet that exists, and
  // that one packet carries both flags.
  audio(Value::object({{"action", "glitch"}, {"endpoint", kCable}, {"kind", "discontinuity"}}));
  audio(Value::object({{"action", "glitch"}, {"endpoint", kCable}, {"kind", "timestamp_error"}}));
  play(kCable, Value::object({{"signal", "noise"}, {"amplitude", 0.25}, {"seed", 7}}));
  ASSERT_TRUE(wait_packet(*b));
  auto p = read_capture_buffer(*b, dest_);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->discontinuity && p->timestamp_error);
  EXPECT_FALSE(p->silent);
  // A reader that falls behind loses what does not fit in the buffer; the next packet says so.
  sleep_ms(50);
  std::vector<CapturedPacket> got;
  while (*read_capture_packet_size(*b) > 0) got.push_back(*read_capture_buffer(*b, dest_));
  // Five periods pass in 50 ms, 2400 frames, while the buffer holds 960, so two packets remain.
  // They follow directly on the one read before, hence no flag on the first of them; the gap lies
  // after them.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].discontinuity);
  ASSERT_TRUE(wait_packet(*b));
  EXPECT_TRUE(read_capture_buffer(*b, dest_)->discontinuity);
}

TEST_F(CaptureBridgeTest, AMutedEndpointsLoopbackCarriesSilenceUntilUnmuted) {
  play(kCable, Value::object({{"signal", "sine"}, {"amplitude", 0.5}}));
  audio(Value::object({{"action", "mute"}, {"endpoint", kCable}, {"on", true}}));
  auto b = open(kCable);
  ASSERT_TRUE(b && start_capture_stream(*b));
  ASSERT_TRUE(wait_packet(*b));
  auto muted = read_capture_buffer(*b, dest_);
  ASSERT_TRUE(muted) << testing::shown(muted.error());
  EXPECT_TRUE(muted->silent);
  EXPECT_EQ(muted->frames, 480u);
  EXPECT_EQ(std::count(dest_.begin(), dest_.begin() + 3840, 0), 3840);
  // Packets queued while the endpoint was muted would still read as silent, so they are drained
  // before the next one is judged.
  audio(Value::object({{"action", "mute"}, {"endpoint", kCable}, {"on", false}}));
  while (*read_capture_packet_size(*b) > 0) (void)read_capture_buffer(*b, dest_);
  ASSERT_TRUE(wait_packet(*b));
  auto sounding = read_capture_buffer(*b, dest_);
  ASSERT_TRUE(sounding);
  EXPECT_FALSE(sounding->silent);
}

TEST_F(CaptureBridgeTest, AFlaggedFirstPacketIsAnEndpointKnob) {
  // This replaces the default machine, and with it the endpoint ids; the cable has to be named by
  // the id from the fixture.
  open_machine("audio-flagged-start");
  const std::string cable = "{0.0.0.00000000}.{8d2e4c10-1a3b-4c5d-8e9f-a0b1c2d30002}";
  play(cable, Value::object({{"signal", "sine"}}));
  // Two rounds show that the flag belongs to every stream start on this endpoint and is not used
  // up by the first stream. In both, the second packet is unflagged again.
  for (int round = 0; round < 2; ++round) {
    auto b = open(cable);
    ASSERT_TRUE(b && start_capture_stream(*b));
    ASSERT_TRUE(wait_packet(*b));
    EXPECT_TRUE(read_capture_buffer(*b, dest_)->discontinuity);
    ASSERT_TRUE(wait_packet(*b));
    EXPECT_FALSE(read_capture_buffer(*b, dest_)->discontinuity);
  }
}

TEST_F(CaptureBridgeTest, FailuresKeepTheirCodes) {
  play(kCable, Value::object({{"signal", "sine"}}));
  auto b = open(kCable);
  ASSERT_TRUE(b && start_capture_stream(*b));
  ASSERT_TRUE(wait_packet(*b));
  // Armed once a packet is waiting, so the read gets as far as handing the packet back. A failure
  // there fails the whole read, even though the data had been obtained.
  fault("IAudioCaptureClient::ReleaseBuffer=0x88890007");
  auto released = read_capture_buffer(*b, dest_);
  ASSERT_FALSE(released);
  EXPECT_EQ(testing::shown(released.error()), "wasapi_error: 释放捕获包: 0x88890007");

  // This glitch spoils a single packet: the read after it on the same stream succeeds, so a null
  // buffer does not end the stream.
  audio(Value::object({{"action", "glitch"}, {"endpoint", kCable}, {"kind", "null_buffer"}}));
  auto b2 = open(kCable);
  ASSERT_TRUE(b2 && start_capture_stream(*b2));
  ASSERT_TRUE(wait_packet(*b2));
  auto null_data = read_capture_buffer(*b2, dest_);
  ASSERT_FALSE(null_data);
  EXPECT_EQ(testing::shown(null_data.error()), "null_audio_buffer: 非静音包缺少完整数据");
  ASSERT_TRUE(wait_packet(*b2));
  EXPECT_TRUE(read_capture_buffer(*b2, dest_));

  // A stopped service gives the same code to a running stream and to a new open, which lets
  // callers tell it from a lost device.
  audio(Value::object({{"action", "service"}, {"state", "stopped"}}));
  auto stopped = read_capture_packet_size(*b2);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(testing::shown(stopped.error()), "audio_service_unavailable: 读取捕获包长度: 0x88890010");
  auto not_opened = open(kCable);
  ASSERT_FALSE(not_opened);
  EXPECT_EQ(not_opened.error().code, "audio_service_unavailable");
  audio(Value::object({{"action", "service"}, {"state", "running"}}));

  // The service is running again by now, so the failure that follows is the endpoint's own and
  // gets the device code.
  audio(Value::object({{"action", "remove"}, {"endpoint", kCable}}));
  auto removed = read_capture_buffer(*b2, dest_);
  ASSERT_FALSE(removed);
  EXPECT_EQ(testing::shown(removed.error()), "device_invalidated: 读取捕获缓冲区: 0x88890004");
}

TEST_F(CaptureBridgeTest, AMixFormatChangeOrAnotherFormatEndsTheStream) {
  // The cable mixes at 48000 Hz, so 44100 is refused when the stream is initialized; no conversion
  // is made.
  auto wrong_rate = open_capture_bridge(platform().audio, platform().waits, kCable, platform::float_stereo_format(44100), 200000);
  ASSERT_FALSE(wrong_rate);
  EXPECT_EQ(testing::shown(wrong_rate.error()), "wasapi_error: WASAPI 捕获初始化: 0x88890008");
  auto b = open(kCable);
  ASSERT_TRUE(b && start_capture_stream(*b));
  // The stream was opened with the old format and cannot go on with the new one. It fails as an
  // invalidated device, already at the packet size.
  audio(Value::object({{"action", "set"}, {"endpoint", kCable}, {"mix_format", Value::object({{"sample_rate", 96000}})}}));
  auto changed = read_capture_packet_size(*b);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "device_invalidated");
}

}  // namespace
}  // namespace kova::audio
