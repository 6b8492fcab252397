// A desktop start after a process died inside a library switch, with a calibration
// run's journal left beside it: the start-up recovery returns to the scheme the
// switch began from and puts the calibration's source back, or keeps a journal it
// cannot replay and reports the failure.
#include <gtest/gtest.h>

#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "power_plan/library_save.h"
#include "power_plan/library_transactions.h"
#include "power_plan/power_plan_records.h"
#include "power_plan/scheme_access.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kHighPerformance = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr const char* kTemporary = "aaaaaaaa-0000-4000-8000-000000000001";

// Helpers prepare and inspect the simulated machine from the test process, and the desktop is then
// started on the same root_. What one leaves for the other travels through that machine, so
// preparation has to be finished before the DesktopProcess is made.
class PowerPlanRecoveryTest : public testing::ScratchMachineTest {
 protected:
  // Works on the machine's power plans as one more program on it would.
  template <class F>
  auto on_library(F work) {
    // The writer and the context last for this one call, so `work` should return plain values and
    // nothing that refers to them.
    return on_machine([&](SimHost& host) {
      auto& p = host.platform();
      storage::AtomicWriter writer(p.files, p.directories, p.random);
      return work(power_plan::LibraryContext{p.power, {p.files, p.environment, writer}, p.random}, host);
    });
  }
  // Gives the path as the machine names it; on_host turns it into a host path before a file is
  // opened or looked for.
  std::string path(const char* file) {
    return on_library([file](const power_plan::LibraryContext& c, SimHost&) {
      return *power_plan::power_plan_record_path(c.folder.environment, file);
    });
  }
  bool exists(const char* file) { return testing::host_file_exists(on_host(path(file))); }
  std::string active() {
    return on_library([](const power_plan::LibraryContext& c, SimHost&) {
      return *power_plan::read_active_scheme_text(c.power);
    });
  }

  // A library of Balanced (active) and High performance, and a switch to the latter
  // that dies after Windows switched, before the library was committed.
  void switch_and_die_before_the_commit() {
    on_library([](const power_plan::LibraryContext& c, SimHost&) {
      power_plan::Library library;
      for (const char* scheme : {kBalanced, kHighPerformance}) {
        // An ASSERT inside the lambda leaves the lambda alone, not the test, which goes on with
        // whatever was prepared. The order of registration matters: High performance becomes
        // profiles[1], which the switch below picks.
        ASSERT_TRUE(power_plan::register_scheme_profile(c, library, scheme, "original", {}));
      }
      ASSERT_TRUE(power_plan::save_profile_library(c.folder, library, ""));
    });
    // The block runs in a child process, so the crash ends that child and not the test. What it
    // had done to the machine by then remains for the next start to find.
    EXPECT_EXIT(
        {
          on_library([](const power_plan::LibraryContext& c, SimHost& host) {
            const auto library = *power_plan::load_profile_library(c.folder);
            // Armed after the library is loaded, so the count covers the switch's own renames: the
            // first passes and the second kills the process.
            host.faults().crash_at("MoveFileExW", 1);
            (void)power_plan::switch_profile(c, library.profiles[1].id, 0, kBalanced);
          });
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  }
  // A calibration run's journal whose temporary copy of Balanced still exists.
  void leave_calibration_journal(unsigned schema) {
    // The copy is a real scheme, so a replay has something to delete and a refused journal
    // something to leave alone.
    on_library([](const power_plan::LibraryContext& c, SimHost&) {
      ASSERT_TRUE(power_plan::duplicate_power_scheme(c.power, *power_plan::validate_scheme_guid(kBalanced),
                                                     *power_plan::validate_scheme_guid(kTemporary)));
    });
    // Written as raw text so that a test can choose the schema number: 1 is replayed, 3 is
    // refused.
    testing::write_host_file(on_host(path(power_plan::kCalibrationJournalFile)),
                             "{\"schema\":" + std::to_string(schema) +
                                 R"(,"phase":"measuring_candidates","source_guid":")" + kBalanced +
                                 R"(","temporary_guids":[")" + kTemporary + R"("],"started_at_unix_ms":1})");
    // Serves as a witness: the replay removes this file, while a refused journal leaves it in
    // place.
    testing::write_host_file(on_host(path(power_plan::kRecommendationFile)), "{}");
  }
  bool temporary_listed() {
    return on_library([](const power_plan::LibraryContext& c, SimHost&) {
      return *power_plan::library_scheme_exists(c.power, kTemporary);
    });
  }

};

TEST_F(PowerPlanRecoveryTest, TheNextStartSettlesTheLibraryThenReplaysTheCalibrationJournal) {
  switch_and_die_before_the_commit();
  leave_calibration_journal(1);
  // Shows that the crash came after Windows had switched. Otherwise Balanced would still be active
  // and the check for it after the start would prove nothing.
  ASSERT_EQ(active(), kHighPerformance);

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  // The desktop can be up before its recovery has ended, so the machine is examined once the
  // status reads 1; a recovery that failed reads 2.
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
  // The switch began from Balanced and the calibration copied it, so the active scheme alone
  // cannot tell which recovery ran. The missing files and the missing copy below cover both.
  EXPECT_EQ(active(), kBalanced);
  EXPECT_FALSE(exists(power_plan::kProfilesPendingFile));
  EXPECT_FALSE(exists(power_plan::kCalibrationJournalFile));
  EXPECT_FALSE(exists(power_plan::kRecommendationFile));
  EXPECT_FALSE(temporary_listed());
}

TEST_F(PowerPlanRecoveryTest, AJournalOfAnUnknownVersionIsKeptAndTheFailureRecorded) {
  leave_calibration_journal(3);
  // Taken before the start, to show afterwards that the refused journal was kept unchanged to the
  // byte.
  const std::string journal = testing::read_host_file(on_host(path(power_plan::kCalibrationJournalFile)));

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  // The failure does not stop the desktop: it starts, answers commands and reports status 2.
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 2"; }));
  EXPECT_TRUE(app.stderr_shows("电源计划校准恢复日志处理失败: 电源计划恢复日志版本不受支持: 3"));
  EXPECT_EQ(testing::read_host_file(on_host(path(power_plan::kCalibrationJournalFile))), journal);
  // Nothing is half done: with the journal refused, the recommendation and the temporary copy stay
  // too.
  EXPECT_TRUE(exists(power_plan::kRecommendationFile));
  EXPECT_TRUE(temporary_listed());
}

TEST_F(PowerPlanRecoveryTest, ASaveKilledAfterItsCopyWasMadeIsRolledBackAtTheNextStart) {
  on_library([](const power_plan::LibraryContext& c, SimHost&) {
    power_plan::Library library;
    ASSERT_TRUE(power_plan::register_scheme_profile(c, library, kBalanced, "original", {}));
    ASSERT_TRUE(power_plan::save_profile_library(c.folder, library, ""));
  });
  EXPECT_EXIT(
      {
        on_library([](const power_plan::LibraryContext& c, SimHost& host) {
          // With no index given the crash falls on the first call of this function, when the copy
          // is to get its name.
          host.faults().crash_at("PowerWriteFriendlyName");  // the copy exists and the journal says so
          (void)power_plan::save_library_profile(
              c, power_plan::unknown_cpu_topology,
              {kBalanced, "Quiet", std::nullopt, 0, false, {}, {}, kBalanced});
        });
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  const auto pending = on_library([](const power_plan::LibraryContext& c, SimHost&) {
    return *power_plan::read_profiles_pending(c.folder);
  });
  ASSERT_TRUE(pending && pending->created == true);
  // The copy's GUID was chosen in the child that died, so the pending record is where the test
  // learns it.
  const std::string copy = pending->destination;
  auto copy_listed = [&] {
    return on_library([&](const power_plan::LibraryContext& c, SimHost&) {
      return *power_plan::library_scheme_exists(c.power, copy);
    });
  };
  // Checked before the start, so that its absence afterwards shows a deletion and not a copy that
  // was never made.
  ASSERT_TRUE(copy_listed());

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
  EXPECT_FALSE(exists(power_plan::kProfilesPendingFile));
  EXPECT_FALSE(copy_listed());
  EXPECT_EQ(active(), kBalanced);
  const auto library = on_library([](const power_plan::LibraryContext& c, SimHost&) {
    return *power_plan::load_profile_library(c.folder);
  });
  // The rollback leaves the library as it was before the save: the one Balanced profile, and a
  // revision still at 0.
  EXPECT_EQ(library.profiles.size(), 1u);
  EXPECT_EQ(library.revision, 0u);
}

}  // namespace
}  // namespace kova
