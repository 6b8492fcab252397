#pragma once
// A machine with the live-player component placed in its install folder, its host a
// played program whose behaviour each test names, and the shared live-player state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/sim/live_player/sim_live_player_host.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/processes/sim_images.h"
#include "support/sim_test.h"
#include "update/component_folder.h"
#include "update/live_player_state.h"

namespace kova::update::testing {

class LivePlayerTest : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    auto folder = component_install_dir(platform().environment);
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

  // A host started as the launch starts it, registered in the state; its output
  // handed to `output` when given.
  void start_registered_host(const std::string& behaviour, std::unique_ptr<platform::ChildStream>* output = nullptr) {
    place_component(behaviour);
    platform::ChildRequest request;
    request.program = platform::paths::join(folder_, "ZoroRarudiVare.exe");
    request.args = {"--host-channel", "--account-authorization-stdin"};
    request.pipe_streams = true;
    request.working_folder = folder_;
    auto child = platform().children.start(request, platform::kCreateNoWindow);
    ASSERT_TRUE(child) << child.error().message;
    LivePlayerHost host;
    if (output) *output = (*child)->take_stdout();
    host.input = (*child)->take_stdin();
    host.process = std::move(*child);
    LockedHost locked(state_);
    locked.slot() = std::move(host);
  }

  // Real time for the registered host to leave on its own (bounded).
  void wait_for_host_exit() {
    LockedHost host(state_);
    for (int i = 0; i < 2000 && !host.slot()->process->exit_code().value_or(std::nullopt); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The hosts the machine started and what each received.
  json::Value host_log() { return platform::sim::read_live_player_host_log(root_); }
  // What the newest host received once it has received `count` lines (real time for
  // the host to read them, bounded).
  std::vector<std::string> received_by_newest(std::size_t count) {
    std::vector<std::string> lines;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      const json::Value log = host_log();
      if (log.size() == 0) continue;
      lines.clear();
      for (const json::Value& line : *log.at(log.size() - 1)->find("received")->as_array())
        lines.push_back(*line.as_string());
      if (lines.size() >= count) break;
    }
    return lines;
  }

  // A request to the machine's outside control; it must succeed.
  void control(const std::string& request) {
    platform::sim::SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    const std::string answer = sim.handle(request);
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << request << " → " << answer;
  }

  std::string folder_;
  // Reader threads keep a share of the state past the test's own use.
  std::shared_ptr<LivePlayerState> shared_state_ = std::make_shared<LivePlayerState>();
  LivePlayerState& state_ = *shared_state_;
};

// The "live-player-state" events in the order they came, with a bounded wait.
class EventLog {
 public:
  void add(const json::Value& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back(json::write_compact(payload));
    added_.notify_all();
  }
  // The events once one of them is `wanted` (real time for the reader thread).
  std::vector<std::string> until(const std::string& wanted) {
    std::unique_lock lock(mutex_);
    added_.wait_for(lock, std::chrono::seconds(20), [&] { return std::ranges::find(events_, wanted) != events_.end(); });
    return events_;
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> events_;
};

}  // namespace kova::update::testing
