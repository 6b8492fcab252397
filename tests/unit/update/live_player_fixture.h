#pragma once
// A machine with the live-player component placed in its install folder, its host a
// played program whose behaviour each test names, and the shared live-player state.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/sim/live_player/sim_live_player_host.h"
#include "platform/sim/processes/sim_images.h"
#include "support/sim_test.h"
#include "update/component_folder.h"
#include "update/live_player_state.h"

namespace kova::update::testing {

class LivePlayerTest : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    auto folder = live_player_data_dir(platform().environment);
    ASSERT_TRUE(folder) << folder.error().message;
    folder_ = *folder;
  }
  void TearDown() override {
    // A host still running sees the end of its input and leaves.
    state_.host.reset();
    SimTest::TearDown();
  }

  // Every required file in the install folder, the host behaving as `behaviour` says.
  void place_component(const std::string& behaviour = "{}") {
    for (std::string_view file : REQUIRED_COMPONENT_FILES) {
      std::string content = "placeholder";
      if (file == "ZoroRarudiVare.exe") {
        json::Value resources = json::Value::object(
            {{"program", platform::sim::kLivePlayerHostProgram}, {"behaviour", *json::parse(behaviour)}});
        content = platform::sim::write_sim_image(resources, std::nullopt);
      }
      if (file == "version.txt") content = "1.4.0\n";
      kova::testing::write_host_file(platform::paths::join(folder_, file), content);
    }
  }

  // A host started as the launch starts it, registered in the state.
  void start_registered_host(const std::string& behaviour) {
    place_component(behaviour);
    platform::ChildRequest request;
    request.program = platform::paths::join(folder_, "ZoroRarudiVare.exe");
    request.args = {"--host-channel", "--account-authorization-stdin"};
    request.pipe_streams = true;
    request.working_folder = folder_;
    auto child = platform().children.start(request, platform::kCreateNoWindow);
    ASSERT_TRUE(child) << child.error().message;
    LivePlayerHost host;
    host.input = (*child)->take_stdin();
    host.process = std::move(*child);
    LockedHost locked(state_);
    locked.slot() = std::move(host);
  }

  // The hosts the machine started and what each received.
  json::Value host_log() { return platform::sim::read_live_player_host_log(root_); }

  std::string folder_;
  LivePlayerState state_;
};

}  // namespace kova::update::testing
