// A revert a crash cut short, whose device key then refuses the write: the next start
// tries it once, hands the record back to the user (the MSI list and the start-up log
// say so) and passes; the start after it writes nothing, even with the key open again.
#include <gtest/gtest.h>

#include <string>

#include "app/startup_recovery_steps.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "msi/msi_journal.h"
#include "platform/paths.h"
#include "platform/sim/sim_host.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"

// A namespace of its own: the mode tests build as one unit, and these names are common.
namespace kova::msi_revert_restart {
namespace {

using platform::RegistryRoot;
using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

// The test writes a journal record by hand, denies writes to the device key and starts two
// desktops in turn on the same machine. Three traces show what each start did: the record file,
// the MSISupported value and the count of tags in the start-up log. The record text left by the
// first start is kept in handed_back and compared after the second. The key is opened between the
// two, so a value that stays at 1 then means no write was tried, not that one was refused.
constexpr const char* kGpu = "PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0008";

std::string msi_key(const std::string& instance_id) {
  return "SYSTEM\\CurrentControlSet\\Enum\\" + instance_id +
         "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
}

class MsiRevertRestart : public testing::ScratchMachineTest {
 protected:
  // The journal path belongs to the simulated machine; host_file turns it into one the test itself
  // can read and write.
  std::string record_file() {
    return on_machine([](SimHost& h) {
      auto folder = storage::data_file_path(h.platform().environment, msi::kJournalFolder);
      return h.host_file(platform::paths::join(*folder, "cut.json"));
    });
  }
  std::optional<platform::RegistryData> gpu_value() {
    return on_machine([](SimHost& h) {
      return h.registry().value(RegistryRoot::LocalMachine, msi_key(kGpu), "MSISupported");
    });
  }
  // The argument is the set of rights to refuse; 0 refuses none, which is how the test opens the
  // key again.
  void deny_writes(std::uint32_t rights) {
    on_machine([&](SimHost& h) {
      h.registry().deny_access(RegistryRoot::LocalMachine, msi_key(kGpu), rights);
      return 0;
    });
  }
  // A log that does not exist reads as empty text, so the count of tags is then 0.
  std::string startup_log() {
    const std::string path = on_host(R"(C:\Users\Player\AppData\Local\Temp\brumel-startup.log)");
    return testing::host_file_exists(path) ? testing::read_host_file(path) : "";
  }
};

// The search goes on behind each match, so matches do not overlap: "aa" is found twice in "aaaa".
// The part must not be empty, or the position would never move on.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST_F(MsiRevertRestart, AFailingFinishAtStartIsHandedBackOnceAndFailsNothing) {
  on_machine([](SimHost& h) {
    h.registry().outside_set_value(RegistryRoot::LocalMachine, msi_key(kGpu), "MSISupported",
                                   platform::reg_dword(1));
    return 0;
  });
  // The 12 is the boot marker that is looked for again in the handed-back file.
  msi::MsiTransaction cut{1, "cut", 1'700'000'000'000, 12, msi::MsiTransactionStatus::verified,
                          {{kGpu, "GPU", "32.0.15.6094", 0u, true}}, "earlier"};
  cut.revert_unfinished = true;  // as a crash between its writes leaves it
  testing::write_host_file(record_file(), json::to_pretty(cut));
  // The denial comes after the value and the record are in place and before the first start. It
  // covers setting values, and the test still reads the value.
  deny_writes(platform::reg::kSetValue);

  {
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; })) << app.stderr_text();
    EXPECT_TRUE(app.stderr_shows(app::kMsiRevertNotFinishedLine + std::string("cut: "))) << app.stderr_text();
    // The failed revert leaves the status at verified; the prefix in the list is what tells the
    // user about it.
    const std::string listed = app.invoke("msi_device_manager", R"({"req":{"action":"scan"}})");
    EXPECT_NE(listed.find(msi::kRevertNotFinishedAtStartPrefix), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("status":"verified")"), std::string::npos) << listed;
  }
  EXPECT_EQ(gpu_value(), platform::reg_dword(1));
  EXPECT_EQ(occurrences(startup_log(), app::kMsiRevertNotFinishedTag), 1u);
  const std::string handed_back = testing::read_host_file(record_file());
  EXPECT_NE(handed_back.find(R"("boot_marker": 12)"), std::string::npos) << handed_back;

  deny_writes(0);
  DesktopProcess again(root_);
  ASSERT_TRUE(again.started()) << again.stderr_text();
  // The absence of a second attempt proves something only once recovery has finished, so the
  // checks below wait for it.
  EXPECT_TRUE(eventually([&] { return again.invoke("startup_recovery_status") == "200 1"; }))
      << again.stderr_text();
  EXPECT_EQ(again.stderr_text().find(app::kMsiRevertNotFinishedLine), std::string::npos);
  EXPECT_EQ(gpu_value(), platform::reg_dword(1)) << "no second attempt";
  EXPECT_EQ(testing::read_host_file(record_file()), handed_back);
  EXPECT_EQ(occurrences(startup_log(), app::kMsiRevertNotFinishedTag), 1u);
}

}  // namespace
}  // namespace kova::msi_revert_restart
