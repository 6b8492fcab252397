// The simulated PresentMon service's ETL logs: the session it runs under (found and
// updated by name like any session of the machine), the recording of every frame
// model between its start and its end, and the file form both sides read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "core/byte_fields.h"
#include "core/text.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/presentmon/sim_etl_recording.h"
#include "platform/sim/trace/sim_event_trace.h"
#include "platform/sim/presentmon/sim_presentmon_service.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

namespace tp = trace_properties;

std::vector<std::uint8_t> update_block(std::uint32_t size, std::uint32_t maximum_buffers) {
  std::vector<std::uint8_t> b(376, 0);
  write_field<std::uint32_t>(b, tp::kWnodeBufferSize, size);
  write_field<std::uint32_t>(b, tp::kBufferSize, 64);
  write_field<std::uint32_t>(b, tp::kMinimumBuffers, 256);
  write_field<std::uint32_t>(b, tp::kMaximumBuffers, maximum_buffers);
  write_field<std::uint32_t>(b, tp::kLoggerNameOffset, 120);
  return b;
}

class SimPresentMonService : public testing::SimTest {
 protected:
  std::uint32_t start_game(const std::string& exe, double frame_ms) {
    SimProcess game;
    game.exe_name = exe;
    game.image_path = "C:\\Games\\" + exe;
    game.frames = SimFrameModel{frame_ms, 0, {}, 1};
    return machine().start_process(game);
  }
  std::optional<SimTraceSession> session(const std::string& name) {
    return machine().with_state([&](const MachineState& s) -> std::optional<SimTraceSession> {
      for (const auto& x : s.traces.sessions)
        if (x.name == name) return x;
      return std::nullopt;
    });
  }
  std::string folder() { return root_ + "/service"; }
};

TEST_F(SimPresentMonService, TheLogsSessionIsFoundAndUpdatedByName) {
  const std::uint32_t handle = start_service_etl(machine(), machine().self_pid(), 1);
  const std::string name = service_etl_session_name(handle);
  ASSERT_TRUE(session(name));
  EXPECT_EQ(session(name)->maximum_buffers, 32u);
  const std::u16string wide = text::utf8_to_utf16(name);

  auto short_block = update_block(100, 1024);
  EXPECT_EQ(platform().event_tracing.control_trace(0, wide, short_block, kEventTraceControlUpdate),
            kErrorBadLength);
  auto other = update_block(376, 1024);
  EXPECT_EQ(platform().event_tracing.control_trace(0, u"PMService_ETL_0", other,
                                                   kEventTraceControlUpdate),
            kErrorWmiInstanceNotFound);
  auto enlarge = update_block(376, 1024);
  ASSERT_EQ(platform().event_tracing.control_trace(0, wide, enlarge, kEventTraceControlUpdate), 0u);
  // The ceiling rises; the buffer size and the floor of a running session stay, and
  // the call writes them back.
  EXPECT_EQ(session(name)->maximum_buffers, 1024u);
  EXPECT_EQ(session(name)->buffer_size_kb, 64u);
  EXPECT_EQ(read_field<std::uint32_t>(enlarge, tp::kMinimumBuffers), 4u);
}

TEST_F(SimPresentMonService, TheRecordingHoldsEveryFrameModelBetweenStartAndEnd) {
  const std::uint32_t steady = start_game("steady.exe", 10);
  const std::uint32_t handle = start_service_etl(machine(), machine().self_pid(), 1);
  const std::int64_t start_qpc = session(service_etl_session_name(handle))->start_qpc;
  // One that exits after a second, one that starts a second before the end, one
  // without a frame model.
  SimProcess early;
  early.exe_name = "early.exe";
  early.frames = SimFrameModel{20, 0, {}, 2};
  early.exit_filetime = clock_.precise_filetime() + 10'000'000;
  const std::uint32_t early_pid = machine().start_process(early);
  SimProcess plain;
  plain.exe_name = "tool.exe";
  machine().start_process(plain);
  clock_.advance(std::chrono::seconds(2));
  const std::uint32_t late = start_game("late.exe", 5);
  clock_.advance(std::chrono::seconds(1));
  const std::string answer =
      SimControl(machine(), &faults())
          .handle(R"({"op": "etw", "session": ")" + service_etl_session_name(handle) +
                  R"(", "events_lost": 12, "buffers_lost": 3})");
  ASSERT_FALSE(is_control_error(answer)) << answer;

  auto finished = finish_service_etl(machine(), platform().files, folder(), handle);
  ASSERT_TRUE(finished && *finished);
  EXPECT_EQ(**finished, folder() + "/" + service_etl_session_name(handle) + ".etl");
  EXPECT_FALSE(session(service_etl_session_name(handle)));
  EXPECT_FALSE(finish_service_etl(machine(), platform().files, folder(), handle));

  auto recording = read_etl_recording(testing::read_host_file(**finished));
  ASSERT_TRUE(recording) << recording.error().message;
  EXPECT_EQ(recording->frequency, 10'000'000);
  EXPECT_EQ(recording->events_lost, 12u);
  EXPECT_EQ(recording->buffers_lost, 3u);
  std::map<std::uint32_t, std::vector<SimEtlPresent>> by_pid;
  for (const auto& p : recording->presents) by_pid[p.pid].push_back(p);
  EXPECT_EQ(by_pid.size(), 3u);
  // 3 s of 10 ms frames; 1 s of 20 ms ones; 1 s of 5 ms ones.
  EXPECT_NEAR(static_cast<double>(by_pid[steady].size()), 300, 2);
  EXPECT_NEAR(static_cast<double>(by_pid[early_pid].size()), 50, 2);
  EXPECT_NEAR(static_cast<double>(by_pid[late].size()), 200, 2);
  // Frames follow each other on the counter: each starts where the one before it
  // started plus its own frame time.
  const auto& frames = by_pid[steady];
  EXPECT_GE(static_cast<std::int64_t>(frames.front().cpu_start_qpc), start_qpc - 100'000);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(frames[i].cpu_start_qpc - frames[i - 1].cpu_start_qpc), 100'000,
                2);
    EXPECT_DOUBLE_EQ(frames[i].frame_ms, 10);
    EXPECT_DOUBLE_EQ(frames[i].cpu_busy_ms + frames[i].cpu_wait_ms, 10);
    EXPECT_DOUBLE_EQ(frames[i].gpu_busy_ms + frames[i].gpu_wait_ms, frames[i].gpu_time_ms);
  }
}

// A log ends unwritten when its client's session closes or the client ends, as the
// service cancels a dropped client's logs; other sessions' logs run on.
TEST_F(SimPresentMonService, ALogEndsWithItsClientsSession) {
  SimProcess sidecar;
  sidecar.exe_name = "kova.exe";
  const std::uint32_t one = machine().start_process(sidecar);
  const std::uint32_t other = machine().start_process(sidecar);
  const std::uint32_t closed = start_service_etl(machine(), one, 7);
  const std::uint32_t ended = start_service_etl(machine(), one, 8);
  const std::uint32_t kept = start_service_etl(machine(), other, 7);
  const auto runs = [&](std::uint32_t handle) { return session(service_etl_session_name(handle)).has_value(); };

  close_service_session(machine(), one, 7);
  EXPECT_FALSE(runs(closed));
  EXPECT_TRUE(runs(ended));
  EXPECT_TRUE(runs(kept));
  ASSERT_TRUE(machine().exit_process(one, 1));
  EXPECT_FALSE(runs(ended));
  EXPECT_TRUE(runs(kept));
  for (const std::uint32_t gone : {closed, ended})
    EXPECT_FALSE(finish_service_etl(machine(), platform().files, folder(), gone)) << gone;
  EXPECT_FALSE(std::filesystem::exists(folder()));

  auto finished = finish_service_etl(machine(), platform().files, folder(), kept);
  ASSERT_TRUE(finished && *finished);
  EXPECT_TRUE(std::filesystem::exists(**finished));
}

TEST(SimEtlRecordingFile, ReadsBackWhatWasWrittenAndNamesABadLine) {
  SimEtlRecording recording{
      10'000'000, 2, 1, {{4, 123, 16.5, 9, 7.5, 3, 12, 4.5, 16.5, 20.25, "Composed: Flip"}}};
  const std::string text = write_etl_recording(recording);
  EXPECT_EQ(read_etl_recording(text), recording);

  auto bad_line = read_etl_recording(text + "{\"pid\": 4}\n");
  ASSERT_FALSE(bad_line);
  EXPECT_EQ(bad_line.error().message.rfind("etl line 3: ", 0), 0u) << bad_line.error().message;
  EXPECT_FALSE(read_etl_recording(""));
  EXPECT_FALSE(read_etl_recording("{\"ketl\": 2, \"frequency\": 1}\n"));
}

}  // namespace
}  // namespace kova::platform::sim
