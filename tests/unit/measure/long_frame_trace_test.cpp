// The long-frame kernel trace session against recorded kernel traces on the
// simulated machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/byte_fields.h"
#include "json/reader.h"
#include "json/writer.h"
#include "measure/trace/long_frame_system_trace.h"
#include "measure/trace/trace_properties.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

class LongFrameTraceTest : public testing::SimTest {
 protected:
  std::string control(const std::string& request) {
    const std::string answer = platform::sim::SimControl(machine(), &faults()).handle(request);
    EXPECT_FALSE(platform::sim::is_control_error(answer)) << request << " -> " << answer;
    return answer;
  }
  void arm(const std::string& kevt) {
    control(json::write_compact(json::Value::object({{"op", "etw"}, {"replay", kevt}})));
  }
  std::string session_name() { return "BrumelLongFrame"; }
  bool session_runs() {
    const std::string name = session_name();
    return machine().with_state(platform::sim::MachineArea::traces, [&](const platform::sim::MachineState& s) {
      for (const auto& x : s.traces.sessions)
        if (x.name == name) return true;
      return false;
    });
  }
  LongFrameTrace trace_;
};

TEST_F(LongFrameTraceTest, AGoldenTraceGivesItsHandCheckedTimelines) {
  // The game with three threads; Steam, a writer that exits before the stop, and a
  // process whose image path names another file than its snapshot name.
  control(R"({"op": "start", "process": {"pid": 7000, "exe_name": "Game.exe", "image_path": "C:\\Games\\Game.exe",
      "threads": [{"tid": 7100}, {"tid": 7104}, {"tid": 7108}]}, "frames": {"frame_ms": 10}})");
  control(R"({"op": "start", "process": {"pid": 7004, "exe_name": "Steam.exe",
      "image_path": "C:\\Program Files (x86)\\Steam\\Steam.exe", "threads": [{"tid": 7200}]}})");
  control(R"({"op": "start", "process": {"pid": 7008, "exe_name": "Writer.exe", "image_path": "C:\\Tools\\Writer.exe",
      "threads": [{"tid": 7300}]}})");
  control(R"({"op": "start", "process": {"pid": 7012, "exe_name": "Renamed.exe", "image_path": "C:\\Tools\\Other.exe",
      "threads": [{"tid": 7400}]}})");
  // Preempted and woken waits, adjust reason 2, a zero-length span, spans open at the
  // stop, a thread that ends and one that starts; a DPC of an image loaded later;
  // FileIo v2/v3 with and without the 32-bit header, attributed through the thread
  // owners, one unattributable, one too short.
  arm(testing::read_host_file(testing::fixture_file("etw/long_frame.kevt")));
  auto session = start_long_frame_trace(platform(), trace_, 7000);
  ASSERT_TRUE(session) << session.error().message;
  clock_.advance(std::chrono::seconds(1));
  control(R"({"op": "exit", "pid": 7008})");
  auto result = stop_long_frame_trace(std::move(*session));
  ASSERT_TRUE(result) << result.error().message;
  const std::string actual = json::write_pretty(serialize_long_frame_trace_result(*result)) + "\n";
  const std::string golden = testing::fixture_file("etw/long_frame.expected.json");
  if (std::getenv("KOVA_UPDATE_GOLDEN")) testing::write_host_file(golden, actual);
  EXPECT_EQ(actual, testing::read_host_file(golden));
  EXPECT_FALSE(session_runs());
  EXPECT_FALSE(trace_.slot);
}

TEST_F(LongFrameTraceTest, TheStartAndStopBlocksHoldTheOffsetsWindowsReads) {
  const std::u16string name(kLongFrameSessionName);
  struct Case {
    std::uint32_t flags;
    std::uint32_t mode;
  };
  for (const Case& c : {Case{0x4000877, 0x2000100}, Case{0, 0}}) {
    const auto b = build_trace_properties(kLongFrameBlock, name, c.flags, c.mode);
    std::vector<std::uint8_t> expected(384, 0);
    for (const auto& [at, value] : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {0, 384}, {40, 1}, {44, 0x20000}, {48, 64}, {52, 64}, {56, 256}, {64, c.mode}, {72, c.flags},
             {112, 376}, {116, 120}})
      write_field<std::uint32_t>(expected, at, value);
    std::memcpy(expected.data() + 120, name.data(), name.size() * 2);
    EXPECT_EQ(b, expected) << "flags " << c.flags;
  }
}

TEST_F(LongFrameTraceTest, ASecondStartIsRefusedAndTheFirstKeepsRunning) {
  arm("{\"kevt\": 1, \"frequency\": 10000000}\n"
      "{\"t\": 10, \"class\": \"perfinfo\", \"opcode\": 68, \"elapsed\": 10, \"routine\": 1}\n");
  auto first = start_long_frame_trace(platform(), trace_, 4);
  ASSERT_TRUE(first) << first.error().message;
  auto second = start_long_frame_trace(platform(), trace_, 4);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "已有系统事件诊断正在运行");
  EXPECT_TRUE(session_runs());
  clock_.advance(std::chrono::milliseconds(10));
  auto result = stop_long_frame_trace(std::move(*first));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->interrupts.size(), 1u);  // the refused start took nothing from it
  EXPECT_TRUE(start_long_frame_trace(platform(), trace_, 4));  // dropped at once
}

TEST_F(LongFrameTraceTest, DroppingASessionStopsItAndEmptiesTheSlot) {
  {
    auto session = start_long_frame_trace(platform(), trace_, 4);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_TRUE(session_runs());
  }
  EXPECT_FALSE(session_runs());
  EXPECT_FALSE(trace_.slot);
  EXPECT_TRUE(start_long_frame_trace(platform(), trace_, 4));
}

// A sidecar killed mid-trace leaves its kernel session running: the machine keeps
// it past the process, as Windows does until it is stopped. The next start stops it
// and runs its own under the same name.
TEST_F(LongFrameTraceTest, ASessionLeftByAKilledProcessIsStoppedAndItsNameReused) {
  std::uint64_t leftover_handle = 0;
  machine().mutate(platform::sim::MachineArea::traces, [&](platform::sim::MachineState& s) {
    platform::sim::SimTraceSession left{.name = session_name(), .handle = s.traces.next_handle++, .owner_pid = 4242,
                                        .kernel = true};
    leftover_handle = left.handle;
    s.traces.sessions.push_back(left);
  });
  {
    auto session = start_long_frame_trace(platform(), trace_, 4);
    ASSERT_TRUE(session) << session.error().message;
    const auto sessions = machine().with_state(platform::sim::MachineArea::traces,
                                               [](const platform::sim::MachineState& s) { return s.traces.sessions; });
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, session_name());
    EXPECT_NE(sessions[0].handle, leftover_handle);
    EXPECT_EQ(sessions[0].owner_pid, platform().processes.current_process_id());
  }
  // A process that ended the one tracing stops what it left, and nothing when none runs.
  machine().mutate(platform::sim::MachineArea::traces, [&](platform::sim::MachineState& s) {
    s.traces.sessions.push_back({.name = session_name(), .handle = s.traces.next_handle++, .owner_pid = 4242,
                                 .kernel = true});
  });
  stop_orphaned_long_frame_trace(platform().event_tracing);
  EXPECT_FALSE(session_runs());
  stop_orphaned_long_frame_trace(platform().event_tracing);
  EXPECT_FALSE(session_runs());
}

TEST_F(LongFrameTraceTest, ATargetWithoutThreadsStillGivesInterruptsAndFileIo) {
  arm("{\"kevt\": 1, \"frequency\": 10000000}\n"
      "{\"t\": 10, \"class\": \"perfinfo\", \"opcode\": 68, \"elapsed\": 10, \"routine\": 1}\n"
      "{\"t\": 20, \"class\": \"fileio\", \"opcode\": 68, \"version\": 3, \"pid\": 4, \"tid\": 0, \"thread\": 0, "
      "\"size\": 4096}\n");
  auto session = start_long_frame_trace(platform(), trace_, 99999);
  ASSERT_TRUE(session) << session.error().message;
  clock_.advance(std::chrono::milliseconds(10));
  auto result = stop_long_frame_trace(std::move(*session));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(std::holds_alternative<std::string>(result->cpu_timeline));
  EXPECT_EQ(std::get<std::string>(result->cpu_timeline), "未发现目标游戏线程，无法建立 CPU 调度时间线");
  EXPECT_EQ(result->interrupts.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<FileIoTimeline>(result->file_io));
  const auto& io = std::get<FileIoTimeline>(result->file_io);
  ASSERT_EQ(io.events.size(), 1u);
  EXPECT_TRUE(io.processes.at(4).is_protected);  // System
}

TEST_F(LongFrameTraceTest, FailedStartsLeaveNoSessionAndNoState) {
  struct Case {
    const char* operation;
    const char* message;
  };
  for (const Case& c : {Case{"StartTraceW", "启动系统事件诊断失败: 5"}, Case{"OpenTraceW", "连接系统事件诊断失败"},
                        Case{"QueryPerformanceCounter", "读取系统事件起始 QPC 失败: "}}) {
    faults().fail_next(c.operation, 5);
    auto failed = start_long_frame_trace(platform(), trace_, 4);
    ASSERT_FALSE(failed) << c.operation;
    EXPECT_TRUE(failed.error().message.starts_with(c.message)) << failed.error().message;
    EXPECT_FALSE(session_runs()) << c.operation;
    EXPECT_FALSE(trace_.slot) << c.operation;
  }
}

TEST_F(LongFrameTraceTest, FileIoKeepsAtMost250000EventsAndCountsTheRest) {
  FileIoCollector collector(1);
  collector.set_owner(10, 4);
  for (std::size_t i = 0; i < kMaxFileIoEvents + 1; ++i) collector.file_io(0, 10, 1, false, 0);
  collector.file_io(0, 11, 1, false, 0);  // a thread nobody owns
  collector.file_io(0xFFFFFFFF, 11, 1, true, 0);
  const auto timeline = collector.finish(platform().processes);
  EXPECT_EQ(timeline.events.size(), kMaxFileIoEvents);
  EXPECT_EQ(timeline.dropped_events, 1u);
  EXPECT_EQ(timeline.unattributed_events, 2u);
}

}  // namespace
}  // namespace kova::measure
