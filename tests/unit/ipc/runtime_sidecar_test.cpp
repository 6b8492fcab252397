// The application's side of the runtime sidecar with real sidecar processes of the
// built executable, started by this test process as the desktop would start them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <thread>

#include "games/game_id.h"
#include "ipc/runtime_sidecar.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/posix/clock.h"
#include "platform/sim/timing/patient_clock.h"
#include "support/eventually.h"
#include "support/measurable_game.h"
#include "support/sim_test.h"

namespace kova::ipc {
namespace {

using platform::sim::PatientClock;

class RuntimeSidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_scratch_folder("runtime-sidecar");
    platform::sim::SimHostOptions options;
    options.root = root_;
    // The pipe's open attempts pause on the real clock while the child starts.
    options.executable = KOVA_EXECUTABLE;
    options.clock = &clock_;
    auto host = platform::sim::SimHost::open(std::move(options));
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(*host);
  }
  void TearDown() override {
    (void)runtime_sidecar_stop(state_);
    host_.reset();
    testing::remove_tree(root_);
  }
  platform::Platform& platform() { return host_->platform(); }
  std::uint32_t recorded_pid() {
    return state_.with_slot([](std::optional<RuntimeSidecarHandle>& slot) { return slot ? slot->child->pid() : 0u; })
        .value_or(0);
  }
  // The host's id of the machine's process `pid`, for ending it as the host would.
  pid_t host_pid_of(std::uint32_t pid) {
    for (const auto& p : host_->machine().state().processes)
      if (p.pid == pid) return static_cast<pid_t>(p.host_pid);
    return 0;
  }

  PatientClock clock_;
  std::string root_;
  std::unique_ptr<platform::sim::SimHost> host_;
  RuntimeSidecarState state_;
};

TEST_F(RuntimeSidecarTest, StartRecordsOneSidecarUntilItIsStopped) {
  EXPECT_EQ(runtime_sidecar_status(state_).value(), false);
  EXPECT_EQ(runtime_sidecar_stop(state_).value(), false);
  ASSERT_EQ(runtime_sidecar_start(platform(), {}, state_).value(), true);
  const std::uint32_t first = recorded_pid();
  const pid_t first_on_host = host_pid_of(first);
  ASSERT_GT(first_on_host, 0);
  EXPECT_EQ(runtime_sidecar_start(platform(), {}, state_).value(), false);
  EXPECT_EQ(recorded_pid(), first);  // nothing else was started
  EXPECT_EQ(runtime_sidecar_status(state_).value(), true);
  EXPECT_EQ(runtime_sidecar_stop(state_).value(), true);
  EXPECT_EQ(::kill(first_on_host, 0), -1);  // ended and reaped
  EXPECT_EQ(runtime_sidecar_status(state_).value(), false);
}

TEST_F(RuntimeSidecarTest, ASidecarEndedFromOutsideLeavesTheSlot) {
  ASSERT_EQ(runtime_sidecar_start(platform(), {}, state_).value(), true);
  const pid_t on_host = host_pid_of(recorded_pid());
  ASSERT_GT(on_host, 0);
  ASSERT_EQ(::kill(on_host, SIGKILL), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runtime_sidecar_status(state_).value_or(false) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(recorded_pid(), 0u);
  EXPECT_EQ(runtime_sidecar_stop(state_).value(), false);
}

TEST_F(RuntimeSidecarTest, AMeasurementIsRefusedWhileASidecarIsRecorded) {
  ASSERT_EQ(runtime_sidecar_start(platform(), {}, state_).value(), true);
  const std::uint32_t idle = recorded_pid();
  auto refused = run_sidecar_measurement(platform(), "sample", "game-1", 10, state_, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kSidecarBusy);
  EXPECT_EQ(recorded_pid(), idle);
}

TEST_F(RuntimeSidecarTest, AMeasurementPassesTheSidecarsMessageOnAndLeavesTheSlotEmpty) {
  const std::vector<std::tuple<const char*, std::uint8_t, std::string>> cases{
      {"diagnostic", 10, "游戏库中不存在该游戏"},
      {"sample", 10, "游戏库中不存在该游戏"},
      {"sample", 4, "采样时长必须在 5–30 秒之间"},
      {"diagnostic", 4, "采样时长必须在 5–30 秒之间"},
  };
  for (const auto& [kind, seconds, message] : cases) {
    {
      auto measured = run_sidecar_measurement(platform(), kind, "game-1", seconds, state_, {});
      ASSERT_FALSE(measured) << kind;
      EXPECT_EQ(measured.error().message, message) << kind;
      EXPECT_EQ(runtime_sidecar_status(state_).value(), false);
    }
  }
}

// A sidecar ended by the desktop cannot stop the kernel session of its diagnostic:
// the desktop stops it by its name. A sidecar of another kind holds none, so a
// session of that name is not its to stop.
TEST_F(RuntimeSidecarTest, EndingADiagnosticSidecarStopsTheSystemTraceItMayHaveLeft) {
  for (const auto& [kind, stopped] : {std::pair{"diagnostic", true}, std::pair{"sample", false}}) {
    host_->machine().mutate(platform::sim::MachineArea::traces, [](platform::sim::MachineState& s) {
      s.traces.sessions.push_back({.name = "BrumelLongFrame", .handle = s.traces.next_handle++, .kernel = true});
    });
    const std::vector<std::string> args{"--runtime-sidecar-kind", kind, "--runtime-sidecar-game", "game-1",
                                        "--runtime-sidecar-duration", "10"};
    ASSERT_EQ(runtime_sidecar_start(platform(), args, state_).value(), true) << kind;
    ASSERT_EQ(runtime_sidecar_stop(state_).value(), true) << kind;
    const bool runs = host_->machine().with_state(platform::sim::MachineArea::traces, [](const auto& s) {
      return std::ranges::any_of(s.traces.sessions, [](const auto& x) { return x.name == "BrumelLongFrame"; });
    });
    EXPECT_EQ(runs, !stopped) << kind;
    host_->machine().mutate(platform::sim::MachineArea::traces,
                            [](platform::sim::MachineState& s) { s.traces.sessions.clear(); });
  }
}

// A measurement's sidecar is out of the slot while its report is awaited: the stop
// (the recovery dialog's) and the process's ending both reach it. The sidecar ends,
// its kernel session is stopped, and the wait answers at once that it was stopped
// instead of waiting out the capture.
TEST_F(RuntimeSidecarTest, TheStopAndTheProcessEndingEndADiagnosticUnderWay) {
  // The console that parses the recording takes longer than the run's limit: the
  // measurement lasts until that limit unless something ends it.
  ASSERT_EQ(testing::start_measurable_game(*host_, testing::kStutteringFrames, testing::kSlowPresentMon), "");
  const auto long_frame_trace_runs = [&] {
    return host_->machine().with_state(platform::sim::MachineArea::traces, [](const auto& s) {
      return std::ranges::any_of(s.traces.sessions, [](const auto& x) { return x.name == "BrumelLongFrame"; });
    });
  };
  const std::uint32_t self = host_->machine().self_pid();
  const auto children_on_host = [&] {
    std::vector<pid_t> out;
    for (const auto& p : host_->machine().state().processes)
      if (p.parent_pid == self && p.host_pid) out.push_back(static_cast<pid_t>(p.host_pid));
    return out;
  };
  for (const bool by_the_ending : {false, true}) {
    SCOPED_TRACE(by_the_ending ? "the process's ending" : "the stop");
    std::stop_source ending;
    auto measured = std::async(std::launch::async, [&] {
      return run_sidecar_measurement(platform(), "diagnostic", "g1", 30, state_, ending.get_token());
    });
    // Under way once its kernel session runs.
    ASSERT_TRUE(testing::eventually(long_frame_trace_runs));
    const std::vector<pid_t> sidecar = children_on_host();
    ASSERT_EQ(sidecar.size(), 1u);
    if (by_the_ending) ending.request_stop();
    else EXPECT_EQ(runtime_sidecar_stop(state_).value(), true);
    ASSERT_EQ(measured.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the measurement waited out its capture";
    auto answer = measured.get();
    ASSERT_FALSE(answer) << json::write_compact(*answer);
    EXPECT_EQ(answer.error().message, kSidecarStopped);
    EXPECT_FALSE(long_frame_trace_runs());
    EXPECT_EQ(::kill(sidecar.front(), 0), -1) << "the sidecar was not ended and reaped";
    EXPECT_EQ(runtime_sidecar_stop(state_).value(), false);
  }
}

// An earlier sidecar still holds the claim: the new one exits at once, and the start
// says why instead of waiting out its connection attempts.
TEST_F(RuntimeSidecarTest, AStartWhileAnEarlierSidecarHoldsTheClaimSaysItIsStillEnding) {
  auto claim = games::sidecar::create_sidecar_mutex(platform().pipes, platform().security);
  ASSERT_TRUE(claim);
  ASSERT_FALSE(claim->already_existed);
  auto refused = runtime_sidecar_start(platform(), {}, state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kEarlierSidecarEnding);
  EXPECT_EQ(recorded_pid(), 0u);
  ASSERT_TRUE(platform().pipes.close_mutex(claim->handle));
  EXPECT_EQ(runtime_sidecar_start(platform(), {}, state_).value(), true);
}

TEST_F(RuntimeSidecarTest, AGameIdThatIsNoPlainNameStartsNothing) {
  for (const std::string id : {"", "..", "a\\b", "c:d", "tab\tid"}) {
    auto refused = run_sidecar_measurement(platform(), "sample", id, 10, state_, {});
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message, games::kInvalidGameIdFileName) << id;
  }
  // Nothing was started, so nothing holds the sidecar's pipe.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/run/pipes/Brumel-Runtime-v1"));
}

TEST(SidecarResultObject, WhatTheMeasurementAnswers) {
  struct Case {
    const char* result;
    std::optional<std::string> report;  // the report written compact, or nullopt
    std::string error;
  };
  const std::vector<Case> cases{
      {R"({"ok":true,"report":{"fps":1}})", R"({"fps":1})", ""},
      {R"({"error":"游戏未运行","ok":false})", std::nullopt, "游戏未运行"},
      {R"({"ok":false})", std::nullopt, "Runtime 侧车采集失败"},
      {R"({"error":7,"ok":false})", std::nullopt, "Runtime 侧车采集失败"},
      {R"({"ok":true})", std::nullopt, "Runtime 侧车未返回诊断结果"},
      {R"({"ok":"yes","report":[1]})", "[1]", ""},
      {R"({"report":null})", "null", ""},
      {R"([1,2])", std::nullopt, "Runtime 侧车未返回诊断结果"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.result);
    ASSERT_TRUE(parsed) << c.result;
    auto answer = sidecar_report_of(*parsed);
    if (c.report) {
      ASSERT_TRUE(answer) << c.result;
      EXPECT_EQ(json::write_compact(*answer), *c.report) << c.result;
    } else {
      ASSERT_FALSE(answer) << c.result;
      EXPECT_EQ(answer.error().message, c.error) << c.result;
    }
  }
}

}  // namespace
}  // namespace kova::ipc
