// Hardware access for real: the PawnIO installer row of a running desktop, and the
// hardware stand-in started as its own processes on one machine (registers written by
// one process read by the next, the SMBIOS inventory of the machine's firmware).
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/sim_host.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::MachineState;
using platform::sim::SimHost;
using testing::DesktopProcess;

class HardwareAccessTest : public testing::ScratchMachineTest {
 protected:
  // Seeds the machine with the default PC as `change` leaves it.
  void seed(const std::function<void(MachineState&)>& change) {
    auto state = platform::sim::decode_machine_state(platform::sim::default_machine_profile());
    ASSERT_TRUE(state);
    change(*state);
    auto host = SimHost::open({.root = root_, .seed = *state});
    ASSERT_TRUE(host) << host.error().message;
  }
  // One run of the stand-in: its exit code and its answers.
  std::pair<int, json::Value> drive(const std::string& script) {
    testing::write_host_file(root_ + "/script.json", script);
    const auto r = testing::ModeRunner(root_, KOVA_HARDWARE_DRIVE_EXECUTABLE)
                       .run({root_ + "/script.json", root_ + "/out.json"});
    json::Value out;
    if (testing::host_file_exists(root_ + "/out.json"))
      out = *json::parse(testing::read_host_file(root_ + "/out.json"));
    return {r.exit_code, out};
  }
  std::string smbios() {
    const auto [code, out] = drive(R"([{"smbios":true}])");
    EXPECT_EQ(code, 0);
    return json::write_compact(out);
  }
};

TEST_F(HardwareAccessTest, TheInstallerRowAnswersTheSameThreeWaysOnEveryCall) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  const std::string command = "hardware_tuning_pawnio_installer";
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(
        app.invoke(command),
        R"(400 {"error":"command hardware_tuning_pawnio_installer missing required key action"})")
        << call;
    EXPECT_EQ(app.invoke(command, R"({"action":"Status"})"),
              "400 {\"error\":\"invalid args `action` for command "
              "`hardware_tuning_pawnio_installer`: unknown "
              "variant `Status`, expected one of `status`, `download`, `cancel`, `install`, "
              "`repair`, `uninstall`\"}")
        << call;
    EXPECT_EQ(app.invoke(command, R"({"action":"status"})"),
              R"(400 {"error":"硬件调优实验已暂停并从正式版隔离；仅保留历史恢复能力"})")
        << call;
  }
}

TEST_F(HardwareAccessTest, AWrittenPowerLimitReadsBackInTheSessionAndInALaterProcess) {
  const auto [written, first] =
      drive(R"([{"msr":[{"write":[1552,430905493390112]},{"read":1552}]}])");
  EXPECT_EQ(written, 0);
  EXPECT_EQ(json::write_compact(first), R"([{"values":[null,430905493390112],"error":null}])");
  const auto [read, later] =
      drive(R"([{"msr":[{"read":1552}]},{"sim":{"op":"pawnio","state":"stopped"}},)"
            R"({"msr":[{"read":1552}]}])");
  EXPECT_EQ(read, 0);
  EXPECT_EQ(
      json::write_compact(later),
      R"([{"values":[430905493390112],"error":null},{"state":"stopped"},)"
      R"x({"values":[],"error":"无法打开 PawnIO 设备: 系统找不到指定的文件。 (0x80070002)"}])x");
}

TEST_F(HardwareAccessTest, TheStandInReadsTheDefaultMachinesSmbios) {
  EXPECT_EQ(
      smbios(),
      R"([{"firmware":{"smbios_major":3,"smbios_minor":5,"bios_vendor":"American Megatrends International, LLC.",)"
      R"("bios_version":"1.20","bios_release_date":"03/15/2024","system_manufacturer":null,"system_product":null,)"
      R"("system_version":"System Version","baseboard_manufacturer":"Contoso Boards","baseboard_product":"Z790 GAMING",)"
      R"("baseboard_version":"Rev 1.xx"},"total_device_slots":4,"devices":[)"
      R"({"device_locator":"DIMM_A2","bank_locator":"BANK 0","manufacturer":"Contoso Memory","part_number":"CM5-16G5600",)"
      R"("memory_type":"DDR5","form_factor":"DIMM","size_mb":16384,"speed_mts":5600,"configured_speed_mts":4800},)"
      R"({"device_locator":"DIMM_B2","bank_locator":"BANK 1","manufacturer":"Contoso Memory","part_number":"CM5-16G5600",)"
      R"("memory_type":"DDR5","form_factor":"DIMM","size_mb":16384,"speed_mts":5600,"configured_speed_mts":4800}]}])");
}

TEST_F(HardwareAccessTest, BrokenFirmwareGivesItsMessageAndNoPartialInventory) {
  struct Case {
    const char* what;
    std::optional<std::string> raw_table;  // none: the machine has no SMBIOS
    std::string error;
  };
  // A type-1 structure whose string set never closes; a header that claims 64 bytes.
  const Case cases[] = {
      {"no SMBIOS", std::nullopt, "GetSystemFirmwareTable 未返回有效 SMBIOS 大小"},
      {"unclosed string set", "AAMFAAgAAAABBgAAAQBhYg==", "SMBIOS 字符串区没有双零终止符"},
      {"too long a header", "AAMFAEAAAAB/BAAAAAA=", "SMBIOS 表长度超过返回缓冲区"},
  };
  for (const Case& c : cases) {
    testing::remove_tree(root_);
    root_ = testing::make_scratch_folder("m");
    seed([&](MachineState& s) {
      if (c.raw_table) {
        s.firmware->raw_table = c.raw_table;
      } else {
        s.firmware.reset();
      }
    });
    EXPECT_EQ(smbios(), R"([{"error":")" + c.error + R"("}])") << c.what;
  }
}

}  // namespace
}  // namespace kova
