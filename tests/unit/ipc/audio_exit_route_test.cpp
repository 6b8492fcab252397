// The exit hook with a real-time route running on the simulated machine (on the
// scheduler clock, so the route thread's waits move virtual time): the route is
// stopped and the status says so; a stop that fails leaves the failure and the context.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ipc/audio_exit.h"
#include "ipc/audio_state.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/timing/sim_waits.h"
#include "route/route_controller.h"
#include "support/sim_test.h"

namespace kova::ipc {
namespace {

constexpr const char* kCableEndpoint = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410003}";
constexpr const char* kHeadphonesEndpoint = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410002}";

class AudioExitRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string(info->test_suite_name()) + "." + info->name());
    platform::sim::SimHostOptions options;
    options.root = root_;
    options.scheduler = &scheduler_;
    auto host = platform::sim::SimHost::open(std::move(options));
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(*host);
    member_ = scheduler_.join_clock("test");
    state_ = create_audio_state(host_->platform());
  }
  void TearDown() override {
    state_.reset();
    host_.reset();
    member_.reset();
    if (!HasFailure()) testing::remove_tree(root_);
  }

  // A route from the cable to the headphones, running as a route start leaves it.
  void start_route() {
    audio::RouteConfig config;
    config.source_endpoint_id = kCableEndpoint;
    config.output_endpoint_id = kHeadphonesEndpoint;
    auto route = audio::start_route(audio::route_system(host_->platform()), config);
    ASSERT_TRUE(route) << route.error().code << ": " << route.error().message;
    lock_audio_slot(state_->route_runtime).value()->emplace(std::move(*route));
    audio::route_mark_running(**lock_audio_slot(state_->route), "preset-1", std::nullopt, false);
    lock_audio_slot(state_->route_context).value()->preset_id = "preset-1";
  }

  platform::sim::SimWaits scheduler_{platform::kFiletimeUnixEpoch + 17'650'000'000ULL * 10'000'000ULL};
  std::unique_ptr<platform::ClockMembership> member_;
  std::string root_;
  std::unique_ptr<platform::sim::SimHost> host_;
  std::shared_ptr<AudioState> state_;
};

TEST_F(AudioExitRouteTest, TheRunningRouteIsStoppedAndLeavesARecoveryToConfirm) {
  start_route();
  ASSERT_TRUE(stop_audio_on_exit(*state_));
  EXPECT_FALSE(**lock_audio_slot(state_->route_runtime));
  const audio::AudioRouteStatus status = **lock_audio_slot(state_->route);
  EXPECT_EQ(status.state, audio::RouteState::bypass);
  EXPECT_EQ(status.route_contract, "virtual_input_loopback_dsp_stopped");
  EXPECT_TRUE(status.recovery_required);
  EXPECT_EQ(status.warnings.back(), "应用退出前已停止实时音频链路");
  EXPECT_EQ(lock_audio_slot(state_->route_context).value()->preset_id, std::nullopt);
}

TEST_F(AudioExitRouteTest, AStopThatFailsEndsTheHookWithItsErrorAndKeepsTheContext) {
  start_route();
  AudioExitRoutines routines;
  routines.stop_route = [](audio::RouteHandle handle) -> audio::EngineResult<void> {
    (void)audio::stop_route(std::move(handle));
    return audio::engine_fail("route_thread_failed", "实时音频线程异常退出");
  };
  const auto stopped = stop_audio_on_exit(*state_, routines);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "route_thread_failed: 实时音频线程异常退出");
  const audio::AudioRouteStatus status = **lock_audio_slot(state_->route);
  EXPECT_EQ(status.state, audio::RouteState::failed);
  EXPECT_EQ(status.error_code, "route_thread_failed");
  EXPECT_EQ(status.error_message, "实时音频线程异常退出");
  EXPECT_EQ(lock_audio_slot(state_->route_context).value()->preset_id, "preset-1");
  // The module stays shut for offline work; the gate itself was let go.
  EXPECT_EQ(enter_offline_gate(*state_).error().message, "音频模块正在退出");
  EXPECT_FALSE(state_->offline_gate.poisoned());
}

}  // namespace
}  // namespace kova::ipc
