// The route controller in this process on the scheduler clock: a handle let go without
// a stop still ends its thread, and the output stops being fed.
#include <gtest/gtest.h>

#include "route/route_controller.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

class RouteControllerTest : public testing::AudioDeviceTest {};

TEST_F(RouteControllerTest, AHandleLetGoWithoutAStopEndsItsThread) {
  play(testing::kCable, json::Value::object({{"amplitude", 0.5}}));
  RouteConfig config;
  config.source_endpoint_id = testing::kCable;
  config.output_endpoint_id = testing::kHeadphones;
  {
    auto route = start_route(route_system(platform()), config);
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

}  // namespace
}  // namespace kova::audio
