// The probes the application runs on itself: its own GPU scheduling class under a
// temporary device, and AboveNormal on a probe thread of its own.
#include <gtest/gtest.h>

#include "games/probes/own_process_probes.h"
#include "games/probes/probe_request.h"
#include "games_fixture.h"
#include "json/json.h"

namespace kova::games::probes {
namespace {

// Request-level tests go through run(), while tests that need the typed fields call the probe
// functions directly; the simulated machine is what both act on.
class OwnProcessProbesTest : public testing::GamesTest {
 protected:
  // Reads the class from the machine state and not from a report, so a report that claims a
  // restore can be checked against what the process really has.
  std::int32_t own_gpu_class() {
    const std::uint32_t self = machine().self_pid();
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == self) return p.gpu_priority;
      // No process carries the application's pid.
      return -1;
    });
  }
  void set_gpu(const std::function<void(platform::sim::MachineState&)>& change) { machine().mutate(change); }
  // Takes the path of a request text: decode, then dispatch through the built entry points. The
  // capability is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  Result<RuntimeProbeReport> run(const std::string& capability) {
    auto decoded = json::decode_text<RuntimeProbeRequest>(R"({"capability":")" + capability + R"("})");
    EXPECT_TRUE(decoded);
    return runtime_probe(built_probe_entry_points(context()), *decoded);
  }
};

TEST_F(OwnProcessProbesTest, GpuHighRoundTripsOnTheApplicationItself) {
  auto report = run("gpu_scheduling_high");
  ASSERT_TRUE(report) << report.error().message;
  // Comparing the whole text pins key order and nulls too. The capability asked for as
  // gpu_scheduling_high is reported as gpu_scheduling_priority_high.
  EXPECT_EQ(json::write_compact(encode_probe_report(*report)),
            R"({"kind":"gpu_scheduling","report":{"capability":"gpu_scheduling_priority_high","supported":true,)"
            R"("process_id":)" + std::to_string(machine().self_pid()) +
                R"(,"requested_rights":"current process pseudo handle with active D3D11 context",)"
                R"("original_priority":"Normal","target_priority":"High","readback_priority":"High",)"
                R"("restored_priority":"Normal","apply_status":"0x00000000","restore_status":"0x00000000",)"
                R"("apply_error":null,"restore_error":null}})");
  // The temporary raise must not outlive the probe.
  EXPECT_EQ(own_gpu_class(), platform::kGpuPriorityNormal);
}

TEST_F(OwnProcessProbesTest, GpuRefusalsAndMissingDevice) {
  // Only High is refused, so raising fails while writing Normal back still works; that is why the
  // two statuses below differ.
  set_gpu([](platform::sim::MachineState& s) { s.gpu.refused_priority_classes = {platform::kGpuPriorityHigh}; });
  auto refused = probe_gpu_scheduling_high(platform());
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_FALSE(refused->supported);
  ASSERT_TRUE(refused->apply_error);
  // The message ends in the same status text that the report carries in apply_status.
  EXPECT_EQ(*refused->apply_error, "设置 GPU 调度 High 失败: " + *refused->apply_status);
  EXPECT_NE(*refused->apply_status, "0x00000000");
  EXPECT_FALSE(refused->readback_priority);
  // The class found is written back all the same.
  EXPECT_EQ(refused->restore_status, "0x00000000");
  EXPECT_EQ(refused->restored_priority, "Normal");

  // A refused class is a finding inside a report, but without a device the probe cannot be made at
  // all, so the result itself is the error.
  set_gpu([](platform::sim::MachineState& s) { s.gpu.present = false; });
  auto no_device = probe_gpu_scheduling_high(platform());
  ASSERT_FALSE(no_device);
  EXPECT_TRUE(no_device.error().message.starts_with("无法创建临时 D3D11 硬件设备: ")) << no_device.error().message;
}

TEST_F(OwnProcessProbesTest, ThreadAboveNormalOnAProbeThread) {
  auto report = run("thread_priority_above_normal");
  ASSERT_TRUE(report) << report.error().message;
  const auto& r = std::get<ThreadPriorityProbeReport>(*report);
  // The raise happens on another thread than the caller's. Its id varies, so the expected text
  // below takes it from the report.
  EXPECT_NE(r.thread_id, platform().processes.current_thread_id());
  EXPECT_EQ(json::write_compact(encode_probe_report(*report)),
            R"({"kind":"thread_priority","report":{"capability":"thread_priority_above_normal","supported":true,)"
            R"("thread_id":)" + std::to_string(r.thread_id) +
                R"(,"requested_rights":"THREAD_QUERY_LIMITED_INFORMATION | THREAD_SET_LIMITED_INFORMATION",)"
                R"("original_priority":"Normal","target_priority":"AboveNormal","readback_priority":"AboveNormal",)"
                R"("restored_priority":"Normal","apply_error":null,"restore_error":null}})");

  // A refused raise is a finding: nothing is read back or restored.
  faults().fail_next("SetThreadPriority", platform::win32::kAccessDenied);
  auto denied = probe_thread_priority_above_normal(platform());
  ASSERT_TRUE(denied) << denied.error().message;
  EXPECT_FALSE(denied->supported);
  EXPECT_TRUE(denied->apply_error);
  EXPECT_FALSE(denied->readback_priority);
  EXPECT_FALSE(denied->restored_priority);
  // Empty because no restore was tried. A restore that worked is told apart by restored_priority,
  // which then reads Normal.
  EXPECT_FALSE(denied->restore_error);

  // Failing to open the thread ends the probe with an error, unlike the refused raise above, which
  // still yields a report.
  faults().fail_next("OpenThread", platform::win32::kAccessDenied);
  auto closed = probe_thread_priority_above_normal(platform());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().message.starts_with("无法取得探针线程的有限设置权限: ")) << closed.error().message;
}

}  // namespace
}  // namespace kova::games::probes
