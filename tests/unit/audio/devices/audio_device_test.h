#pragma once
// A simulated machine on the scheduler clock for the device tests: the test thread is
// a member of the clock, so its waits and sleeps move virtual time, and the machine's
// audio is changed through the same control a person would use.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/engine_error.h"
#include "json/json.h"
#include "platform/sim/machine/machine_state.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/timing/sim_waits.h"
#include "support/sim_test.h"
#include "unit/audio/engine_error_shown.h"

namespace kova::testing {

inline constexpr const char* kSpeakers = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410001}";
inline constexpr const char* kHeadphones = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410002}";
inline constexpr const char* kCable = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410003}";
inline constexpr const char* kNvidia = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410004}";
inline constexpr const char* kHeadset441 = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410005}";
inline constexpr const char* kMicrophone = "{0.0.1.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410006}";

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { open_machine(std::nullopt); }
  void TearDown() override {
    if (entered_com_) platform().audio.co_uninitialize();
    host_.reset();
    member_.reset();
    if (!HasFailure()) remove_tree(root_);
  }

  // A machine seeded from tests/fixtures/machines/<fixture>.json (none: the default PC).
  void open_machine(std::optional<std::string> fixture) {
    host_.reset();
    // The machine before it (the set-up's default one, for a test that seeds its own)
    // goes as the test's last would.
    if (!root_.empty() && !HasFailure()) remove_tree(root_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = make_scratch_folder(std::string(info->test_suite_name()) + "." + info->name());
    platform::sim::SimHostOptions options;
    options.root = root_;
    options.scheduler = &scheduler_;
    if (fixture) {
      auto seed = platform::sim::decode_machine_state(read_host_file(fixture_file("machines/" + *fixture + ".json")));
      ASSERT_TRUE(seed) << seed.error().message;
      options.seed = std::move(*seed);
    }
    auto host = platform::sim::SimHost::open(std::move(options));
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(*host);
    (void)host_->machine().self_pid();
    if (!member_) member_ = scheduler_.join_clock("test");
  }

  // The streams' thread must be in COM; the probe enters on its own.
  void enter_com() {
    ASSERT_TRUE(platform::hr_succeeded(platform().audio.co_initialize_multithreaded()));
    entered_com_ = true;
  }

  json::Value control(const json::Value& request) {
    platform::sim::SimControl sim(host_->machine(), &host_->faults());
    const std::string answer = sim.handle(json::write_compact(request));
    EXPECT_FALSE(platform::sim::is_control_error(answer)) << answer;
    auto parsed = json::parse(answer);
    return parsed ? *parsed : json::Value();
  }
  void audio(json::Value request) {
    request.insert("op", "audio");
    control(request);
  }
  // A program on the machine plays into `endpoint`.
  std::uint32_t play(const std::string& endpoint, json::Value signal) {
    platform::sim::SimProcess game;
    game.exe_name = "game.exe";
    game.image_path = "C:\\Games\\game.exe";
    const std::uint32_t pid = host_->machine().start_process(game);
    signal.insert("action", "play");
    signal.insert("pid", pid);
    signal.insert("endpoint", endpoint);
    audio(std::move(signal));
    return pid;
  }
  void fault(const std::string& spec) { host_->faults().arm_from_text(spec); }
  void sleep_ms(std::uint64_t ms) { platform().clock.sleep_for(std::chrono::milliseconds(ms)); }

  platform::Platform& platform() { return host_->platform(); }

  platform::sim::SimWaits scheduler_{platform::kFiletimeUnixEpoch + 17'650'000'000ULL * 10'000'000ULL};
  std::unique_ptr<platform::ClockMembership> member_;
  std::string root_;
  std::unique_ptr<platform::sim::SimHost> host_;
  bool entered_com_ = false;
};

}  // namespace kova::testing
