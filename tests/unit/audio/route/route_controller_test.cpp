// The route controller in this process on the scheduler clock: a handle let go without
// a stop still ends its thread, and the output stops being fed.
#include <gtest/gtest.h>

#include "route/route_controller.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

class RouteControllerTest : public testing::AudioDeviceTest {
 protected:
  // A game plays into the cable, which the route sends to the headphones.
  EngineResult<RouteHandle> start_cable_route() {
    play(testing::kCable, json::Value::object({{"amplitude", 0.5}}));
    RouteConfig config;
    config.source_endpoint_id = testing::kCable;
    config.output_endpoint_id = testing::kHeadphones;
    return start_route(route_system(platform()), config);
  }
};

TEST_F(RouteControllerTest, AHandleLetGoWithoutAStopEndsItsThread) {
  {
    auto route = start_cable_route();
    ASSERT_TRUE(route) << testing::shown(route.error());
    sleep_ms(203);
    EXPECT_FALSE(route_thread_finished(*route));
  }
  // The thread was joined as the handle went: its streams are gone, so nothing more
  // reaches the headphones while time passes.
  const auto played = host_->audio().played(testing::kHeadphones);
  EXPECT_GT(played.frames, 9000u);
  sleep_ms(200);
  EXPECT_EQ(host_->audio().played(testing::kHeadphones).frames, played.frames);
}

TEST_F(RouteControllerTest, AFailureEscapingADeviceCallEndsTheThreadWithoutAFinalReport) {
  auto route = start_cable_route();
  ASSERT_TRUE(route) << testing::shown(route.error());
  host_->faults().throw_at("IAudioCaptureClient::GetBuffer");
  for (int i = 0; i < 50 && !route_thread_finished(*route); ++i) sleep_ms(20);
  ASSERT_TRUE(route_thread_finished(*route));
  // The thread said nothing of its end: its last report still reads "running".
  EXPECT_EQ(route_runtime_status(*route)->state, "running");
  auto stopped = stop_route(std::move(*route));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(testing::shown(stopped.error()), "route_thread: 实时音频线程异常退出");
}

}  // namespace
}  // namespace kova::audio
