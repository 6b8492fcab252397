// A stutter that names its cause: the machine's kernel behaves so at that moment
// (a driver's DPC storm, the game's threads kept waiting ready, a process's read
// burst) and the PresentMon service records the late frame's stages to match.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/byte_fields.h"
#include "json/reader.h"
#include "platform/event_trace.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/timing/sim_counter_map.h"
#include "platform/sim/presentmon/sim_presentmon_service.h"
#include "platform/sim/trace/sim_trace_ambient.h"
#include "platform/sim/trace/sim_trace_events.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

// The default PC's storport.sys (its image range).
constexpr std::uint64_t kStorportBase = 18446735299396501504ULL;
constexpr std::uint64_t kStorportSize = 1048576;
constexpr std::uint32_t kAllKernelFlags = kernel_flags::kDpc | kernel_flags::kInterrupt |
                                          kernel_flags::kCswitch | kernel_flags::kDispatcher |
                                          kernel_flags::kFileIoInit;

// A game at 100 frames a second with two busy threads and a 120-ms stutter every
// 2 s: its last frame before 2000 ms presents at 1990 ms, the late one at 2110 ms.
class SimStutterCausesTest : public testing::SimTest {
 protected:
  std::uint32_t start_game(const std::string& cause) {
    const std::string answer = SimControl(machine(), &faults())
                                   .handle(R"({"op": "start", "process": {
        "exe_name": "Game.exe", "image_path": "C:\\Games\\Game.exe",
        "threads": [{"workload": {"load": 50}}, {"workload": {"load": 30}}]},
        "frames": {"frame_ms": 10, "seed": 1, "stutters": [{"every_s": 2, "ms": 120, "cause": ")" +
                                           cause + R"("}]}})");
    EXPECT_FALSE(is_control_error(answer)) << answer;
    return static_cast<std::uint32_t>(*json::parse(answer)->find("pid")->as_u64());
  }
  std::uint64_t creation(std::uint32_t pid) {
    return machine().with_state([&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.creation_filetime;
      return std::uint64_t{0};
    });
  }
  // The kernel's own events over the game's first three seconds.
  std::vector<SimTraceEvent> kernel_events(const SimCounterMap& counter, std::uint64_t created) {
    SimTraceSession session;
    session.kernel = true;
    session.enable_flags = kAllKernelFlags;
    session.start_qpc = static_cast<std::int64_t>(counter.qpc_at(created, 0));
    const MachineState state = machine().with_state([](const MachineState& s) { return s; });
    return ambient_events(state, session, counter, session.start_qpc,
                          static_cast<std::int64_t>(counter.qpc_at(created, 3000)));
  }
};

struct Around {
  std::size_t storport_dpcs_inside = 0;  // DPCs of storport.sys ending in the stutter
  std::size_t storport_dpcs_before = 0;  // in as long a span half a second earlier
  double longest_ready_wait_ms = 0;      // of a game thread: readied until switched in
  std::size_t game_reads_inside = 0;
};

Around look_around(const std::vector<SimTraceEvent>& events, std::uint32_t game, std::int64_t from,
                   std::int64_t to, std::int64_t frequency) {
  Around a;
  const std::int64_t earlier = frequency / 2;
  std::map<std::uint32_t, std::int64_t> readied;
  for (const SimTraceEvent& e : events) {
    if (e.provider == kPerfInfoClass && (e.opcode == 68 || e.opcode == 69)) {
      const std::uint64_t routine = *read_field<std::uint64_t>(e.data, 8);
      if (routine < kStorportBase || routine >= kStorportBase + kStorportSize) continue;
      if (e.stamp >= from && e.stamp < to) ++a.storport_dpcs_inside;
      if (e.stamp >= from - earlier && e.stamp < to - earlier) ++a.storport_dpcs_before;
    } else if (e.provider == kThreadClass && e.pid == game && e.opcode == 50) {
      readied[e.tid] = e.stamp;
    } else if (e.provider == kThreadClass && e.pid == game && e.opcode == 36) {
      const std::uint32_t in = *read_field<std::uint32_t>(e.data, 0);
      if (auto it = readied.find(in); in != 0 && it != readied.end()) {
        a.longest_ready_wait_ms = std::max(
            a.longest_ready_wait_ms, static_cast<double>(e.stamp - it->second) * 1000 / frequency);
        readied.erase(it);
      }
    } else if (e.provider == kFileIoClass && e.pid == game && e.stamp >= from && e.stamp < to) {
      ++a.game_reads_inside;
    }
  }
  return a;
}

TEST_F(SimStutterCausesTest, TheCauseShapesTheKernelsActivityAtTheStutter) {
  struct Case {
    const char* cause;
    bool storm;
    bool held;
    bool reads;
  };
  const Case cases[] = {
      {"dpc:storport.sys", true, false, false},
      {"dpc:STORPORT.SYS", true, false, false},  // file names compare as Windows compares them
      {"ready_wait", false, true, false},
      {"file_io:game.exe", false, false, true},
      {"gpu", false, false, false},
      {"", false, false, false},
      {"dpc:", false, false, false},  // names no driver
  };
  for (const Case& c : cases) {
    const std::uint32_t game = start_game(c.cause);
    const SimCounterMap counter = sim_counter_map(machine());
    const std::uint64_t created = creation(game);
    const auto from = static_cast<std::int64_t>(counter.qpc_at(created, 1990));
    const auto to = static_cast<std::int64_t>(counter.qpc_at(created, 2110));
    const Around a =
        look_around(kernel_events(counter, created), game, from, to, counter.frequency);

    // storport.sys runs 400 DPCs a second (48 in 120 ms); a storm one every 100 µs.
    EXPECT_NEAR(static_cast<double>(a.storport_dpcs_before), 48, 3) << c.cause;
    if (c.storm)
      EXPECT_NEAR(static_cast<double>(a.storport_dpcs_inside), 48 + 1200, 5) << c.cause;
    else
      EXPECT_NEAR(static_cast<double>(a.storport_dpcs_inside), 48, 3) << c.cause;
    // A steady frame's ready wait is tens of microseconds; held, the whole stutter.
    if (c.held)
      EXPECT_NEAR(a.longest_ready_wait_ms, 120, 0.01) << c.cause;
    else
      EXPECT_LT(a.longest_ready_wait_ms, 0.1) << c.cause;
    // The game has no I/O rate of its own: only the burst's 64-KiB reads, one every 250 µs.
    EXPECT_EQ(a.game_reads_inside, c.reads ? 480u : 0u) << c.cause;
    machine().exit_process(game);
  }
}

TEST_F(SimStutterCausesTest, TheStormsDpcsRun150To450Microseconds) {
  const std::uint32_t game = start_game("dpc:storport.sys");
  const SimCounterMap counter = sim_counter_map(machine());
  const std::uint64_t created = creation(game);
  const auto from = static_cast<std::int64_t>(counter.qpc_at(created, 1990));
  const auto to = static_cast<std::int64_t>(counter.qpc_at(created, 2110));
  double shortest_us = 1e9, longest_us = 0;
  for (const SimTraceEvent& e : kernel_events(counter, created)) {
    if (e.provider != kPerfInfoClass || e.opcode != 68 || e.stamp < from || e.stamp >= to) continue;
    const std::uint64_t routine = *read_field<std::uint64_t>(e.data, 8);
    if (routine < kStorportBase || routine >= kStorportBase + kStorportSize) continue;
    const double ran_us =
        static_cast<double>(e.stamp -
                            static_cast<std::int64_t>(*read_field<std::uint64_t>(e.data, 0))) *
        1e6 / static_cast<double>(counter.frequency);
    if (ran_us < 100) continue;  // the driver's own short DPCs
    shortest_us = std::min(shortest_us, ran_us);
    longest_us = std::max(longest_us, ran_us);
  }
  EXPECT_GE(shortest_us, 149.9);
  EXPECT_LT(longest_us, 450.1);
  EXPECT_GT(longest_us, 400);
}

TEST_F(SimStutterCausesTest, TheServiceRecordsTheLateFramesStagesAfterItsCause) {
  struct Case {
    const char* cause;
    double cpu_busy, cpu_wait, gpu_busy, gpu_wait, gpu_latency;
  };
  // A steady 10-ms frame: CPU 5.5 busy, GPU 1.8 in, 7.2 busy and 2.8 waiting.
  const Case cases[] = {
      {"", 66, 54, 86.4, 33.6, 21.6},                   // no cause: the steady split, stretched
      {"gpu", 5.5, 114.5, 118.2, 0, 1.8},               // the GPU works the whole frame
      {"dpc:storport.sys", 5.5, 114.5, 7.2, 2.8, 110},  // the CPU waits, the GPU starts late
      {"ready_wait", 5.5, 114.5, 7.2, 2.8, 110},
      {"file_io:Game.exe", 5.5, 114.5, 7.2, 2.8, 110},
  };
  for (const Case& c : cases) {
    const std::uint32_t game = start_game(c.cause);
    const SimCounterMap counter = sim_counter_map(machine());
    const std::uint64_t created = creation(game);
    const SimEtlRecording recording =
        record_frame_models(machine(), static_cast<std::int64_t>(counter.qpc_at(created, 1500)),
                            static_cast<std::int64_t>(counter.qpc_at(created, 2500)));
    std::vector<SimEtlPresent> late;
    for (const SimEtlPresent& p : recording.presents)
      if (p.pid == game && p.frame_ms > 100) late.push_back(p);
    ASSERT_EQ(late.size(), 1u) << c.cause;
    const SimEtlPresent& p = late.front();
    EXPECT_NEAR(p.frame_ms, 120, 1e-9) << c.cause;
    EXPECT_NEAR(p.cpu_busy_ms, c.cpu_busy, 1e-9) << c.cause;
    EXPECT_NEAR(p.cpu_wait_ms, c.cpu_wait, 1e-9) << c.cause;
    EXPECT_NEAR(p.gpu_busy_ms, c.gpu_busy, 1e-9) << c.cause;
    EXPECT_NEAR(p.gpu_wait_ms, c.gpu_wait, 1e-9) << c.cause;
    EXPECT_NEAR(p.gpu_latency_ms, c.gpu_latency, 1e-9) << c.cause;
    EXPECT_NEAR(p.gpu_time_ms, p.gpu_busy_ms + p.gpu_wait_ms, 1e-9) << c.cause;
    // Its CPU start is the present before it, on the counter.
    EXPECT_NEAR(static_cast<double>(p.cpu_start_qpc),
                static_cast<double>(counter.qpc_at(created, 1990)), 2)
        << c.cause;
    machine().exit_process(game);
  }
}

}  // namespace
}  // namespace kova::platform::sim
