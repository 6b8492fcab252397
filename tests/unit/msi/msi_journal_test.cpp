/*
 * Exercises the journal of MSI changes: one JSON record per change, listed, judged after a reboot,
 * reverted on request and finished at the next start if a revert was cut short. The tests plant
 * records, call these operations and compare the answer, the file on disk and the registry value.
 * The boot marker decides the timing, since a record is judged only when its marker differs from
 * the present boot. A revert first marks its record unfinished, then writes the values, then saves
 * the record without the mark, and the crash tests stop it in between.
 */
#include "msi/msi_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "msi/msi_inventory.h"
#include "msi_test_fixture.h"

namespace kova::msi {
namespace {

using platform::RegistryRoot;
using Status = MsiTransactionStatus;
using testing::kGpu;
using testing::kNic;
using testing::kUsbAsmedia;
using testing::kUsbIntel;

// These must match the versions the simulated machine reports. The check after a reboot compares
// them, so a stale version here would turn a healthy record into a failed one.
constexpr const char* kGpuDriver = "32.0.15.6094";
constexpr const char* kNicDriver = "1.1.4.43";
constexpr const char* kUsbDriver = "10.0.22621.2506";

// An empty old value means the registry value did not exist before the change, so a revert deletes
// it; a number is written back. The target true stands for the value 1.
MsiTransactionEntry entry(const char* id, const char* driver, std::optional<std::uint32_t> old,
                          bool target) {
  return {id, "device", driver, old, target};
}

class MsiJournalTest : public testing::MsiTest {
 protected:
  // Stamps the current boot, so a planted record counts as made in this boot. Tests that need an
  // older one overwrite the marker with 1 or 12 before planting.
  MsiTransaction record(const std::string& id, Status status,
                        std::vector<MsiTransactionEntry> entries,
                        std::uint64_t created = 1'700'000'000'000) {
    return {1, id, created, boot_marker(), status, std::move(entries), "earlier"};
  }
  // Naming the file separately lets a test give a record an identifier that differs from its file
  // name.
  void plant(const MsiTransaction& t, std::string file = {}) {
    MsiTest::plant(file.empty() ? t.transaction_id + ".json" : file, json::to_pretty(t));
  }
  // Scans afresh for each listing, because the listing judges records against the present devices
  // and stores the pending targets in them. devices_ thus shows the state after the last listing
  // that got past the scan.
  Result<std::vector<MsiTransaction>> list() {
    auto devices = scan_msi_devices(platform());
    if (!devices) return fail(devices.error());
    devices_ = std::move(*devices);
    return list_msi_transactions(context(), devices_);
  }
  // Parses the file from disk, so checks see what was saved and not what the answer claimed. On a
  // parse error it records a failure and returns an empty record so the test can go on.
  MsiTransaction stored(const std::string& id) {
    auto t = parse_msi_transaction(platform().files, journal_file(id + ".json"));
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t.value_or(MsiTransaction{});
  }
  // An empty result means that no change awaits a reboot. An unknown device gives the same result,
  // so it is reported as a failure of the test.
  std::optional<bool> pending_target(const std::string& id) {
    for (const auto& d : devices_)
      if (d.instance_id == id) return d.pending_target;
    ADD_FAILURE() << "no device " << id;
    return std::nullopt;
  }
  std::vector<MsiDevice> devices_;
};

TEST_F(MsiJournalTest, NoFolderIsAnEmptyJournal) {
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->empty());
  for (const auto& d : devices_) EXPECT_FALSE(d.pending_target) << d.instance_id;
  EXPECT_FALSE(testing::host_file_exists(journal_folder()));
}

TEST_F(MsiJournalTest, PendingRecordIsVerifiedOnlyAfterARebootEvenWhenTheClockMoves) {
  set_msi_value(kNic, platform::reg_dword(1));
  plant(record("t1", Status::pending_reboot,
               {entry(kGpu, kGpuDriver, std::nullopt, true), entry(kNic, kNicDriver, 0u, true)}));
  // The text is kept to show that listings within the same boot leave the file as it is, whatever
  // the wall clock says.
  const std::string planted = testing::read_host_file(journal_file("t1.json"));

  auto same_boot = list();
  ASSERT_TRUE(same_boot) << same_boot.error().message;
  ASSERT_EQ(same_boot->size(), 1u);
  EXPECT_EQ((*same_boot)[0].status, Status::pending_reboot);
  EXPECT_EQ(pending_target(kGpu), true);
  EXPECT_EQ(pending_target(kNic), true);
  EXPECT_EQ(pending_target(kUsbIntel), std::nullopt);

  // A time sync within the boot is not a reboot.
  clock_.set_wall_filetime(clock_.precise_filetime() + 3ULL * 3600 * 10'000'000);
  ASSERT_TRUE(list());
  // File times count 100 ns units, so 6 hours are 216,000,000,000. Taken from the already advanced
  // clock, the step ends 3 hours before the original time.
  clock_.set_wall_filetime(clock_.precise_filetime() - 6ULL * 3600 * 10'000'000);
  ASSERT_TRUE(list());
  EXPECT_EQ(testing::read_host_file(journal_file("t1.json")), planted);

  reboot();
  EXPECT_TRUE(devices().device(kNic)->msi_in_force);
  auto after = list();
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ((*after)[0].status, Status::verified);
  EXPECT_EQ((*after)[0].message, "重启后设备健康且配置值保留；实际中断资源仍需系统级诊断确认");
  EXPECT_EQ(pending_target(kGpu), std::nullopt);
  const MsiTransaction saved = stored("t1");
  EXPECT_EQ(saved.status, Status::verified);
  EXPECT_NE(saved.boot_marker, boot_marker());  // the check does not move the record's boot
}

// The test reboots first and then runs after_reboot, so the hook describes what went wrong during
// or after that boot. It may be null when the reboot alone causes the fault. The name becomes part
// of the test's name, so it can hold only letters, digits and underscores.
struct UnhealthyCase {
  const char* name;
  const char* device;
  const char* driver;
  std::function<void(platform::sim::SimHost&)> after_reboot;
};

class MsiRebootCheckTest : public MsiJournalTest,
                           public ::testing::WithParamInterface<UnhealthyCase> {};

// The GPU entry is healthy, as in the verified record above, so a single bad entry is enough to
// fail the whole record. The verdict must be in the answer and in the file.
TEST_P(MsiRebootCheckTest, PendingRecordFailsWhenTheDeviceDidNotTakeTheSetting) {
  const UnhealthyCase& c = GetParam();
  set_msi_value(c.device, platform::reg_dword(1));
  plant(record("t", Status::pending_reboot,
               {entry(kGpu, kGpuDriver, std::nullopt, true),
                entry(c.device, c.driver, std::nullopt, true)}));
  reboot();
  if (c.after_reboot) c.after_reboot(host());
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, Status::failed);
  EXPECT_EQ((*listed)[0].message, "重启后设备身份、驱动或健康状态异常，请恢复原配置");
  EXPECT_EQ(stored("t").status, Status::failed);
}

// Sets the value the simulated machine puts in place at its next boot, as a driver that writes its
// own would. The override acts only with a reboot, and an unknown identifier changes nothing at
// all.
void set_boot_override(platform::sim::SimMachine& machine, const char* id, std::uint32_t value) {
  machine.mutate([&](platform::sim::MachineState& s) {
    for (auto& d : s.devices)
      if (d.instance_id == id) d.boot_msi_supported = value;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MsiRebootCheckTest,
    ::testing::Values(
        // The controller cannot deliver MSI: it fails to start with the setting.
        UnhealthyCase{"DeviceCannotStartWithMsi", kUsbAsmedia, kUsbDriver, nullptr},
        UnhealthyCase{"DriverWritesItsOwnValueAtStart", kNic, kNicDriver,
                      [](platform::sim::SimHost& h) {
                        // The test has already rebooted when the hook runs, so the override needs
                        // a second reboot to act. The value then is 0 where the record expects 1.
                        set_boot_override(h.machine(), kNic, 0);
                        h.machine().reboot();
                      }},
        UnhealthyCase{"DriverUpdated", kNic, kNicDriver,
                      [](platform::sim::SimHost& t) {
                        t.registry().outside_set_value(
                            RegistryRoot::LocalMachine,
                            "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-"
                            "08002be10318}\\0001",
                            "DriverVersion", platform::reg_sz("1.1.4.44"));
                      }},
        UnhealthyCase{"DeviceStopped", kNic, kNicDriver,
                      [](platform::sim::SimHost& t) {
                        t.devices().set_problem(kNic, platform::cm::kProblemDisabled);
                      }},
        UnhealthyCase{"DeviceGone", kNic, kNicDriver,
                      [](platform::sim::SimHost& t) { t.devices().set_present(kNic, false); }},
        UnhealthyCase{"ValueIsNotExactlyOne", kNic, kNicDriver,
                      [](platform::sim::SimHost& t) {
                        // The inventory shows 5 as enabled, but the record's target is exactly 1,
                        // so another nonzero number means that something else has written the
                        // value.
                        t.registry().outside_set_value(RegistryRoot::LocalMachine,
                                                       msi_settings_path(kNic), "MSISupported",
                                                       platform::reg_dword(5));
                      }},
        // A mistyped value makes only this entry unhealthy; the listing goes on.
        UnhealthyCase{"ValueMistyped", kNic, kNicDriver,
                      [](platform::sim::SimHost& t) {
                        t.registry().outside_set_value(RegistryRoot::LocalMachine,
                                                       msi_settings_path(kNic), "MSISupported",
                                                       platform::reg_sz("1"));
                      }}),
    [](const ::testing::TestParamInfo<UnhealthyCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(MsiJournalTest, RevertRestoresWithReadBackAndTheNextBootConfirmsIt) {
  set_msi_value(kNic, platform::reg_dword(1));
  MsiTransaction t =
      record("rev-1", Status::verified,
             {entry(kGpu, kGpuDriver, std::nullopt, true), entry(kNic, kNicDriver, 0u, true)});
  // 12 stands for an earlier boot. The revert replaces it with the current marker, so that the
  // restored values again wait for a reboot before they are judged.
  t.boot_marker = 12;
  plant(t);

  auto reverted = revert_msi_transaction(context(), "rev-1");
  ASSERT_TRUE(reverted) << reverted.error().message;
  EXPECT_EQ(reverted->status, Status::revert_pending);
  EXPECT_EQ(reverted->boot_marker, boot_marker());
  EXPECT_EQ(reverted->message, "原始配置已恢复并回读，等待重启确认设备状态");
  // The GPU had no value before the change, so its value is deleted; the network card had 0, so 0
  // is written.
  EXPECT_FALSE(msi_value(kGpu));
  EXPECT_EQ(msi_value(kNic), platform::reg_dword(0));
  const MsiTransaction saved = stored("rev-1");
  EXPECT_EQ(json::to_compact(saved), json::to_compact(*reverted));

  ASSERT_TRUE(list());
  EXPECT_EQ(stored("rev-1").status, Status::revert_pending);
  reboot();
  EXPECT_FALSE(devices().device(kNic)->msi_in_force);
  auto listed = list();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].status, Status::restored);
  EXPECT_EQ((*listed)[0].message, "重启后设备健康，原始配置已恢复");
}

TEST_F(MsiJournalTest, RevertWhoseValueCameBackIsFailedAfterTheReboot) {
  // A failed record can be reverted as well. No value existed before, so the revert deletes it,
  // and the boot override then brings back 1, which contradicts the restored state.
  plant(record("rev-2", Status::failed, {entry(kNic, kNicDriver, std::nullopt, true)}));
  ASSERT_TRUE(revert_msi_transaction(context(), "rev-2"));
  set_boot_override(machine(), kNic, 1);
  reboot();
  auto listed = list();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].status, Status::failed);
  EXPECT_EQ((*listed)[0].message, "恢复后设备状态异常，快照已保留");
}

TEST_F(MsiJournalTest, RevertWalksEveryEntryAndLeavesTheRecordAsItWasWhenOneFails) {
  set_msi_value(kGpu, platform::reg_dword(1));
  set_msi_value(kNic, platform::reg_dword(1));
  set_msi_value(kUsbIntel, platform::reg_dword(1));
  plant(record("three", Status::verified,
               {entry(kGpu, kGpuDriver, 0u, true), entry(kNic, kNicDriver, std::nullopt, true),
                entry(kUsbIntel, kUsbDriver, 0u, true)}));
  const std::string planted = testing::read_host_file(journal_file("three.json"));
  // Only the middle entry is refused. Entries are restored from last to first, so the USB
  // controller comes before the refusal and the GPU after it, and both must end at 0.
  registry().deny_access(RegistryRoot::LocalMachine, msi_settings_path(kNic),
                         platform::reg::kSetValue);

  auto reverted = revert_msi_transaction(context(), "three");
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message,
            std::string("打开 ") + kNic + " 的 MSI 恢复路径失败: 拒绝访问。 (os error 5)");
  EXPECT_EQ(msi_value(kUsbIntel), platform::reg_dword(0));
  EXPECT_EQ(msi_value(kGpu), platform::reg_dword(0));
  EXPECT_EQ(msi_value(kNic), platform::reg_dword(1));
  // The record is as it was, so the revert can be asked again; the start leaves it to
  // the user rather than retrying a write the key refuses at every start.
  EXPECT_EQ(testing::read_host_file(journal_file("three.json")), planted);
  auto at_start = finish_unfinished_msi_reverts(context());
  ASSERT_TRUE(at_start) << at_start.error().message;
  EXPECT_TRUE(at_start->empty());
  EXPECT_EQ(testing::read_host_file(journal_file("three.json")), planted);

  // Asked again once the key lets it through, the revert completes.
  registry().deny_access(RegistryRoot::LocalMachine, msi_settings_path(kNic), 0);
  // Two entries already hold their old values, so a revert has to bear being repeated.
  ASSERT_TRUE(revert_msi_transaction(context(), "three"));
  EXPECT_FALSE(msi_value(kNic));
  EXPECT_FALSE(stored("three").revert_unfinished);
}

// A revert stopped at any step, or one whose record cannot be saved: no listing says
// "verified" over values that are no longer the targets, and the start-up step
// finishes what was begun.
TEST_F(MsiJournalTest, AnInterruptedRevertIsNeverVerifiedAndTheStartUpFinishesIt) {
  struct Case {
    const char* name;
    const char* operation;
    int skip;
    bool begun;  // the record reached the disk saying the revert is under way
  };
  // The entries are restored backwards: the USB controller had no value, so RegDeleteValueW comes
  // first, then the network card and the GPU through RegSetValueExW, with skips 0 and 1. The file
  // calls work the same way: the first WriteFile saves the mark, the second the final record, and
  // its rename is the second MoveFileExW.
  const Case cases[] = {
      {"before the record", "WriteFile", 0, false},   {"first value", "RegDeleteValueW", 0, true},
      {"second value", "RegSetValueExW", 0, true},    {"third value", "RegSetValueExW", 1, true},
      {"final record", "WriteFile", 1, true},         {"final rename", "MoveFileExW", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round sets the values the record is meant to undo, because the round before may have
    // restored them.
    set_msi_value(kGpu, platform::reg_dword(1));
    set_msi_value(kNic, platform::reg_dword(0));
    set_msi_value(kUsbIntel, platform::reg_dword(1));
    MsiTransaction t = record("rev", Status::verified,
                              {entry(kGpu, kGpuDriver, 0u, true), entry(kNic, kNicDriver, 1u, false),
                               entry(kUsbIntel, kUsbDriver, std::nullopt, true)});
    t.boot_marker = 12;
    plant(t);
    // The block runs in a child process, so the fault stays armed there alone and the crash ends
    // the child, not the test. If the crash point were never reached, the block would end normally
    // and the check would fail.
    EXPECT_EXIT(
        {
          faults().crash_at(c.operation, c.skip);
          (void)revert_msi_transaction(context(), "rev");
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    restart_process();
    auto listed = list();
    ASSERT_TRUE(listed) << listed.error().message;
    const MsiTransaction& shown = (*listed)[0];
    // Without the mark on disk no value may have changed. The USB controller would have been first
    // to change, so its 1 proves it.
    if (!c.begun) {
      EXPECT_EQ(shown.status, Status::verified);
      EXPECT_EQ(msi_value(kUsbIntel), platform::reg_dword(1));
      continue;
    }
    EXPECT_EQ(shown.status, Status::revert_pending);
    EXPECT_TRUE(shown.revert_unfinished);
    // The start has to cope with entries the crash had already restored, and the result has to be
    // the same for each stopping point.
    auto finished = finish_unfinished_msi_reverts(context());
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_TRUE(finished->empty());
    EXPECT_EQ(msi_value(kGpu), platform::reg_dword(0));
    EXPECT_EQ(msi_value(kNic), platform::reg_dword(1));
    EXPECT_FALSE(msi_value(kUsbIntel));
    const MsiTransaction done = stored("rev");
    EXPECT_EQ(done.status, Status::revert_pending);
    EXPECT_FALSE(done.revert_unfinished);
    EXPECT_EQ(done.message, "原始配置已恢复并回读，等待重启确认设备状态");
  }

  // The mark cannot be saved: a full disk before it is in place, or a read-back that
  // fails once it has replaced the record (the writer's, then the journal's own).
  // Nothing changes, the record is put back byte for byte, and no start finishes a
  // revert that was never begun.
  struct MarkFault {
    const char* operation;
    std::uint32_t code;
    int skip;
  };
  // The first ReadFile loads the record to be reverted, so a skip of 1 hits the writer's read-back
  // and a skip of 2 the journal's.
  const MarkFault mark_faults[] = {{"WriteFile", platform::win32::kDiskFull, 0},
                                   {"ReadFile", platform::win32::kAccessDenied, 1},
                                   {"ReadFile", platform::win32::kSharingViolation, 2}};
  for (const MarkFault& f : mark_faults) {
    SCOPED_TRACE(std::string(f.operation) + " failing after " + std::to_string(f.skip));
    set_msi_value(kGpu, platform::reg_dword(1));
    plant(record("full", Status::verified, {entry(kGpu, kGpuDriver, 0u, true)}));
    const std::string planted = testing::read_host_file(journal_file("full.json"));
    faults().fail_next(f.operation, f.code, f.skip);
    auto refused = revert_msi_transaction(context(), "full");
    faults().clear();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(platform::win32_message(f.code)), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(msi_value(kGpu), platform::reg_dword(1));
    EXPECT_EQ(testing::read_host_file(journal_file("full.json")), planted);
    auto at_start = finish_unfinished_msi_reverts(context());
    ASSERT_TRUE(at_start) << at_start.error().message;
    EXPECT_TRUE(at_start->empty());
    EXPECT_EQ(msi_value(kGpu), platform::reg_dword(1)) << "no device written unasked";
  }

  // After the values the record stays marked, and a start that cannot save the
  // finished record fails its step.
  faults().fail_next("WriteFile", platform::win32::kDiskFull, 1);
  ASSERT_FALSE(revert_msi_transaction(context(), "full"));
  EXPECT_EQ(msi_value(kGpu), platform::reg_dword(0));
  EXPECT_TRUE(stored("full").revert_unfinished);
  // No skip here: the mark is already on disk, so the first write of the start is the final
  // record.
  faults().fail_next("WriteFile", platform::win32::kDiskFull);
  auto reported = finish_unfinished_msi_reverts(context());
  ASSERT_FALSE(reported);
  EXPECT_TRUE(reported.error().message.starts_with("full: 磁盘空间不足")) << reported.error().message;
  ASSERT_TRUE(finish_unfinished_msi_reverts(context()));
  EXPECT_FALSE(stored("full").revert_unfinished);
}

// A revert a crash cut short, whose key then refuses the write: the start tries it
// once, puts the record back to its before-revert form saying why, and the next start
// leaves it alone. The record keeps its boot, so one changed in an earlier boot gets
// its verdict from the listing.
TEST_F(MsiJournalTest, ACutShortRevertThatFailsAtStartIsHandedBackOnce) {
  // The old value is 0, so the refused step is the writing one and the text names the write path.
  // A deletion would name the restore path, as in the test of three entries.
  const std::string refused = std::string("打开 ") + kNic + " 的 MSI 写入路径失败: 拒绝访问。 (os error 5)";
  const std::string report = kRevertNotFinishedAtStartPrefix + refused;
  struct Case {
    const char* name;
    Status before;
    Status listed;
    std::string message;
  };
  // Handing back restores the earlier status. A verified record stays verified and shows the
  // report, while pending_reboot with the marker 12 is due for its check, fails it, and has the
  // report replaced by the verdict.
  const Case cases[] = {
      {"verified", Status::verified, Status::verified, report},
      {"pending_reboot", Status::pending_reboot, Status::failed, "重启后设备身份、驱动或健康状态异常，请恢复原配置"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart_process();
    registry().deny_access(RegistryRoot::LocalMachine, msi_settings_path(kNic), 0);
    set_msi_value(kGpu, platform::reg_dword(1));
    set_msi_value(kNic, platform::reg_dword(1));
    MsiTransaction t = record("cut", c.before, {entry(kGpu, kGpuDriver, 0u, true), entry(kNic, kNicDriver, 0u, true)});
    t.boot_marker = 12;
    plant(t);
    EXPECT_EXIT(
        {
          faults().crash_at("RegSetValueExW", 0);
          (void)revert_msi_transaction(context(), "cut");
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    restart_process();
    ASSERT_TRUE(stored("cut").revert_unfinished);
    registry().deny_access(RegistryRoot::LocalMachine, msi_settings_path(kNic), platform::reg::kSetValue);

    auto first = finish_unfinished_msi_reverts(context());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, std::vector<std::string>{"cut: " + refused});
    EXPECT_EQ(msi_value(kNic), platform::reg_dword(1));
    // Apart from the message the record must equal the planted one: same status, marker 12, same
    // entries and no mark. Without the mark the next start has nothing to pick up.
    MsiTransaction handed_back = t;
    handed_back.message = report;
    EXPECT_EQ(json::to_compact(stored("cut")), json::to_compact(handed_back));
    auto listed = list();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ((*listed)[0].status, c.listed);
    EXPECT_EQ((*listed)[0].message, c.message);

    restart_process();
    // Even with the key open again the next start writes nothing: the revert is the
    // user's to ask for now.
    registry().deny_access(RegistryRoot::LocalMachine, msi_settings_path(kNic), 0);
    const std::string kept = testing::read_host_file(journal_file("cut.json"));
    auto second = finish_unfinished_msi_reverts(context());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->empty()) << "tried once only";
    EXPECT_EQ(msi_value(kNic), platform::reg_dword(1));
    EXPECT_EQ(testing::read_host_file(journal_file("cut.json")), kept);
  }
}

// Records reach the disk whole before any value is written: the start-up removes an
// empty one, which had no write after it, and leaves a damaged one for the listing.
TEST_F(MsiJournalTest, TheStartUpRemovesAnEmptyRecordAndKeepsADamagedOne) {
  set_msi_value(kGpu, platform::reg_dword(1));
  MsiTest::plant("empty.json", "");
  MsiTest::plant("broken.json", "{");
  // Counts registry keys, so a key created on the way would show even where no value is checked.
  const auto keys_before = machine().state().registry.size();
  ASSERT_TRUE(finish_unfinished_msi_reverts(context()));
  EXPECT_FALSE(testing::host_file_exists(journal_file("empty.json")));
  EXPECT_EQ(testing::read_host_file(journal_file("broken.json")), "{");
  EXPECT_EQ(msi_value(kGpu), platform::reg_dword(1));
  EXPECT_EQ(machine().state().registry.size(), keys_before);
}

TEST_F(MsiJournalTest, TamperedEntriesOutsidePciAreRefusedAndTouchNothing) {
  set_msi_value(kGpu, platform::reg_dword(1));
  // The forms are another bus, a path that climbs out of the device tree, an ID without an
  // instance part, one with an empty middle part and one that ends in an empty part.
  const char* foreign[] = {"ROOT\\SYSTEM\\0000", "PCI\\VEN_1\\0\\..\\..\\..\\Control\\Lsa",
                           "PCI\\VEN_1", "PCI\\\\0", "PCI\\VEN_1\\"};
  MsiTransaction t =
      record("tampered", Status::verified, {entry(kGpu, kGpuDriver, std::nullopt, true)});
  for (const char* id : foreign) t.entries.push_back(entry(id, "x", 1u, true));
  plant(t);
  const std::string planted = testing::read_host_file(journal_file("tampered.json"));
  const auto keys_before = machine().state().registry.size();

  auto reverted = revert_msi_transaction(context(), "tampered");
  ASSERT_FALSE(reverted);
  std::string expected;
  // Refusals are collected in the order of restoring, last entry first, so the loop counts down
  // from 4 to 0 and joins them with the same separator.
  for (int i = 4; i >= 0; --i)
    expected += (expected.empty() ? "" : "；") + std::string(foreign[i]) +
                " 不是 PCI 设备实例 ID，已拒绝恢复";
  EXPECT_EQ(reverted.error().message, expected);
  EXPECT_EQ(machine().state().registry.size(), keys_before);
  EXPECT_FALSE(msi_value(kGpu));  // the genuine entry is still restored
  EXPECT_EQ(testing::read_host_file(journal_file("tampered.json")), planted) << "the answer says it, not the record";
}

TEST_F(MsiJournalTest, RevertRefusesBadIdentifiersAndUnreadableRecords) {
  // Identifiers become file names, so dots, slashes, spaces and non-ASCII letters are refused by
  // form. missing-1 further down has a valid form and fails only because its file is absent.
  for (const char* id : {"", "a.b", "a/b", "a\\b", "..", "a b", "事务"}) {
    auto reverted = revert_msi_transaction(context(), id);
    ASSERT_FALSE(reverted) << id;
    EXPECT_EQ(reverted.error().message, "MSI 事务 ID 无效") << id;
  }
  EXPECT_EQ(revert_msi_transaction(context(), "missing-1").error().message,
            "系统找不到指定的文件。 (os error 2)");

  MsiTransaction v2 = record("v2", Status::verified, {});
  v2.schema_version = 2;
  plant(v2);
  EXPECT_EQ(revert_msi_transaction(context(), "v2").error().message, "不支持的 MSI 事务快照版本");
  // A record whose own identifier names no journal file: its restore could not be
  // recorded, so no device is written.
  MsiTransaction escaping = record("x", Status::verified, {entry(kGpu, kGpuDriver, 7u, false)});
  escaping.transaction_id = "../escape";
  plant(escaping, "escaping.json");
  const auto gpu_before = msi_value(kGpu);
  EXPECT_EQ(revert_msi_transaction(context(), "escaping").error().message, "MSI 事务 ID 无效");
  EXPECT_EQ(msi_value(kGpu), gpu_before);
  // The text stops before its closing brace, and column 48 is its last character.
  MsiTest::plant("broken.json", R"({"schema_version": 1, "transaction_id": "broken")");
  EXPECT_EQ(revert_msi_transaction(context(), "broken").error().message,
            "EOF while parsing an object at line 1 column 48");
}

TEST_F(MsiJournalTest, ListingReadsOnlyRecordsAndOrdersNewestFirst) {
  plant(record("old", Status::verified, {}, 100));
  plant(record("new", Status::prepared, {}, 300));
  plant(record("mid", Status::restored, {}, 200));
  // This file and the next two do not end in exactly .json and must be ignored. With their default
  // creation time of 1,700,000,000,000 they would sort ahead of new, which has 300, so one that
  // slipped in would break the order check.
  plant(record("upper", Status::verified, {}), "upper.JSON");
  plant(record("noext", Status::verified, {}), "noext");
  plant(record("tmp", Status::verified, {}), ".tmp.json.0b6e.tmp");
  MsiTest::plant("broken.json", "{");
  MsiTest::plant("bad-status.json",
                 R"({"schema_version":1,"transaction_id":"bad-status","created_at_unix_ms":1,)"
                 R"("boot_marker":1,"status":"done","entries":[],"message":""})");
  MsiTransaction v2 = record("v2", Status::verified, {});
  v2.schema_version = 2;
  plant(v2);
  // A record naming a path of its own could never be saved or reverted.
  MsiTransaction escaping = record("x", Status::pending_reboot, {});
  escaping.transaction_id = "../../escape";
  // The old marker would make the record due for a check and a save, which its identifier must
  // prevent.
  escaping.boot_marker = 1;
  plant(escaping, "escaping.json");
  const std::string escaping_text = testing::read_host_file(journal_file("escaping.json"));

  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) ids.push_back((*listed)[i].transaction_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "old"}));
  // The unreadable ones follow (no creation time can be trusted), failed with their
  // reason and named by their file; none is dropped and none is written back.
  std::map<std::string, std::string> unreadable;
  for (std::size_t i = 3; i < listed->size(); ++i) {
    const auto& t = (*listed)[i];
    EXPECT_EQ(t.status, Status::failed) << t.transaction_id;
    EXPECT_TRUE(t.entries.empty()) << t.transaction_id;
    // A map, because no order among the unreadable ones is checked here; comparing it whole also
    // catches one too many or too few.
    unreadable[t.transaction_id] = t.message;
  }
  EXPECT_EQ(unreadable, (std::map<std::string, std::string>{
                            {"bad-status", "MSI 事务快照无法读取: unknown variant `done`, expected one of "
                                           "`prepared`, `pending_reboot`, `verified`, `revert_pending`, "
                                           "`restored`, `failed` at line 1 column 104"},
                            {"broken", "MSI 事务快照无法读取: EOF while parsing an object at line 1 column 1"},
                            {"escaping", "MSI 事务快照无法读取: MSI 事务 ID 无效"},
                            {"v2", "MSI 事务快照无法读取: 不支持的 MSI 事务快照版本"},
                        }));
  EXPECT_EQ(testing::read_host_file(journal_file("escaping.json")), escaping_text);
  EXPECT_EQ(testing::read_host_file(journal_file("broken.json")), "{");
}

TEST_F(MsiJournalTest, CheckedRecordIsSavedUnderItsOwnIdentifierAndAFailedSaveFailsTheListing) {
  MsiTransaction renamed = record("own-id", Status::pending_reboot, {});
  renamed.boot_marker = 1;
  // The verdict is saved to own-id.json, after the identifier inside the record and not the name
  // of the file it came from.
  plant(renamed, "file-name.json");
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ((*listed)[0].status, Status::verified);  // no entries: healthy
  EXPECT_EQ(stored("own-id").status, Status::verified);

  plant(record("again", Status::revert_pending, {}, 1));
  MsiTransaction again = stored("again");
  // The planted record carries the current boot and would not be checked; the older marker makes
  // it due, so the listing has to save and meets the failing rename.
  again.boot_marker = 1;
  plant(again);
  faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
  auto failed = list();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("原子替换数据文件失败: "))
      << failed.error().message;
}

// The journal folder is empty only when it is not there: a listing refused or held by
// another program fails the listing and the start step with its text, and a failed
// query of the folder's attributes hides no record. Nothing on disk changes.
TEST_F(MsiJournalTest, OnlyAMissingFolderIsAnEmptyJournal) {
  using platform::win32::kAccessDenied;
  using platform::win32::kSharingViolation;
  struct Case {
    const char* name;
    const char* operation;  // empty: no journal folder at all
    std::uint32_t code;
    bool fails;
    // The start-up passes the record over and reports it not finished; the listing
    // shows it as unreadable.
    bool unreadable = false;
  };
  const Case cases[] = {
      {"absent", "", 0, false},
      {"listing denied", "FindFirstFileW", kAccessDenied, true},
      {"listing held", "FindFirstFileW", kSharingViolation, true},
      {"attributes denied", "GetFileAttributesExW", kAccessDenied, false},
      {"attributes held", "GetFileAttributesExW", kSharingViolation, false},
      {"record denied", "ReadFile", kAccessDenied, false, true},
      {"record held", "ReadFile", kSharingViolation, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(journal_folder());
    // An empty operation text stands for the row without a folder, where there is no record to
    // plant and no fault to arm.
    const bool planted = *c.operation != 0;
    if (planted) {
      set_msi_value(kGpu, platform::reg_dword(1));
      MsiTransaction t = record("t", Status::verified, {entry(kGpu, kGpuDriver, 0u, true)});
      // The mark gives the start something to do: the GPU back at 0 proves that it saw the record,
      // the GPU still at 1 that it did not touch it.
      t.revert_unfinished = true;
      plant(t);
    }
    const std::string before = planted ? testing::read_host_file(journal_file("t.json")) : "";
    const std::string failure = platform::os_error_text(platform::sys_error(c.code));

    if (planted) faults().fail_next(c.operation, c.code);
    auto listed = list();
    if (c.fails) {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error().message, failure);
    } else {
      ASSERT_TRUE(listed) << listed.error().message;
      EXPECT_EQ(listed->size(), planted ? 1u : 0u);
      if (c.unreadable) {
        EXPECT_EQ((*listed)[0].status, Status::failed);
        EXPECT_EQ((*listed)[0].message, "MSI 事务快照无法读取: " + failure);
      }
    }
    if (!c.fails) faults().clear();

    if (planted) faults().fail_next(c.operation, c.code);
    auto finished = finish_unfinished_msi_reverts(context());
    if (c.fails) {
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error().message, failure);
      EXPECT_EQ(testing::read_host_file(journal_file("t.json")), before);
      EXPECT_EQ(msi_value(kGpu), platform::reg_dword(1));
    } else {
      ASSERT_TRUE(finished) << finished.error().message;
      if (c.unreadable) {
        EXPECT_EQ(*finished, std::vector<std::string>{"t: MSI 事务快照无法读取: " + failure});
        EXPECT_EQ(testing::read_host_file(journal_file("t.json")), before);
        EXPECT_EQ(msi_value(kGpu), platform::reg_dword(1));
        // The mark survived the failed read, so a later start without the fault finishes the
        // revert.
        faults().clear();
        finished = finish_unfinished_msi_reverts(context());
        ASSERT_TRUE(finished) << finished.error().message;
        EXPECT_TRUE(finished->empty());
      }
      if (planted) {
        EXPECT_EQ(msi_value(kGpu), platform::reg_dword(0)) << "the marked record is finished";
      }
    }
    faults().clear();
  }
}

}  // namespace
}  // namespace kova::msi
