// The Vav restore owner on the simulated PawnIO and virtual time: what it refuses
// before any journal, how each hold ends, and that every path after the journal leads
// through the exact restore (or keeps the journal when the register drifted).
#include "tuning/intel_vav_transaction/vav_restore_owner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/text.h"
#include "json/json.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "storage/atomic_writer.h"
#include "support/platform_parts.h"
#include "support/sim_test.h"
#include "unit/tuning/pawnio_register_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/power_limit/journal.h"

namespace kova::tuning::vav {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kOriginal = 0x000187E800DD83E8;
constexpr std::uint64_t kTarget = kOriginal | (std::uint64_t{0x0A} << 49);

class VavRestoreOwnerTest : public testing::PawnIoRegisterTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    writer_.emplace(platform().files, platform().directories, platform().random);
    journal_ = *hardware_tuning_file_path(platform().environment, kVavCandidateJournalFile);
  }
  VavContext context() { return {platform(), *writer_}; }
  Result<VavRestoreOwner> spawn(std::uint64_t original, std::uint64_t target,
                                std::uint32_t hold_seconds) {
    return spawn_vav_restore_owner(context(), journal_, original, target, hold_seconds);
  }
  bool journal_exists() { return testing::host_file_exists(journal_); }

  std::optional<storage::AtomicWriter> writer_;
  std::string journal_;
};

TEST_F(VavRestoreOwnerTest, WhatIsRefusedBeforeTheJournalIsWritten) {
  struct Case {
    const char* what;
    std::uint64_t original;
    std::uint64_t target;
    std::string failure;
  };
  const std::string open_failed = "无法打开 PawnIO 设备: 系统找不到指定的文件。 (0x80070002)";
  const Case cases[] = {
      {"equal values", kOriginal, kOriginal, kVav2FieldOnly},
      {"bit 48 too", kOriginal, kTarget ^ (std::uint64_t{1} << 48), kVav2FieldOnly},
      {"bit 56 too", kOriginal, kTarget ^ (std::uint64_t{1} << 56), kVav2FieldOnly},
      {"bit 63 too", kOriginal, kTarget ^ (std::uint64_t{1} << 63), kVav2FieldOnly},
      {"a register changed before", kOriginal | (std::uint64_t{1} << 49), kTarget,
       kValueChangedBefore},
      {"no driver", kOriginal, kTarget, open_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failure == open_failed) sim(R"({"state":"stopped"})");
    const std::size_t opened = host().device_io().handles_opened();
    auto owner = spawn(c.original, c.target, 75);
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error().message, c.failure);
    EXPECT_EQ(host().device_io().handles_opened() - opened, c.failure == open_failed ? 0u : 1u);
    EXPECT_EQ(host().device_io().open_handle_count(), 0u);
    EXPECT_FALSE(journal_exists());
    sim(R"({"state":"running"})");
    EXPECT_EQ(read_register(), kOriginal);
  }
}

TEST_F(VavRestoreOwnerTest, AStopTenSecondsIntoASeventyFiveSecondHoldRestoresAtOnce) {
  const std::uint64_t spawned_at = unix_time_ms(platform().clock);
  const std::uint64_t spawned_ns = platform().clock.monotonic_ns();
  auto owner = spawn(kOriginal, kTarget, 75);
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(owner->restore_deadline_ns(), spawned_ns + 75'000'000'000ULL);
  EXPECT_EQ(owner->write_applied_at_unix_ms(), spawned_at);
  EXPECT_EQ(read_register(), kTarget);
  EXPECT_EQ(power_limit::read_power_limit_journal(testing::read_host_file(journal_)),
            (power_limit::IntelPowerLimitJournal{1, kOriginal, kTarget, spawned_at}));
  clock_.sleep_for(10s);
  auto outcome = join_vav_restore_owner(std::move(*owner));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->deadline_reached);
  EXPECT_EQ(outcome->write_hold_ms, 10'000u);
  EXPECT_EQ(outcome->restored_value, kOriginal);
  EXPECT_EQ(outcome->restore_started_at_unix_ms, spawned_at + 10'000);
  EXPECT_EQ(outcome->restored_at_unix_ms, spawned_at + 10'000);
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(journal_exists());
}

// The owner restores by itself at the deadline, before anyone joins it (a join would
// stop the hold and so hide an owner that waits for it).
TEST_F(VavRestoreOwnerTest, AHoldWithoutStopEndsAtItsDeadlineAndTheJoinFindsItDone) {
  const std::uint64_t spawned_at = unix_time_ms(platform().clock);
  auto owner = spawn(kOriginal, kTarget, 3);
  ASSERT_TRUE(owner) << owner.error().message;
  clock_.sleep_for(3s);
  // Bounded: the owner, woken by the clock reaching its deadline, restores at once.
  for (int i = 0; i < 2000 && (journal_exists() || read_register() != kOriginal); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(journal_exists());
  auto outcome = join_vav_restore_owner(std::move(*owner));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->deadline_reached);
  EXPECT_EQ(outcome->write_hold_ms, 3'000u);
  EXPECT_EQ(outcome->restore_started_at_unix_ms, spawned_at + 3'000);
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(journal_exists());
}

TEST_F(VavRestoreOwnerTest, ADroppedHandleEndsTheHoldAndWaitsForTheRestore) {
  {
    auto owner = spawn(kOriginal, kTarget, 75);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(read_register(), kTarget);
  }
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(journal_exists());
}

TEST_F(VavRestoreOwnerTest, FailuresAfterTheJournalStillRestoreOrKeepIt) {
  // A write the firmware ignores: nothing to put back, the journal goes.
  faults().fail_next("PawnIoWriteIgnored", 0);
  auto ignored = spawn(kOriginal, kTarget, 75);
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error().message, kWriteReadBackMismatch);
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(read_register(), kOriginal);

  // No time left once the write read back: restored without an acknowledgement.
  auto expired = spawn(kOriginal, kTarget, 0);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, kStoppedBeforeAcknowledging);
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(read_register(), kOriginal);

  // Another tool changes the register during the hold: nothing is overwritten.
  auto owner = spawn(kOriginal, kTarget, 75);
  ASSERT_TRUE(owner) << owner.error().message;
  const std::uint64_t drifted = kTarget ^ 0x8000;
  set_register(drifted);
  auto outcome = join_vav_restore_owner(std::move(*owner));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, std::string(kStopped) + kRecoverySeparator + kExternalDrift);
  EXPECT_TRUE(journal_exists());
  EXPECT_EQ(read_register(), drifted);
  // The next replay refuses it too.
  HardwareWriteLock lock;
  const HardwareWriteGuard held(lock.mutex);
  const auto replayed = replay_vav_journals(platform(), held);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().message, "Intel Vav 当前值 0x" + text::hex64_digits(drifted) +
                                          " 既非日志原值也非目标值，拒绝自动覆盖并保留日志");
  EXPECT_TRUE(journal_exists());
}

// The journal comes before the register: a journal that cannot be written leaves the
// register untouched.
TEST_F(VavRestoreOwnerTest, AJournalThatCannotBeWrittenLeavesTheRegisterUntouched) {
  faults().fail_next("FlushFileBuffers", platform::win32::kDiskFull);
  auto owner = spawn(kOriginal, kTarget, 75);
  ASSERT_FALSE(owner);
  EXPECT_NE(owner.error().message.find(platform::os_error_text(platform::sys_error(platform::win32::kDiskFull))),
            std::string::npos)
      << owner.error().message;
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(host().device_io().open_handle_count(), 0u);
}

// A restore write the firmware ignores: the original does not read back, so the
// journal stays for the next start and the register keeps what it holds.
TEST_F(VavRestoreOwnerTest, ARestoreThatDoesNotReadBackKeepsTheJournal) {
  auto owner = spawn(kOriginal, kTarget, 75);
  ASSERT_TRUE(owner) << owner.error().message;
  faults().fail_next("PawnIoWriteIgnored", 0);
  auto outcome = join_vav_restore_owner(std::move(*owner));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, std::string(kStopped) + kRecoverySeparator + kExactRestoreFailed);
  EXPECT_TRUE(journal_exists());
  EXPECT_EQ(read_register(), kTarget);
}

// A clock whose `fail_at`-th monotonic reading throws, as a fault inside the hold would.
class ThrowingClock final : public platform::Clock {
 public:
  ThrowingClock(platform::Clock& base, int fail_at) : base_(base), left_(fail_at) {}
  std::uint64_t precise_filetime() override { return base_.precise_filetime(); }
  std::uint64_t monotonic_ns() override {
    if (--left_ == 0) throw std::runtime_error("fault inside the hold");
    return base_.monotonic_ns();
  }
  void sleep_for(std::chrono::nanoseconds duration) override { base_.sleep_for(duration); }

 private:
  platform::Clock& base_;
  std::atomic<int> left_;
};

// A fault inside the hold still leads through the exact restore; an owner that cannot
// start writes nothing.
TEST_F(VavRestoreOwnerTest, APanicInTheHoldRestoresAndAnOwnerThatCannotStartWritesNothing) {
  // The owner reads the clock once for the write instant, once more after the write.
  ThrowingClock throwing(platform().clock, 2);
  platform::Platform panicking = testing::platform_with(platform(), {.clock = &throwing});
  auto owner = spawn_vav_restore_owner({panicking, *writer_}, journal_, kOriginal, kTarget, 75);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().message, kOperationPanicked);
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(journal_exists());

  testing::RefusingThreads refusing;
  platform::Platform threadless = testing::platform_with(platform(), {.threads = &refusing});
  auto unstarted = spawn_vav_restore_owner({threadless, *writer_}, journal_, kOriginal, kTarget, 75);
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error().message,
            kCannotStartOwner + platform::os_error_text(platform::sys_error(platform::win32::kNotEnoughMemory)));
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(host().device_io().open_handle_count(), 0u);
}

}  // namespace
}  // namespace kova::tuning::vav
