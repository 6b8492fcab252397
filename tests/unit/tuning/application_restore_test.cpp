// The restores of an applied PL1 or PL2 limit on the simulated PawnIO: one table for
// both limits, what each row leaves of the record and the register, two applied
// limits at once, and two restores that meet at the hardware write lock.
#include "tuning/power_limit/application_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "core/text.h"
#include "json/json.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "support/sim_test.h"
#include "unit/tuning/pawnio_register_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/power_limit/application_status.h"
#include "tuning/power_limit/paths.h"
#include "tuning/voltage_search_registry.h"

namespace kova::tuning::power_limit {
namespace {

constexpr std::uint64_t kOriginal = 0x000187E800DD83E8;
constexpr std::uint64_t kPl1Field = 0x7FFF;
constexpr std::uint64_t kPl2Field = kPl1Field << 32;
constexpr std::uint64_t kPl1Applied = (kOriginal & ~kPl1Field) | 0x320;
constexpr std::uint64_t kPl2Applied = (kOriginal & ~kPl2Field) | (std::uint64_t{0x640} << 32);

IntelPowerLimitApplicationStatus record(std::uint64_t original, std::uint64_t applied,
                                        bool active = true) {
  IntelPowerLimitApplicationStatus r;
  r.active = active;
  r.candidate_watts = 100;
  r.original_watts = 125;
  r.applied_watts = 100;
  r.original_raw = original;
  r.applied_raw = applied;
  r.state = active ? kApplicationActive : kApplicationPending;
  r.detail = "d";
  return r;
}

struct LimitCase {
  const char* name;
  const char* file;
  std::uint64_t applied;
  std::uint64_t outside_field;
  std::function<Result<std::string>(platform::Platform&, HardwareWriteLock&)> restore;
};

class ApplicationRestoreTest : public testing::PawnIoRegisterTest {
 protected:
  std::string path(const char* file) {
    return *hardware_tuning_file_path(platform().environment, file);
  }
  void plant(const char* file, const IntelPowerLimitApplicationStatus& r) {
    testing::write_host_file(path(file), json::to_pretty(r));
  }
  HardwareWriteLock lock_;
};

TEST_F(ApplicationRestoreTest, EachRowOfTheRestoreForBothLimits) {
  const LimitCase limits[] = {
      {"PL1", kPl1ApplicationFile, kPl1Applied, kPl1Applied ^ (std::uint64_t{1} << 32),
       restore_pl1_original},
      {"PL2", kPl2ApplicationFile, kPl2Applied, kPl2Applied ^ 1, restore_pl2_original},
  };
  for (const LimitCase& l : limits) {
    const std::string name = l.name;
    const std::uint64_t applied = l.applied;
    const std::uint64_t third = kOriginal ^ (std::uint64_t{1} << 62);
    const std::uint64_t enable = name == "PL1" ? std::uint64_t{1} << 15 : std::uint64_t{1} << 47;
    struct Case {
      std::string what;
      std::optional<IntelPowerLimitApplicationStatus> planted;
      std::uint64_t register_value;
      std::function<void()> arrange;
      // "ok:" and the success text, or the failure.
      std::string answer;
      bool kept;
      std::uint64_t register_after;
      std::size_t sessions;
    };
    const std::string shape = "Intel " + name + " 应用记录的原值与应用值超出 " + name +
                              " 限值字段，拒绝写入并保留应用记录";
    const std::string none = "当前没有可恢复的 Intel " + name + " 应用值";
    const std::vector<Case> cases = {
        {"no record", std::nullopt, applied, nullptr, none, false, applied, 0},
        {"inactive", record(kOriginal, applied, false), applied, nullptr, none, true, applied, 0},
        {"at the original", record(kOriginal, applied), kOriginal,
         [&] { faults().fail_next("PawnIoExecute", 31, 1); },
         "ok:Intel " + name + " 已经是原值，应用记录已清理", false, kOriginal, 1},
        {"at the applied value", record(kOriginal, applied), applied, nullptr,
         "ok:Intel " + name + " 已恢复原值 125.00 W", false, kOriginal, 1},
        {"neither", record(kOriginal, applied), third, nullptr,
         "当前 " + name + " 既不是应用值也不是原值，拒绝覆盖；请人工确认 BIOS/主板软件是否改写",
         true, third, 1},
        {"a refused write", record(kOriginal, applied), applied,
         [&] { faults().fail_next("PawnIoExecute", 31, 1); },
         "Intel " + name +
             " 恢复写入失败：PawnIO 执行 ioctl_write_msr 失败: 连到系统上的设备没有发挥作用。 "
             "(0x8007001F)",
         true, applied, 1},
        {"an ignored write", record(kOriginal, applied), applied,
         [&] { faults().fail_next("PawnIoWriteIgnored", 0); },
         "Intel " + name + " 恢复回读不一致：0x" + text::hex64_digits(applied), true, applied, 1},
        {"a probe journal of schema 2", record(kOriginal, applied), applied,
         [&] {
           testing::write_host_file(path(kPowerLimitProbeJournalFile),
                                    R"({"schema":2,"original_value":1,"target_value":2,)"
                                    R"("saved_at_unix_ms":3})");
         },
         "不支持的 Intel 恢复日志版本 2", true, applied, 0},
        {"a change outside the field", record(kOriginal, l.outside_field), l.outside_field, nullptr,
         shape, true, l.outside_field, 1},
        {"the lock bit in the original",
         record(kOriginal | (std::uint64_t{1} << 63), applied | (std::uint64_t{1} << 63)),
         applied | (std::uint64_t{1} << 63), nullptr, shape, true,
         applied | (std::uint64_t{1} << 63), 1},
        {"the limit disabled", record(kOriginal & ~enable, applied & ~enable), applied & ~enable,
         nullptr, shape, true, applied & ~enable, 1},
        {"a failed delete after the restore", record(kOriginal, applied), applied,
         [&] { faults().fail_next("SetFileInformationByHandle", platform::win32::kSharingViolation); },
         platform::os_error_text(platform::sys_error(platform::win32::kSharingViolation)), true,
         kOriginal, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ": " + c.what);
      faults().clear();
      std::filesystem::remove_all(host().host_file(path(l.file)));
      std::filesystem::remove(host().host_file(path(kPowerLimitProbeJournalFile)));
      if (c.planted) plant(l.file, *c.planted);
      set_register(c.register_value);
      if (c.arrange) c.arrange();
      const std::size_t opened = device().handles_opened();
      const auto restored = l.restore(platform(), lock_);
      faults().clear();
      EXPECT_EQ(restored ? "ok:" + *restored : restored.error().message, c.answer);
      EXPECT_EQ(device().handles_opened() - opened, c.sessions);
      EXPECT_EQ(device().open_handle_count(), 0u);
      EXPECT_EQ(testing::host_file_exists(path(l.file)), c.kept);
      EXPECT_EQ(read_register(), c.register_after);
    }
    // The restore after the failed delete finds the original in place.
    const auto again = l.restore(platform(), lock_);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, "Intel " + name + " 已经是原值，应用记录已清理");
    EXPECT_FALSE(testing::host_file_exists(path(l.file)));
  }
}

TEST_F(ApplicationRestoreTest, BothLimitsAppliedAreRestoredPl2First) {
  // PL2 was applied over PL1's applied limit.
  const std::uint64_t both = (kPl1Applied & ~kPl2Field) | (kPl2Applied & kPl2Field);
  plant(kPl1ApplicationFile, record(kOriginal, kPl1Applied));
  plant(kPl2ApplicationFile, record(kPl1Applied, both));
  set_register(both);
  auto pl1 = restore_pl1_original(platform(), lock_);
  ASSERT_FALSE(pl1);
  EXPECT_EQ(pl1.error().message,
            "当前 PL1 既不是应用值也不是原值，拒绝覆盖；请人工确认 BIOS/主板软件是否改写");
  auto pl2 = restore_pl2_original(platform(), lock_);
  ASSERT_TRUE(pl2) << pl2.error().message;
  EXPECT_EQ(read_register(), kPl1Applied);
  pl1 = restore_pl1_original(platform(), lock_);
  ASSERT_TRUE(pl1) << pl1.error().message;
  EXPECT_EQ(*pl1, "Intel PL1 已恢复原值 125.00 W");
  EXPECT_EQ(read_register(), kOriginal);
}

TEST_F(ApplicationRestoreTest, TwoRestoresAtOnceRunOneAfterTheOther) {
  plant(kPl1ApplicationFile, record(kOriginal, kPl1Applied));
  set_register(kPl1Applied);
  std::string answers[2];
  {
    // Both wait at the lock the test holds, then take it in turn.
    std::unique_lock held(lock_.mutex);
    std::thread first([&] {
      auto r = restore_pl1_original(platform(), lock_);
      answers[0] = r ? *r : r.error().message;
    });
    std::thread second([&] {
      auto r = restore_pl1_original(platform(), lock_);
      answers[1] = r ? *r : r.error().message;
    });
    held.unlock();
    first.join();
    second.join();
  }
  const std::set<std::string> seen(std::begin(answers), std::end(answers));
  EXPECT_TRUE(seen.contains("Intel PL1 已恢复原值 125.00 W")) << answers[0] << " / " << answers[1];
  EXPECT_EQ(seen.size(), 2u) << answers[0];
  EXPECT_EQ(device().most_open_handles(), 1u);
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(testing::host_file_exists(path(kPl1ApplicationFile)));
}

TEST_F(ApplicationRestoreTest, TheCancelAlwaysAnswersThatNoPreScreenRuns) {
  VoltageSearchRegistry registry;
  for (int call = 0; call < 3; ++call) EXPECT_EQ(voltage_cancel_status(registry), kNoVoltageSearch);
}

}  // namespace
}  // namespace kova::tuning::power_limit
