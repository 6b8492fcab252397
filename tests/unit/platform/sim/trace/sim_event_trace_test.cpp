// The simulated machine's event tracing: property blocks read as Windows reads them,
// sessions one per name for the whole machine, consumers fed as the clock passes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/byte_fields.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/trace/sim_event_trace.h"
#include "platform/sim/trace/sim_trace_events.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

namespace tp = trace_properties;

// A valid block of `size` bytes with the name area at 120.
std::vector<std::uint8_t> block(std::uint32_t size = 384, std::uint32_t mode = tp::kSystemLoggerMode | tp::kRealTimeMode,
                                std::uint32_t flags = 0x65) {
  std::vector<std::uint8_t> b(size, 0);
  write_field<std::uint32_t>(b, tp::kWnodeBufferSize, size);
  write_field<std::uint32_t>(b, tp::kWnodeClientContext, 1);
  write_field<std::uint32_t>(b, tp::kWnodeFlags, tp::kWnodeFlagTracedGuid);
  write_field<std::uint32_t>(b, tp::kLogFileMode, mode);
  write_field<std::uint32_t>(b, tp::kEnableFlags, flags);
  write_field<std::uint32_t>(b, tp::kLoggerNameOffset, 120);
  return b;
}

struct Delivered {
  std::vector<EventRecord> records;
  std::vector<std::vector<std::uint8_t>> data;
};

class SimEventTraceTest : public testing::SimTest {
 protected:
  EventTracing& etw() { return platform().event_tracing; }
  std::string control(const std::string& request) { return SimControl(machine(), &faults()).handle(request); }
  void arm(const std::string& kevt) {
    json::Value request = json::Value::object({{"op", "etw"}, {"replay", kevt}});
    const std::string answer = control(json::write_compact(request));
    ASSERT_FALSE(is_control_error(answer)) << answer;
  }
  std::uint64_t start(std::u16string_view name, std::vector<std::uint8_t> b = block()) {
    std::uint64_t handle = 0;
    EXPECT_EQ(etw().start_trace(handle, name, b), 0u);
    return handle;
  }
  // Consumes `name` on a thread of its own while `during` runs, then stops the
  // session and answers what the consumer got.
  Delivered consume(std::u16string_view name, std::uint64_t session, const std::function<void()>& during) {
    Delivered got;
    std::mutex m;
    const std::uint64_t trace = etw().open_trace({std::u16string(name), 0x10001100, [&](const EventRecord& r) {
                                                    std::lock_guard lock(m);
                                                    got.records.push_back(r);
                                                    got.data.emplace_back(r.user_data.begin(), r.user_data.end());
                                                  }});
    EXPECT_NE(trace, kInvalidProcessTraceHandle);
    std::thread consumer([&] {
      etw().process_trace(trace);
      etw().close_trace(trace);
    });
    during();
    auto stop = block();
    EXPECT_EQ(etw().control_trace(session, name, stop, kEventTraceControlStop), 0u);
    consumer.join();
    for (std::size_t i = 0; i < got.records.size(); ++i) got.records[i].user_data = got.data[i];
    return got;
  }
};

TEST_F(SimEventTraceTest, ReadsPropertyBlocksAsWindowsDoes) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"a valid block", [](auto&) {}, 0},
      {"BufferSize below the structure", [](auto& b) { write_field<std::uint32_t>(b, 0, 100); }, kErrorBadLength},
      {"BufferSize past the buffer", [](auto& b) { write_field<std::uint32_t>(b, 0, 400); }, kErrorBadLength},
      {"without the traced-GUID flag", [](auto& b) { write_field<std::uint32_t>(b, tp::kWnodeFlags, 0); },
       win32::kInvalidParameter},
      {"logger name outside the block",
       [](auto& b) { write_field<std::uint32_t>(b, tp::kLoggerNameOffset, 384); }, win32::kInvalidParameter},
      {"logger name inside the structure",
       [](auto& b) { write_field<std::uint32_t>(b, tp::kLoggerNameOffset, 64); }, win32::kInvalidParameter},
      {"no room for the name", [](auto& b) { write_field<std::uint32_t>(b, tp::kLoggerNameOffset, 380); },
       win32::kInvalidParameter},
  };
  for (const auto& c : cases) {
    auto b = block();
    c.change(b);
    std::uint64_t handle = 0;
    EXPECT_EQ(etw().start_trace(handle, u"BlockCase", b), c.status) << c.what;
    if (c.status == 0) {
      // StartTrace copies the name into the caller's block.
      EXPECT_EQ(read_field<std::uint16_t>(b, 120), u'B') << c.what;
      auto stop = block();
      EXPECT_EQ(etw().control_trace(handle, u"", stop, kEventTraceControlStop), 0u);
    }
  }
}

TEST_F(SimEventTraceTest, SessionsAreTheMachinesOnePerNameAndOutliveTheirProcess) {
  start(u"Shared");
  std::uint64_t second = 0;
  auto b = block();
  EXPECT_EQ(etw().start_trace(second, u"Shared", b), win32::kAlreadyExists);
  // Names compare without case, as Windows compares them.
  EXPECT_EQ(etw().start_trace(second, u"SHARED", b), win32::kAlreadyExists);

  // The process ends without stopping it; the next one finds it and stops it by name.
  restart();
  EXPECT_EQ(etw().start_trace(second, u"Shared", b), win32::kAlreadyExists);
  auto stop = block();
  EXPECT_EQ(etw().control_trace(0, u"shared", stop, kEventTraceControlStop), 0u);
  EXPECT_EQ(etw().control_trace(0, u"Shared", stop, kEventTraceControlStop), kErrorWmiInstanceNotFound);
  // The name may also come from the block alone.
  start(u"ByBlock");
  auto named = block();
  for (std::size_t i = 0; i < 7; ++i) write_field<std::uint16_t>(named, 120 + i * 2, u"ByBlock"[i]);
  EXPECT_EQ(etw().control_trace(0, u"", named, kEventTraceControlStop), 0u);
}

TEST_F(SimEventTraceTest, KernelSessionsNeedAnElevatedProcess) {
  machine().change_self([](SimProcess& p) { p.elevated = false; });
  std::uint64_t handle = 0;
  auto kernel = block();
  EXPECT_EQ(etw().start_trace(handle, u"Kernel", kernel), win32::kAccessDenied);
  auto user = block(384, tp::kRealTimeMode);
  EXPECT_EQ(etw().start_trace(handle, u"User", user), 0u);
}

TEST_F(SimEventTraceTest, EveryCallCanBeFailed) {
  faults().fail_next("StartTraceW", 1450);
  std::uint64_t handle = 0;
  auto b = block();
  EXPECT_EQ(etw().start_trace(handle, u"Faulted", b), 1450u);
  handle = start(u"Faulted");
  faults().fail_next("OpenTraceW", 5);
  EXPECT_EQ(etw().open_trace({u"Faulted", 0x10001100, [](const EventRecord&) {}}), kInvalidProcessTraceHandle);
  faults().fail_next("ControlTraceW", 5);
  EXPECT_EQ(etw().control_trace(handle, u"Faulted", b, kEventTraceControlStop), 5u);
  EXPECT_EQ(etw().control_trace(handle, u"Faulted", b, kEventTraceControlStop), 0u);
}

TEST_F(SimEventTraceTest, AConsumerGetsTheReplayUpToTheStopAndTheStopReportsItsLostEvents) {
  arm(R"({"kevt": 1, "frequency": 1000, "events_lost": 7}
{"t": 0, "class": "perfinfo", "opcode": 68, "elapsed": 1, "routine": "0xfffff80000001000"}
{"t": 500, "class": "thread", "opcode": 36, "new": "self", "old": 0, "old_state": 1}
{"t": 999, "class": "fileio", "opcode": 67, "version": 2, "flags": 32, "pid": 0, "tid": 0, "thread": 77, "size": 4096}
{"t": 1001, "class": "perfinfo", "opcode": 68, "elapsed": 1, "routine": "0xfffff80000001000"}
)");
  const std::uint32_t own_thread = platform().processes.current_thread_id();
  const std::uint64_t session = start(u"Replayed");
  const std::int64_t start_qpc = *platform().timing.query_performance_counter();
  auto got = consume(u"Replayed", session, [&] { clock_.advance(std::chrono::seconds(1)); });
  ASSERT_EQ(got.records.size(), 3u);  // the event 1 ms after the stop never comes
  // Stamps on the machine's 10 MHz counter, scaled from the replay's 1 kHz.
  EXPECT_EQ(got.records[0].timestamp, start_qpc);
  EXPECT_EQ(got.records[1].timestamp, start_qpc + 5'000'000);
  EXPECT_EQ(read_field<std::uint64_t>(got.records[0].user_data, 0), static_cast<std::uint64_t>(start_qpc - 10'000));
  EXPECT_EQ(read_field<std::uint32_t>(got.records[1].user_data, 0), own_thread);
  EXPECT_EQ(got.records[1].user_data[14], 1);
  // A version-2 FileIo record of a 32-bit provider: thread at 12, size at 24.
  EXPECT_EQ(got.records[2].flags, 0x20);
  EXPECT_EQ(got.records[2].user_data.size(), 32u);
  EXPECT_EQ(read_field<std::uint32_t>(got.records[2].user_data, 12), 77u);
  EXPECT_EQ(read_field<std::uint32_t>(got.records[2].user_data, 24), 4096u);

  auto again = block();
  std::uint64_t next = 0;
  ASSERT_EQ(etw().start_trace(next, u"Replayed", again), 0u);  // the replay was for one session
  auto stop = block();
  ASSERT_EQ(etw().control_trace(next, u"Replayed", stop, kEventTraceControlStop), 0u);
  EXPECT_EQ(read_field<std::uint32_t>(stop, tp::kEventsLost), 0u);
}

TEST_F(SimEventTraceTest, TheStopWritesEventsLostBackAtOffset88) {
  arm("{\"kevt\": 1, \"frequency\": 10000000, \"events_lost\": 7}\n");
  const std::uint64_t session = start(u"Lossy");
  ASSERT_FALSE(is_control_error(control(R"({"op": "etw", "session": "Lossy", "events_lost": 2})")));
  auto stop = block();
  ASSERT_EQ(etw().control_trace(session, u"Lossy", stop, kEventTraceControlStop), 0u);
  EXPECT_EQ(read_field<std::uint32_t>(stop, 88), 9u);
}

TEST_F(SimEventTraceTest, ARefusedReplayArmsNothing) {
  for (const char* bad : {"", "{\"t\": 0}\n", "{\"kevt\": 1}\n", "{\"kevt\": 1, \"frequency\": 10}\nnot json\n"})
    EXPECT_TRUE(is_control_error(control(json::write_compact(json::Value::object({{"op", "etw"}, {"replay", bad}})))))
        << bad;
}

TEST_F(SimEventTraceTest, WithoutAReplayTheMachineReportsItsDriversAndGames) {
  // A game presenting 100 frames a second with one busy thread.
  const std::string started = control(R"({"op": "start", "process": {"exe_name": "Game.exe",
      "image_path": "C:\\Games\\Game.exe", "threads": [{"workload": {"load": 50}}]},
      "frames": {"frame_ms": 10}})");
  ASSERT_FALSE(is_control_error(started)) << started;
  const std::uint32_t game_tid = static_cast<std::uint32_t>(*json::parse(started)->find("threads")->at(0)->find("tid")->as_u64());
  const std::uint64_t session = start(u"Ambient", block(384, tp::kSystemLoggerMode | tp::kRealTimeMode, 0x4000877));
  auto got = consume(u"Ambient", session, [&] { clock_.advance(std::chrono::seconds(1)); });

  std::size_t images = 0, dpcs = 0, isrs = 0, game_switches = 0, ready = 0;
  std::int64_t last = 0;
  for (const auto& r : got.records) {
    EXPECT_GE(r.timestamp, last);  // in stamp order
    last = r.timestamp;
    if (r.provider == kImageClass) ++images;
    if (r.provider == kPerfInfoClass && (r.opcode == 68 || r.opcode == 69)) ++dpcs;
    if (r.provider == kPerfInfoClass && (r.opcode == 67 || r.opcode == 50)) ++isrs;
    if (r.provider == kThreadClass && r.opcode == 36 && read_field<std::uint32_t>(r.user_data, 0) == game_tid)
      ++game_switches;
    if (r.provider == kThreadClass && r.opcode == 50) ++ready;
  }
  EXPECT_EQ(images, 5u);  // the default PC's drivers, as the rundown at the start
  // Its drivers' rates for one second: 3200 DPCs, 2600 ISRs.
  EXPECT_NEAR(static_cast<double>(dpcs), 3200.0, 6.0);
  EXPECT_NEAR(static_cast<double>(isrs), 2600.0, 6.0);
  EXPECT_NEAR(static_cast<double>(game_switches), 100.0, 2.0);
  EXPECT_NEAR(static_cast<double>(ready), 100.0, 2.0);
}

}  // namespace
}  // namespace kova::platform::sim
