// The backend action's restores on real desktop starts: a voltage journal left on the
// machine refuses both, a legacy ratio journal fails the start-up recovery and with it
// the restores, a clean machine has nothing to restore, and an active PL1 record with
// the register at its applied value is put back.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "platform/sim/drivers/sim_device_io.h"
#include "platform/sim/sim_host.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_voltage_transaction/journal.h"
#include "tuning/power_limit/paths.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

constexpr const char* kAction = "hardware_tuning_sensor_backend_action";
constexpr const char* kRestorePl1 = R"({"action":"restore_intel_power_limit"})";
constexpr const char* kRestorePl2 = R"({"action":"restore_intel_pl2"})";

// The default PC's package power limit (PL1 125 W) and the same with PL1 at 95 W.
constexpr std::uint64_t kOriginalRaw = 0x000187E800DD83E8;
constexpr std::uint64_t kAppliedRaw = 0x000187E800DD82F8;

std::string refusal(const std::string& text) { return "400 {\"error\":\"" + text + "\"}"; }

std::string active_pl1_record() {
  return R"({
  "schema_version": 1,
  "active": true,
  "candidate_watts": 95.0,
  "original_watts": 125.0,
  "applied_watts": 95.0,
  "original_raw": )" +
         std::to_string(kOriginalRaw) + R"(,
  "applied_raw": )" +
         std::to_string(kAppliedRaw) + R"(,
  "applied_at_unix_ms": 1767225600000,
  "source_measured_at_unix_ms": 1767225500000,
  "state": "active",
  "detail": "已应用候选 PL1；重启前保持，用户可随时恢复"
})";
}

class BackendActionDesktopTest : public testing::ScratchMachineTest {
 protected:
  std::string tuning_file(const char* file) {
    return on_host(on_machine([&](SimHost& host) {
      return *tuning::hardware_tuning_file_path(host.platform().environment, file);
    }));
  }
  void set_power_limit(std::uint64_t value) {
    on_machine([&](SimHost& host) {
      const std::string request = R"({"msr":{"index":1552,"value":)" + std::to_string(value) + "}}";
      auto answer = platform::sim::apply_pawnio_request(host.machine(), *json::parse(request));
      EXPECT_TRUE(answer) << answer.error().message;
      return 0;
    });
  }
  std::uint64_t power_limit() {
    const auto state = testing::read_machine(root_);
    return platform::sim::msr_value(*state.pawnio, 0x610, 0).value_or(0);
  }
  // Waits until the start-up recovery's status satisfies `done`. A sanitised desktop
  // on a loaded two-core machine can take well beyond one 5 s look to settle, so the
  // bound is six of them; it only limits a failure.
  template <class Done>
  static bool recovery_ends(const DesktopProcess& app, Done done) {
    for (int look = 0; look < 6; ++look)
      if (eventually([&] { return done(app.invoke("startup_recovery_status")); })) return true;
    return false;
  }
  static bool settled(const DesktopProcess& app, const char* status) {
    return recovery_ends(app, [&](const std::string& seen) { return seen == status; });
  }
};

TEST_F(BackendActionDesktopTest, AVoltageJournalRefusesBothRestoresButNotTheCancel) {
  const std::string journal = tuning_file(tuning::voltage::kVoltageJournalFile);
  testing::write_host_file(journal, "{}");
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  // Whatever the recovery made of the journal, the journal is what the restores answer.
  ASSERT_TRUE(recovery_ends(app, [](const std::string& seen) {
    return seen == "200 1" || seen == "200 2";
  })) << app.stderr_text();
  const std::string blocked = refusal("电压事务正在运行或恢复日志尚未处理，拒绝开始另一硬件操作");
  EXPECT_EQ(app.invoke(kAction, kRestorePl1), blocked);
  EXPECT_EQ(app.invoke(kAction, kRestorePl2), blocked);
  EXPECT_EQ(app.invoke(kAction, R"({"action":"cancel_intel_voltage_search"})"),
            "200 \"当前没有 CPU 电压预筛任务\"");
  EXPECT_TRUE(testing::host_file_exists(journal));
}

TEST_F(BackendActionDesktopTest, ALegacyRatioJournalMakesTheRestoresAnswerTheFailedRecovery) {
  testing::write_host_file(tuning_file("intel-ring-ratio-probe.json"), R"({"schema":1})");
  testing::write_host_file(tuning_file(tuning::power_limit::kPl1ApplicationFile),
                           active_pl1_record());
  set_power_limit(kAppliedRaw);
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  ASSERT_TRUE(settled(app, "200 2")) << app.stderr_text();
  const std::string closed =
      refusal("启动恢复未通过，硬件写入已安全关闭；请重新启动工具并检查恢复日志");
  EXPECT_EQ(app.invoke(kAction, kRestorePl1), closed);
  EXPECT_EQ(app.invoke(kAction, kRestorePl2), closed);
  EXPECT_EQ(power_limit(), kAppliedRaw);
}

TEST_F(BackendActionDesktopTest, ACleanMachineHasNothingToRestoreAndAnAppliedPl1IsPutBack) {
  {
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    ASSERT_TRUE(settled(app, "200 1")) << app.stderr_text();
    EXPECT_EQ(app.invoke(kAction, kRestorePl1), refusal("当前没有可恢复的 Intel PL1 应用值"));
    EXPECT_EQ(app.invoke(kAction, kRestorePl2), refusal("当前没有可恢复的 Intel PL2 应用值"));
  }
  const std::string record = tuning_file(tuning::power_limit::kPl1ApplicationFile);
  testing::write_host_file(record, active_pl1_record());
  set_power_limit(kAppliedRaw);
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  ASSERT_TRUE(settled(app, "200 1")) << app.stderr_text();
  EXPECT_EQ(app.invoke(kAction, kRestorePl1), "200 \"Intel PL1 已恢复原值 125.00 W\"");
  EXPECT_EQ(power_limit(), kOriginalRaw);
  EXPECT_FALSE(testing::host_file_exists(record));
  EXPECT_EQ(app.invoke(kAction, kRestorePl1), refusal("当前没有可恢复的 Intel PL1 应用值"));
}

}  // namespace
}  // namespace kova
