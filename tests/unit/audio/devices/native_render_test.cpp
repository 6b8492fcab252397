// Native render on the simulated machine: writes limited by the free frames, the
// device draining at its rate, the clock against the performance counter, and the
// refusals and failures of the output stream.
#include <gtest/gtest.h>

#include <vector>

#include "devices/capture.h"
#include "devices/native_render.h"
#include "platform/sim/audio/sim_audio.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

using json::Value;
using testing::kHeadphones;

// Opens an output stream on a simulated endpoint, fills its buffer and checks how the device takes
// the frames. Writes go in before the start, which sets the drain of one period per 10 ms going;
// after that the free frames, played totals and device clock follow from the virtual time slept.
// What cannot be written is left to the caller, as a write returns how many frames it took.
// Machine changes and faults then check refusals, clock failures and a lost device.
class NativeRenderTest : public testing::AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    enter_com();
  }
  // The buffer is asked for in 100 ns units: 100000 is 10 ms, 480 frames at 48000 Hz, so one
  // period fills it completely.
  EngineResult<NativeRender> open(const std::string& id, std::uint32_t rate = 48000) {
    return open_native_render(platform().audio, platform().waits, id, platform::float_stereo_format(rate), 100000);
  }
  auto observe(NativeRender& r) { return observe_render_clock(r, {platform().clock, platform().timing}); }
  void set_clock(const std::string& id, Value clock) {
    audio(Value::object({{"action", "set"}, {"endpoint", id}, {"clock", std::move(clock)}}));
  }
  // These 4096 samples make 2048 stereo frames; the constant 0.25 is easy to recognise in the peak
  // and in the loopback.
  std::vector<float> samples_ = std::vector<float>(4096, 0.25f);
};

TEST_F(NativeRenderTest, RefusesWhatIsNoActiveRenderEndpoint) {
  audio(Value::object({{"action", "set"}, {"endpoint", testing::kSpeakers}, {"state", "Disabled"}}));
  audio(Value::object({{"action", "set"}, {"endpoint", kHeadphones}, {"state", "Unplugged"}}));
  for (const char* id : {testing::kMicrophone, testing::kSpeakers, kHeadphones}) {
    auto r = open(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(testing::shown(r.error()), "wrong_output: 输出桥拒绝非活动或非 render 设备");
  }
  // The cable is active and passes the endpoint check, but another process holds it exclusively,
  // so it is the initialization that fails.
  audio(Value::object({{"action", "set"}, {"endpoint", testing::kCable}, {"exclusive_pid", 4}}));
  auto held = open(testing::kCable);
  ASSERT_FALSE(held);
  EXPECT_EQ(testing::shown(held.error()), "wasapi_error: WASAPI 输出初始化: 0x8889000A");
  // The same call failing with 0x88890004 gets a code of its own, so callers can tell a lost
  // device from other initialization errors.
  fault("IAudioClient::Initialize=0x88890004");
  auto invalidated = open(testing::kHeadset441, 44100);
  ASSERT_FALSE(invalidated);
  EXPECT_EQ(invalidated.error().code, "device_invalidated");
}

TEST_F(NativeRenderTest, WritesAsManyFramesAsAreFree) {
  auto r = open(testing::kCable);
  ASSERT_TRUE(r) << testing::shown(r.error());
  EXPECT_EQ(r->buffer_frames(), 480u);
  EXPECT_EQ(*write_render_frames(*r, 352, nullptr), 352u);
  // Despite its name, render_padding returns the free frames and not the queued ones: 480 less the
  // 352 written is 128. A null source, as in the write before, stands for silence.
  EXPECT_EQ(*render_padding(*r), 128u);
  // The span counts samples, so 600 are 300 stereo frames, of which only the 128 free ones are
  // taken.
  EXPECT_EQ(*write_render_samples(*r, std::span<const float>(samples_.data(), 600)), 128u);
  EXPECT_EQ(r->frames_written(), 480u);
  // Full: nothing is asked of the buffer (this fault would answer otherwise).
  fault("IAudioRenderClient::GetBuffer=0x80004005");
  EXPECT_EQ(*write_render_frames(*r, 300, samples_.data()), 0u);
  // An odd number of samples would end in half a frame. The shape is checked even though the
  // buffer is full and nothing could be written.
  auto shape = write_render_samples(*r, std::span<const float>(samples_.data(), 2047));
  ASSERT_FALSE(shape);
  EXPECT_EQ(testing::shown(shape.error()), "render_shape: 输出必须为完整双声道帧");
  EXPECT_EQ(*write_render_samples(*r, {}), 0u);

  // The device drains one period every 10 ms once started; an empty buffer plays silence.
  ASSERT_TRUE(start_render_stream(*r));
  ASSERT_EQ(platform().waits.wait_for_single_object(r->event(), 100).result, platform::kWaitObject0);
  // One period has been taken, which was the whole buffer, so all 480 frames are free. The next
  // write therefore reaches the fault that is still armed.
  EXPECT_EQ(*render_padding(*r), 480u);
  auto failed = write_render_frames(*r, 10, samples_.data());
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::shown(failed.error()), "wasapi_error: 获取输出缓冲: 未指定的错误 (0x80004005)");
  // A write that fails on the way to the buffer leaves the running total as it was.
  EXPECT_EQ(r->frames_written(), 480u);
  sleep_ms(30);
  const auto played = host_->audio().played(testing::kCable);
  EXPECT_EQ(played.frames, 480u);
  // The 30 ms after the first period are three more periods with nothing queued: 3 times 480 is
  // 1440.
  EXPECT_EQ(played.underrun_frames, 1440u);
  EXPECT_FLOAT_EQ(played.peak, 0.25f);
  ASSERT_TRUE(stop_render_stream(*r));
}

TEST_F(NativeRenderTest, WhatIsRenderedToAnEndpointIsInItsLoopbackMix) {
  auto r = open(testing::kCable);
  auto c = open_capture_bridge(platform().audio, platform().waits, testing::kCable, platform::float_stereo_format(48000),
                               200000);
  ASSERT_TRUE(r && c);
  // Capture runs before render starts, so the first packet in the loopback is the rendered period
  // itself.
  ASSERT_TRUE(start_capture_stream(*c));
  ASSERT_EQ(*write_render_frames(*r, 480, samples_.data()), 480u);
  ASSERT_TRUE(start_render_stream(*r));
  std::vector<std::uint8_t> dest(3840);
  while (*read_capture_packet_size(*c) == 0) (void)platform().waits.wait_for_single_object(c->event(), 100);
  auto packet = read_capture_buffer(*c, dest);
  ASSERT_TRUE(packet);
  EXPECT_FALSE(packet->silent);
  float first;
  std::memcpy(&first, dest.data(), 4);
  EXPECT_FLOAT_EQ(first, 0.25f);
  // With the buffer run dry, the stream plays counted silence: silent packets.
  while (*read_capture_packet_size(*c) == 0) (void)platform().waits.wait_for_single_object(c->event(), 100);
  EXPECT_TRUE(read_capture_buffer(*c, dest)->silent);
}

TEST_F(NativeRenderTest, TheClockCountsPlayedFramesAgainstTheCounter) {
  auto r = open(testing::kCable);
  ASSERT_TRUE(r);
  // The clock counts bytes: 48000 frames a second at 8 bytes each is 384000.
  EXPECT_EQ(r->clock_frequency(), 384000u);
  ASSERT_TRUE(write_render_frames(*r, 480, nullptr));
  ASSERT_TRUE(start_render_stream(*r));
  sleep_ms(100);
  auto o = observe(*r);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->device_frequency, 384000u);
  // Ten periods of 480 frames taken, nine played out, at 8 bytes a frame.
  EXPECT_EQ(o->device_position, 9u * 480 * 8);
  EXPECT_TRUE(o->precise);
  EXPECT_LE(o->position_qpc_hns, o->qpc_now_hns);
  // No virtual time passes between the position and the counter reading, so the two times are
  // equal here.
  EXPECT_EQ(o->qpc_now_hns - o->position_qpc_hns, 0u);

  set_clock(testing::kCable, Value::object({{"imprecise", true}}));
  EXPECT_FALSE(observe(*r)->precise);
  set_clock(testing::kCable, Value::object({{"frequency", 48000}}));
  // The frequency is checked against the one read when the stream was opened, since positions in
  // another unit could not be compared.
  ASSERT_FALSE(observe(*r));
  EXPECT_EQ(render_clock_failure_name(observe(*r).error()), "clock_frequency_changed");
  // Zero also differs from the opening value, but it is reported as invalid, so that check comes
  // first.
  set_clock(testing::kCable, Value::object({{"frequency", 0}}));
  EXPECT_EQ(observe(*r).error(), RenderClockFailure::clock_frequency_invalid);
  fault("QueryPerformanceCounter=5");
  // The frequency goes back to its opening value so that the observation gets past that check and
  // reaches the failing counter.
  set_clock(testing::kCable, Value::object({{"frequency", 384000}}));
  EXPECT_EQ(observe(*r).error(), RenderClockFailure::clock_qpc_invalid);

  // A missing clock does not prevent the stream from opening; only observing it fails.
  set_clock(kHeadphones, Value::object({{"present", false}}));
  auto no_clock = open(kHeadphones);
  ASSERT_TRUE(no_clock) << testing::shown(no_clock.error());
  EXPECT_FALSE(no_clock->has_clock());
  EXPECT_EQ(observe(*no_clock).error(), RenderClockFailure::clock_unavailable);
}

TEST_F(NativeRenderTest, APaddingAboveTheBufferAndADeviceThatWentAreErrors) {
  auto r = open(testing::kCable);
  ASSERT_TRUE(r);
  audio(Value::object({{"action", "glitch"}, {"endpoint", testing::kCable}, {"kind", "padding_overflow"}}));
  auto padding = render_padding(*r);
  ASSERT_FALSE(padding);
  EXPECT_EQ(testing::shown(padding.error()), "render_padding_invalid: 输出缓冲占用超过容量");
  // The padding glitch was spent on the read above, so this write gets past the free-frame check
  // and meets the null buffer instead.
  audio(Value::object({{"action", "glitch"}, {"endpoint", testing::kCable}, {"kind", "null_buffer"}}));
  auto null_buffer = write_render_frames(*r, 10, nullptr);
  ASSERT_FALSE(null_buffer);
  EXPECT_EQ(null_buffer.error().code, "null_render_buffer");
  // The refused write adds nothing to the total, and the same write succeeds right after it, so
  // the stream stays usable.
  EXPECT_EQ(r->frames_written(), 0u);
  EXPECT_EQ(*write_render_frames(*r, 10, nullptr), 10u);
  audio(Value::object({{"action", "remove"}, {"endpoint", testing::kCable}}));
  // A write asks for the free frames first, so a removed device shows up in that step, as the
  // error text says.
  auto gone = write_render_frames(*r, 10, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(testing::shown(gone.error()), "device_invalidated: 读取输出缓冲占用: 0x88890004");
}

}  // namespace
}  // namespace kova::audio
