#pragma once
// The audio state on a simulated machine whose clock only the test's waits move: a
// game plays a sine into the virtual cable, and the route commands' bodies run on the
// test thread as the blocking pool would run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ipc/audio_records.h"
#include "ipc/audio_state.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::testing {

inline constexpr const char* kEngineFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";

class AudioRouteTest : public AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    build_state();
  }
  void TearDown() override {
    state_.reset();
    AudioDeviceTest::TearDown();
  }
  // The audio state as the desktop builds it at start, on the machine as it is now.
  void build_state() {
    state_.reset();
    state_ = ipc::create_audio_state(platform());
  }
  void play_game(const std::string& endpoint = kCable, double amplitude = 0.5) {
    game_pid_ = play(endpoint, json::Value::object({{"amplitude", amplitude}}));
  }
  ipc::RouteStartRequest start_request(bool prepared = true, std::string output = kHeadphones) const {
    ipc::RouteStartRequest r;
    r.output_endpoint_id = std::move(output);
    r.user_prepared_virtual_input = prepared;
    return r;
  }
  std::string marker_file() const { return host_file_under(root_, std::string(kEngineFolder) + "\\route-recovery.json"); }
  bool marker_exists() const { return std::filesystem::exists(marker_file()); }
  // The stored status, as the next command would find it.
  audio::AudioRouteStatus stored_status() {
    auto route = ipc::lock_audio_slot(state_->route);
    EXPECT_TRUE(route);
    return route ? **route : audio::AudioRouteStatus{};
  }
  ipc::RouteContext stored_context() {
    auto context = ipc::lock_audio_slot(state_->route_context);
    EXPECT_TRUE(context);
    return context ? **context : ipc::RouteContext{};
  }
  bool route_held() {
    auto runtime = ipc::lock_audio_slot(state_->route_runtime);
    return runtime && (*runtime)->has_value();
  }

  std::shared_ptr<ipc::AudioState> state_;
  std::uint32_t game_pid_ = 0;
};

}  // namespace kova::testing
