// The measurements' folders under %TEMP%\Brumel, which any program of the user may
// write while this process runs elevated: each operation below finds its folder turned
// into a link to a folder only administrators may write, planted before it starts or
// swapped in at its call, and refuses with nothing made, changed or removed there.
#include "measure/temp_work_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "measure/longframe/diagnostic_run.h"
#include "measure/presentmon/diagnostic_capture.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/sim/processes/sim_process_model.h"
#include "unit/measure/presentmon_diagnostic_fixture.h"

namespace kova::measure {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProtected = "C:\\Windows\\System32\\Protected";

class TempWorkFolderLinks : public PresentMonDiagnosticTest {
 protected:
  void SetUp() override {
    PresentMonDiagnosticTest::SetUp();
    // Named as each operation's own files are, so a listing through a link would take them.
    for (const char* name : {"diagnostic-1.csv", "diagnostic-2.etl", "capture-1-1.csv",
                             "scan-1-1.json", "kernel32.dll"})
      testing::write_host_file(std::string(kProtected) + "\\" + name,
                               std::string("system ") + name);
    control_machine(
        R"({"op":"acl","path":"C:\\Windows\\System32\\Protected","readers":["Administrators","SYSTEM"]})");
  }
  std::map<std::string, std::string> protected_files() {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(host().host_file(kProtected)))
      out[entry.path().filename()] = testing::read_host_file(entry.path().string());
    return out;
  }
  std::string own(const std::string& name) { return host().temp_folder() + "/Brumel/" + name; }
  // The folder `name` as a link to the protected folder, whatever was there.
  void link_in_place_of(const std::string& name) {
    fs::remove_all(own(name));
    fs::create_directories(own(""));
    fs::create_symlink(host().host_file(kProtected), own(name));
  }
  FindSampledGame lookup(std::uint32_t pid) {
    return [this, pid]() -> Result<SampledGame> {
      const std::uint64_t now = machine().clock().precise_filetime();
      auto found = machine().with_state([&](const platform::sim::MachineState& s) {
        const platform::sim::SimProcess* p = platform::sim::find_running(s, pid, now);
        return p ? std::optional<SampledGame>(
                       SampledGame{"g1", "Game One", p->pid, p->creation_filetime})
                 : std::nullopt;
      });
      if (!found) return fail("no game");
      return *found;
    };
  }
};

TEST_F(TempWorkFolderLinks, AFolderThatIsALinkIsRefusedAndNothingChangesWhereItLeads) {
  install(R"("state": "installed")");
  const std::uint32_t game = start_game();
  const auto opened = [this](const char* name) {
    return [this, name]() -> Result<void> {
      auto folder = TempWorkFolder::open(platform(), name);
      if (!folder) return std::unexpected(folder.error());
      return {};
    };
  };
  const struct {
    const char* what;
    const char* folder;
    std::function<Result<void>()> operation;
  } rows[] = {
      {"frame sampling", "presentmon-capture",
       [&]() -> Result<void> {
         auto report = sample_presentmon_frames(platform(), lookup(game), 5);
         if (!report) return std::unexpected(report.error());
         return {};
       }},
      {"long-frame diagnostic, its stale files' sweep included", "presentmon-diagnostic",
       [&]() -> Result<void> {
         auto result = run_presentmon_diagnostic(platform(), lookup(game), 5);
         if (!result) return std::unexpected(result.error());
         return {};
       }},
      {"capture-chain check", "presentmon-conformance", opened("presentmon-conformance")},
      {"timer scan", "timer-scan", opened("timer-scan")},
      {"a diagnostic file's removal", "presentmon-diagnostic",
       [&] {
         return remove_diagnostic_temp_file(platform().files, folder() + "\\diagnostic-1.csv");
       }},
  };
  const auto before = protected_files();
  for (const auto& row : rows) {
    for (const bool planted : {true, false}) {
      const std::string where =
          std::string(row.what) + (planted ? ", planted before" : ", swapped in at its call");
      fs::remove_all(own(row.folder));
      bool swapped = false;
      if (planted) {
        link_in_place_of(row.folder);
      } else {
        fs::create_directories(own(row.folder));
        // Just before the folder itself is opened: the removal opens it by its path,
        // the others below Brumel's held level.
        const bool by_path = std::string(row.what) == "a diagnostic file's removal";
        faults().act_before(
            by_path ? "CreateFileW" : "NtOpenFile",
            [&] {
              swapped = true;
              link_in_place_of(row.folder);
            },
            by_path ? 0 : 1);
      }
      auto outcome = row.operation();
      faults().clear();
      EXPECT_TRUE(planted || swapped) << where;
      ASSERT_FALSE(outcome) << where;
      EXPECT_NE(outcome.error().message.find(kOwnFolderLinked), std::string::npos)
          << where << ": " << outcome.error().message;
      EXPECT_TRUE(fs::is_symlink(own(row.folder))) << where;
      EXPECT_EQ(protected_files(), before) << where;
      fs::remove(own(row.folder));
    }
  }
}

}  // namespace
}  // namespace kova::measure
