// The three replays of an interrupted MSR 0x610 change on the simulated PawnIO: the
// power-limit probe journal, the Vav probe journals and the Vav game session journal.
// One decision table serves all three, with each replay's own words; every row says
// what becomes of the journal and of the register.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <thread>

#include "core/text.h"
#include "json/json.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"
#include "unit/tuning/pawnio_register_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/power_limit/journal.h"
#include "tuning/power_limit/register_journal_replay.h"

namespace kova::tuning {
namespace {

using testing::kDefaultPowerLimit;
constexpr std::uint64_t kLockBit = std::uint64_t{1} << 63;

struct Replay {
  const char* name;
  const char* file;
  std::function<Result<void>(platform::Platform&, HardwareWriteLock&)> run;
  std::string unsupported_schema;
  std::string current_value;
  std::string neither;
  std::string shape_refused;
  // A change its writer makes, and one outside its field.
  std::uint64_t changed;
  std::uint64_t outside_field;
  // Journals the replay looks at before this one (an absent one is only examined).
  int looked_at_first = 0;
};

const std::string kNeither = " 既非日志原值也非目标值，拒绝自动覆盖并保留日志";

std::vector<Replay> replays() {
  return {
      {"power-limit probe", kPowerLimitProbeJournalFile,
       [](platform::Platform& p, HardwareWriteLock& lock) {
         const HardwareWriteGuard held(lock.mutex);
         return power_limit::recover_power_limit_probe_journal(p, held);
       },
       "不支持的 Intel 恢复日志版本 ", "Intel Package Power Limit 当前值 0x",
       " 既非日志原值也非探针目标值，拒绝自动覆盖并保留日志",
       "Intel Package Power Limit "
       "恢复日志的原值与目标值超出单个功耗限值字段，拒绝自动覆盖并保留日志",
       // PL1 lowered to 0x320 units; then PL1 and PL2 both changed.
       (kDefaultPowerLimit & ~std::uint64_t{0x7FFF}) | 0x320, kDefaultPowerLimit ^ 0x100000001},
      {"Vav write probe", vav::kVavWriteProbeJournalFile,
       [](platform::Platform& p, HardwareWriteLock& lock) {
         const HardwareWriteGuard held(lock.mutex);
         return vav::replay_vav_journals(p, held);
       },
       "不支持的 Intel Vav 恢复日志版本 ", "Intel Vav 当前值 0x", kNeither,
       "Intel Vav 恢复日志的原值与目标值超出 Vav2 字段，拒绝自动覆盖并保留日志",
       kDefaultPowerLimit | (std::uint64_t{0x0A} << 49),
       kDefaultPowerLimit ^ (std::uint64_t{1} << 56)},
      {"Vav candidate", vav::kVavCandidateJournalFile,
       [](platform::Platform& p, HardwareWriteLock& lock) {
         const HardwareWriteGuard held(lock.mutex);
         return vav::replay_vav_journals(p, held);
       },
       "不支持的 Intel Vav 恢复日志版本 ", "Intel Vav 当前值 0x", kNeither,
       "Intel Vav 恢复日志的原值与目标值超出 Vav2 字段，拒绝自动覆盖并保留日志",
       kDefaultPowerLimit | (std::uint64_t{0x0A} << 49),
       kDefaultPowerLimit ^ (std::uint64_t{1} << 48), 1},
      {"Vav game session", vav::kVavGameSessionJournalFile,
       [](platform::Platform& p, HardwareWriteLock& lock) {
         return vav::recover_vav_game_session(p, lock);
       },
       "不支持的 Vav 游戏会话恢复日志版本 ", "Vav 游戏会话当前值 0x", kNeither,
       "Vav 游戏会话恢复日志的原值与目标值超出 Vav2 字段，拒绝自动覆盖并保留日志",
       kDefaultPowerLimit | (std::uint64_t{0x33} << 49), kDefaultPowerLimit ^ kLockBit},
  };
}

std::string journal_text(std::uint64_t original, std::uint64_t target, int schema = 1,
                         bool saved = true) {
  std::string text = "{\n  \"schema\": " + std::to_string(schema) +
                     ",\n  \"original_value\": " + std::to_string(original) +
                     ",\n  \"target_value\": " + std::to_string(target);
  if (saved) text += ",\n  \"saved_at_unix_ms\": 1767225600000";
  return text + "\n}";
}

class RegisterJournalReplayTest : public testing::PawnIoRegisterTest {
 protected:
  std::string path(const char* file) {
    return *hardware_tuning_file_path(platform().environment, file);
  }
  HardwareWriteLock lock_;
};

TEST_F(RegisterJournalReplayTest, EachReplayDecidesEveryRowAndSaysWhatBecameOfTheJournal) {
  const std::string open_failed = "无法打开 PawnIO 设备: 系统找不到指定的文件。 (0x80070002)";
  const std::string read_count = "PawnIO MSR 0x610 返回数量异常: 0";
  const std::string write_failed = std::string(power_limit::kRestoreWriteFailed);
  const std::string read_back = std::string(power_limit::kRestoreReadBackDiffers);
  for (const Replay& r : replays()) {
    const std::uint64_t o = kDefaultPowerLimit;
    const std::uint64_t t = r.changed;
    struct Case {
      std::string what;
      // Empty: no journal.
      std::string journal;
      std::uint64_t register_value;
      std::function<void()> arrange;
      // Empty: success.
      std::string failure;
      bool kept;
      std::uint64_t register_after;
      std::size_t sessions;
      // An empty file at the journal's path (`journal` is then left empty).
      bool empty_file = false;
    };
    const std::uint64_t third = o ^ 0x8000;  // the PL1 enable bit: another tool's change
    const std::uint64_t o63 = o | kLockBit;
    const std::uint64_t t63 = t | kLockBit;
    const std::vector<Case> cases = {
        {"no journal", "", o, nullptr, "", false, o, 0},
        // Written whole before the register changes: an empty journal had no write after
        // it, so it goes and the register is left as it is, whatever it holds.
        {"an empty journal", "", t, nullptr, "", false, t, 0, true},
        {"metadata refused", journal_text(o, t), t,
         [&] {
           faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied,
                              r.looked_at_first);
         },
         platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)), true, t, 0},
        {"metadata says not found", journal_text(o, t), t,
         [&] {
           faults().fail_next("GetFileAttributesExW", platform::win32::kPathNotFound,
                              r.looked_at_first);
         },
         "", true, t, 0},
        {"no saved_at_unix_ms", journal_text(o, t, 1, false), t, nullptr,
         "missing field `saved_at_unix_ms` at line 5 column 1", true, t, 0},
        {"schema 2", journal_text(o, t, 2), t, nullptr, r.unsupported_schema + "2", true, t, 0},
        {"register at the original", journal_text(o, t), o,
         [&] { faults().fail_next("PawnIoExecute", 31, 1); }, "", false, o, 1},
        {"register at the target", journal_text(o, t), t, nullptr, "", false, o, 1},
        {"a third value", journal_text(o, t), third, nullptr,
         r.current_value + text::hex64_digits(third) + r.neither, true, third, 1},
        {"original equals target", journal_text(t, t), t,
         [&] { faults().fail_next("PawnIoExecute", 31, 1); }, "", false, t, 1},
        {"bit 63 at the original", journal_text(o63, t63), o63, nullptr, "", false, o63, 1},
        {"bit 63 at the target", journal_text(o63, t63), t63, nullptr, r.shape_refused, true, t63,
         1},
        {"bit 62 at the target", journal_text(o | (kLockBit >> 1), t | (kLockBit >> 1)),
         t | (kLockBit >> 1), nullptr, "", false, o | (kLockBit >> 1), 1},
        {"outside the writer's field", journal_text(o, r.outside_field), r.outside_field, nullptr,
         r.shape_refused, true, r.outside_field, 1},
        {"an ignored write", journal_text(o, t), t,
         [&] { faults().fail_next("PawnIoWriteIgnored", 0); }, read_back + text::hex64_digits(t),
         true, t, 1},
        {"a refused write", journal_text(o, t), t,
         [&] { faults().fail_next("PawnIoExecute", 31, 1); },
         write_failed +
             "PawnIO 执行 ioctl_write_msr 失败: 连到系统上的设备没有发挥作用。 (0x8007001F)",
         true, t, 1},
        {"a read of no value", journal_text(o, t), t,
         [&] { faults().fail_next("PawnIoReturnedValues", 0); }, read_count, true, t, 1},
        {"a write of two values", journal_text(o, t), t,
         [&] { faults().fail_next("PawnIoReturnedValues", 2, 1); },
         write_failed + "PawnIO MSR 0x610 写入返回数量异常: 2", true, o, 1},
        {"no driver", journal_text(o, t), t, [&] { sim(R"({"state":"stopped"})"); }, open_failed,
         true, t, 0},
        {"the journal cannot be removed", journal_text(o, t), t,
         [&] { faults().fail_next("SetFileInformationByHandle", platform::win32::kSharingViolation); },
         platform::os_error_text(platform::sys_error(platform::win32::kSharingViolation)), true, o,
         1},
    };
    const std::string journal = path(r.file);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + ": " + c.what);
      faults().clear();
      sim(R"({"state":"running"})");
      set_register(c.register_value);
      for (const Replay& other : replays())
        std::filesystem::remove(host().host_file(path(other.file)));
      if (!c.journal.empty() || c.empty_file) testing::write_host_file(journal, c.journal);
      const std::size_t opened = device().handles_opened();
      if (c.arrange) c.arrange();
      const auto replayed = r.run(platform(), lock_);
      faults().clear();
      EXPECT_EQ(device().handles_opened() - opened, c.sessions);
      EXPECT_EQ(device().open_handle_count(), 0u);
      if (c.failure.empty()) {
        EXPECT_TRUE(replayed) << replayed.error().message;
      } else {
        ASSERT_FALSE(replayed);
        EXPECT_EQ(replayed.error().message, c.failure);
      }
      EXPECT_EQ(testing::host_file_exists(journal), c.kept);
      if (c.kept) {
        EXPECT_EQ(testing::read_host_file(journal), c.journal);
      }
      sim(R"({"state":"running"})");
      EXPECT_EQ(read_register(), c.register_after);
    }
  }
}

TEST_F(RegisterJournalReplayTest, AProtectedGameKeepsTheGameSessionJournalUnread) {
  const std::uint64_t target = kDefaultPowerLimit | (std::uint64_t{0x33} << 49);
  const std::string journal = path(vav::kVavGameSessionJournalFile);
  testing::write_host_file(journal, journal_text(kDefaultPowerLimit, target));
  set_register(target);
  const auto pid = machine().start_process(
      {.exe_name = "VALORANT.EXE", .image_path = "C:\\Riot Games\\VALORANT.EXE"});
  faults().alter_next_read([](std::string) -> std::string { return "never read"; });
  for (bool snapshot_fails : {false, true}) {
    if (snapshot_fails) {
      machine().exit_process(pid);
      faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
    }
    const auto recovered = vav::recover_vav_game_session(platform(), lock_);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message, vav::kProtectedSessionHoldsJournal);
    EXPECT_EQ(device().handles_opened(), 0u);
    EXPECT_TRUE(testing::host_file_exists(journal));
  }
  faults().clear();
  EXPECT_TRUE(vav::recover_vav_game_session(platform(), lock_));
  EXPECT_FALSE(testing::host_file_exists(journal));
  EXPECT_EQ(read_register(), kDefaultPowerLimit);
}

TEST_F(RegisterJournalReplayTest, ARefusedWriteProbeJournalLeavesTheCandidateJournalUnread) {
  const std::uint64_t target = kDefaultPowerLimit | (std::uint64_t{0x0A} << 49);
  const std::string probe = path(vav::kVavWriteProbeJournalFile);
  const std::string candidate = path(vav::kVavCandidateJournalFile);
  // The probe's journal names values the register holds neither of.
  testing::write_host_file(probe, journal_text(kDefaultPowerLimit ^ 1, target ^ 1));
  testing::write_host_file(candidate, journal_text(kDefaultPowerLimit, target));
  set_register(target);
  {
    const HardwareWriteGuard held(lock_.mutex);
    const auto replayed = vav::replay_vav_journals(platform(), held);
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().message,
              "Intel Vav 当前值 0x" + text::hex64_digits(target) + kNeither);
  }
  EXPECT_EQ(device().handles_opened(), 1u);
  EXPECT_TRUE(testing::host_file_exists(candidate));
  EXPECT_EQ(read_register(), target);
  // Once the probe's journal is settled, the next pass restores the candidate's.
  std::filesystem::remove(host().host_file(probe));
  {
    const HardwareWriteGuard held(lock_.mutex);
    EXPECT_TRUE(vav::replay_vav_journals(platform(), held));
  }
  EXPECT_FALSE(testing::host_file_exists(candidate));
  EXPECT_EQ(read_register(), kDefaultPowerLimit);
}

TEST_F(RegisterJournalReplayTest, AReplayHoldingTheLockBlocksASecondWriterUntilItReturns) {
  const std::string journal = path(kPowerLimitProbeJournalFile);
  const std::uint64_t target = (kDefaultPowerLimit & ~std::uint64_t{0x7FFF}) | 0x320;
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "an error path" : "a restore");
    testing::write_host_file(journal, journal_text(kDefaultPowerLimit, target));
    set_register(failing ? target ^ 0x8000 : target);
    std::latch reading(1);
    std::latch release(1);
    // The replay's read of its journal waits until the second writer has tried the lock.
    faults().alter_next_read([&](std::string text) {
      reading.count_down();
      release.wait();
      return text;
    });
    std::thread replay([&] {
      const HardwareWriteGuard held(lock_.mutex);
      (void)power_limit::recover_power_limit_probe_journal(platform(), held);
    });
    reading.wait();
    EXPECT_FALSE(lock_.mutex.try_lock());
    release.count_down();
    replay.join();
    ASSERT_TRUE(lock_.mutex.try_lock());
    lock_.mutex.unlock();
    EXPECT_EQ(testing::host_file_exists(journal), failing);
    std::filesystem::remove(host().host_file(journal));
  }
}

TEST_F(RegisterJournalReplayTest, TheJournalWriterReplacesAnOldJournalInOneRename) {
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  const std::string journal = path(vav::kVavWriteProbeJournalFile);
  const power_limit::IntelPowerLimitJournal first{1, 1, 2, 3};
  const power_limit::IntelPowerLimitJournal second{1, std::uint64_t{1} << 63, ~std::uint64_t{0}, 4};
  ASSERT_TRUE(power_limit::write_power_limit_journal(writer, journal, first));
  EXPECT_EQ(testing::read_host_file(journal),
            "{\n  \"schema\": 1,\n  \"original_value\": 1,\n  \"target_value\": 2,\n  "
            "\"saved_at_unix_ms\": 3\n}");
  // The old journal is never deleted first: a write that fails leaves it whole.
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
  ASSERT_TRUE(power_limit::write_power_limit_journal(writer, journal, second));
  EXPECT_EQ(power_limit::read_power_limit_journal(testing::read_host_file(journal)), second);
  faults().clear();
  faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
  ASSERT_FALSE(power_limit::write_power_limit_journal(writer, journal, first));
  EXPECT_EQ(power_limit::read_power_limit_journal(testing::read_host_file(journal)), second);
  for (const std::string bare : {"intel-vav-write-probe.json", ""}) {
    const auto refused = power_limit::write_power_limit_journal(writer, bare, first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, power_limit::kJournalFolderInvalid);
  }
}

}  // namespace
}  // namespace kova::tuning
