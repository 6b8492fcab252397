// Journals of register and setting changes are whole on disk before the first write,
// so an empty one found at a desktop start had no write after it: every kind is
// removed by the start, nothing is put back, and the start-up recovery passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/startup_recovery.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "msi/msi_journal.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "platform/sim/drivers/sim_device_io.h"
#include "platform/sim/machine/machine_state.h"
#include "platform/sim/sim_host.h"
#include "power_plan/hidden_attributes.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/intel_voltage_transaction/journal.h"
#include "tuning/power_limit/paths.h"

// A namespace of its own: the mode tests build as one unit, and these names are common.
namespace kova::empty_journal_restart {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

constexpr std::uint64_t kVavTarget = 0x000187E800DD83E8 | (std::uint64_t{0x0A} << 49);
constexpr std::uint32_t kCoreTarget = 0xFF601234;
constexpr const char* kProcessor = "54533251-82be-4824-96c1-47b60b740d00";
constexpr const char* kMaxState = "bc5038f7-23e0-4960-96da-33abaf5935ec";
constexpr const char* kGpu = "PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0008";

std::string msi_key(const std::string& instance_id) {
  return "SYSTEM\\CurrentControlSet\\Enum\\" + instance_id +
         "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
}

// One kind of journal: where it lives and the line its start-up step writes on failure.
struct Kind {
  const char* name;
  std::function<std::string(platform::Platform&)> path;
  const char* step_prefix;
};

std::string tuning_file(platform::Platform& p, const char* name) {
  return *tuning::hardware_tuning_file_path(p.environment, name);
}

std::vector<Kind> kinds() {
  return {
      {"power-limit probe",
       [](platform::Platform& p) {
         return *tuning::power_limit::power_limit_probe_journal_path(p.environment);
       },
       "Intel 功耗探针恢复日志处理失败: "},
      {"Vav write probe",
       [](platform::Platform& p) { return tuning_file(p, tuning::vav::kVavWriteProbeJournalFile); },
       "Intel Vav2 探针恢复日志处理失败: "},
      {"Vav candidate",
       [](platform::Platform& p) { return tuning_file(p, tuning::vav::kVavCandidateJournalFile); },
       "Intel Vav2 探针恢复日志处理失败: "},
      {"Vav game session",
       [](platform::Platform& p) {
         return tuning_file(p, tuning::vav::kVavGameSessionJournalFile);
       },
       "Intel Vav2 游戏会话恢复日志处理失败: "},
      {"voltage offset",
       [](platform::Platform& p) { return *tuning::voltage::voltage_journal_path(p.environment); },
       "Intel 负压探针恢复日志处理失败: "},
      {"hidden attribute",
       [](platform::Platform& p) { return *power_plan::attributes_pending_path(p.environment); },
       "电源设置隐藏属性恢复日志处理失败: "},
      {"MSI record",
       [](platform::Platform& p) {
         return platform::paths::join(*storage::data_file_path(p.environment, msi::kJournalFolder),
                                      "interrupted.json");
       },
       "MSI 恢复日志处理失败: "},
  };
}

class EmptyJournalRestartTest : public testing::ScratchMachineTest {
 protected:
  // What the journals' changes would touch, as the machine holds it now.
  struct Touched {
    std::uint64_t power_limit = 0;
    std::optional<std::uint32_t> core;
    std::uint32_t attribute = 0;
    std::optional<platform::RegistryData> msi;
    bool operator==(const Touched&) const = default;
  };
  Touched touched() {
    Touched t;
    const auto state = testing::read_machine(root_);
    t.power_limit = platform::sim::msr_value(*state.pawnio, 0x610, 0).value_or(0);
    t.core = state.pawnio->oc_mailbox->written_core;
    on_machine([&](SimHost& host) {
      const auto subgroup = *platform::guid_from_text(kProcessor);
      const auto setting = *platform::guid_from_text(kMaxState);
      t.attribute = host.platform().power.read_setting_attributes(&subgroup, &setting);
      t.msi = host.registry().value(platform::RegistryRoot::LocalMachine, msi_key(kGpu),
                                    "MSISupported");
      return 0;
    });
    return t;
  }
};

TEST_F(EmptyJournalRestartTest, EveryKindIsRemovedAndNothingIsPutBack) {
  // The default PC with an OC mailbox; each register or setting holds a value its
  // journal's change could have written.
  auto state = platform::sim::decode_machine_state(platform::sim::default_machine_profile());
  ASSERT_TRUE(state) << state.error().message;
  state->pawnio->oc_mailbox = platform::sim::SimOcMailbox{.written_core = kCoreTarget};
  {
    auto host = SimHost::open({.root = root_, .seed = *state});
    ASSERT_TRUE(host) << host.error().message;
    auto& p = (*host)->platform();
    auto set = platform::sim::apply_pawnio_request(
        (*host)->machine(),
        *json::parse(R"({"msr":{"index":1552,"value":)" + std::to_string(kVavTarget) + "}}"));
    ASSERT_TRUE(set) << set.error().message;
    const auto subgroup = *platform::guid_from_text(kProcessor);
    const auto setting = *platform::guid_from_text(kMaxState);
    ASSERT_EQ(p.power.write_setting_attributes(&subgroup, &setting, 3), 0u);
    (*host)->registry().outside_set_value(platform::RegistryRoot::LocalMachine, msi_key(kGpu),
                                          "MSISupported", platform::reg_dword(1));
    for (const Kind& kind : kinds()) testing::write_host_file((*host)->host_file(kind.path(p)), "");
  }
  const Touched before = touched();
  ASSERT_EQ(before.core, kCoreTarget);

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }))
      << app.stderr_text();
  const std::string log = app.stderr_text();
  EXPECT_EQ(log.find(app::kRecoveryFailedSummary), std::string::npos) << log;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string path =
        on_machine([&](SimHost& host) { return host.host_file(kind.path(host.platform())); });
    EXPECT_FALSE(testing::host_file_exists(path));
    EXPECT_EQ(log.find(kind.step_prefix), std::string::npos);
  }
  EXPECT_TRUE(touched() == before);
}

}  // namespace
}  // namespace kova::empty_journal_restart
