#include <gtest/gtest.h>

#include <vector>

#include "tweak_test_fixture.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"

namespace kova::testing {
namespace {

using platform::RegistryRoot;
using platform::reg_dword;
using platform::reg_sz;
constexpr const char* kMouse = "Control Panel\\Mouse";

class MouseTransactionTest : public TweakTest {
 protected:
  std::optional<platform::RegistryData> mouse(const char* name) {
    return registry().value(RegistryRoot::CurrentUser, kMouse, name);
  }
};

TEST_F(MouseTransactionTest, ApplyThenRevertGivesBackTheStockTextValuesByteForByte) {
  auto reply = tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("0"));
  EXPECT_EQ(json::write_compact(*reply->find("anti_cheat_env")),
            R"({"easyanticheat":false,"valorant":false,"vanguard":false})");

  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *reply->find("snapshot_id")->as_string()));
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("1"));
  EXPECT_EQ(mouse("MouseThreshold1"), reg_sz("6"));
  EXPECT_EQ(mouse("MouseThreshold2"), reg_sz("10"));
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

TEST_F(MouseTransactionTest, ASnapshotLeftByAKilledProcessIsRevertedByTheNextOne) {
  // The process dies after writing the snapshot and the new values, before verifying.
  auto sid = tweaks::create_tweak_snapshot(
      context(), "pointer_accel_off",
      json::Value::map({{"MouseSpeed", 1}, {"MouseThreshold1", 6}, {"MouseThreshold2", 10},
                        {"value_types", json::Value::map({{"MouseSpeed", "REG_SZ"}, {"MouseThreshold1", "REG_SZ"},
                                                          {"MouseThreshold2", "REG_SZ"}})}}),
      tweaks::SnapshotKind::ApplyOriginal);
  ASSERT_TRUE(sid);
  for (const char* name : {"MouseSpeed", "MouseThreshold1", "MouseThreshold2"})
    registry().outside_set_value(RegistryRoot::CurrentUser, kMouse, name, reg_dword(0));

  restart_process();
  const auto listed = tweaks::list_tweak_snapshots(context());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, *sid);
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *sid));
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("1"));
  EXPECT_EQ(mouse("MouseThreshold2"), reg_sz("10"));
}

// Windows keeps the mouse speed and thresholds as text. Each value is written in the
// type it has (text when absent), read whichever it is, and put back exactly; the raw
// input throttle is a REG_DWORD whatever it was.
struct StartingType {
  const char* name;
  std::optional<std::uint32_t> type;  // none: the values are absent
};

class MouseValueTypeTest : public MouseTransactionTest, public ::testing::WithParamInterface<StartingType> {
 protected:
  static platform::RegistryData in_type(std::optional<std::uint32_t> type, std::uint32_t number) {
    return type == platform::reg::kDword ? reg_dword(number) : reg_sz(std::to_string(number));
  }
};

TEST_P(MouseValueTypeTest, AppliesInTheTypeItFindsAndRevertsExactly) {
  const auto type = GetParam().type;
  const std::pair<const char*, std::uint32_t> accel[] = {{"MouseSpeed", 1}, {"MouseThreshold1", 6}, {"MouseThreshold2", 10}};
  constexpr const char* kThrottle = "RawMouseThrottleDuration";
  const auto start_as = [&](const char* name, std::uint32_t number) {
    if (type) registry().outside_set_value(RegistryRoot::CurrentUser, kMouse, name, in_type(type, number));
    else registry().outside_delete_value(RegistryRoot::CurrentUser, kMouse, name);
  };
  for (const auto& [name, number] : accel) start_as(name, number);
  start_as(kThrottle, 8);

  auto accel_on = tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
  ASSERT_TRUE(accel_on) << accel_on.error().message;
  auto throttle_on = tweaks::apply_tweak_by_id(context(), "raw_mouse_throttle");
  ASSERT_TRUE(throttle_on) << throttle_on.error().message;
  for (const auto& [name, number] : accel) EXPECT_EQ(mouse(name), in_type(type, 0)) << name;
  EXPECT_EQ(mouse(kThrottle), reg_dword(3));
  EXPECT_TRUE(tweaks::probe_tweak_by_id(context(), "pointer_accel_off")->applied);
  EXPECT_TRUE(tweaks::probe_tweak_by_id(context(), "raw_mouse_throttle")->applied);

  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *accel_on->find("snapshot_id")->as_string()));
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *throttle_on->find("snapshot_id")->as_string()));
  // An absent value was recorded as its Windows default, and comes back as that.
  for (const auto& [name, number] : accel) EXPECT_EQ(mouse(name), in_type(type, number)) << name;
  EXPECT_EQ(mouse(kThrottle), type ? in_type(type, 8) : reg_dword(8));

  // Without a record the Windows defaults go back in the type the values have.
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  ASSERT_TRUE(tweaks::prune_tweak_snapshots(context(), "pointer_accel_off"));
  ASSERT_TRUE(tweaks::disable_tweak(context(), "pointer_accel_off", true));
  for (const auto& [name, number] : accel) EXPECT_EQ(mouse(name), in_type(type, number)) << name;
}

INSTANTIATE_TEST_SUITE_P(Types, MouseValueTypeTest,
                         ::testing::Values(StartingType{"text", platform::reg::kSz},
                                           StartingType{"dword", platform::reg::kDword},
                                           StartingType{"absent", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Armed {
  const char* operation;
  int skip;
};

struct FaultCase {
  const char* name;
  std::vector<Armed> faults;
  const char* message_end;
  bool snapshot_kept;
};

class ApplyFaultTest : public MouseTransactionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ApplyFaultTest, EndsInTheStateBeforeOrKeepsTheSnapshot) {
  const FaultCase& c = GetParam();
  for (const auto& f : c.faults) faults().fail_next(f.operation, platform::win32::kAccessDenied, f.skip);
  auto reply = tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.ends_with(c.message_end)) << reply.error().message;
  const auto left = tweaks::list_tweak_snapshots(context());
  EXPECT_EQ(left.size(), c.snapshot_kept ? 1u : 0u);
  if (c.snapshot_kept) {
    EXPECT_NE(reply.error().message.find("快照 " + left[0].id + " 已保留供重试"), std::string::npos);
  } else {
    EXPECT_EQ(mouse("MouseSpeed"), reg_sz("1"));
    EXPECT_EQ(mouse("MouseThreshold1"), reg_sz("6"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ApplyFaultTest,
    ::testing::Values(
        // Second write refused: the first zero is rolled back.
        FaultCase{"write_fails", {{"RegSetValueExW", 1}}, "。已自动回滚。", false},
        // The probe makes 9 queries (type, size, data of each text value) and the
        // writes 9 more (each reads the type it writes in); the read-back's first
        // query fails.
        FaultCase{"read_back_fails", {{"RegQueryValueExW", 18}}, "。已自动回滚。", false},
        // Nothing was written, and the rollback's write fails too: the state before
        // reads back exactly, so no snapshot is left for a tweak that is off.
        FaultCase{"nothing_written", {{"RegSetValueExW", 0}, {"RegSetValueExW", 0}}, "。已自动回滚。", false},
        // The record cannot be marked finished (the mark is the second file made): an
        // apply that cannot say it finished is undone.
        FaultCase{"mark_fails", {{"CreateFileW", 1}}, "。已自动回滚。", false},
        // The read-back fails and so does the rollback's first write.
        FaultCase{"rollback_fails", {{"RegQueryValueExW", 18}, {"RegSetValueExW", 3}}, "已保留供重试。", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An apply stopped after its first write: the tweak is not on, and its snapshot
// still puts the one value back.
TEST_F(MouseTransactionTest, AnApplyStoppedAfterOneValueIsNotAppliedAndItsSnapshotRevertsIt) {
  EXPECT_EXIT(
      {
        faults().crash_at("RegSetValueExW", 1);
        (void)tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  restart_process();
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("0"));
  auto probe = tweaks::probe_tweak_by_id(context(), "pointer_accel_off");
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->applied);
  const auto left = tweaks::list_tweak_snapshots(context());
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), left[0].id));
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("1"));
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

TEST_F(MouseTransactionTest, OutsideChangeBetweenApplyAndRevertIsNotTakenOver) {
  auto reply = tweaks::apply_tweak_by_id(context(), "raw_mouse_throttle");
  ASSERT_TRUE(reply) << reply.error().message;
  const std::string sid = *reply->find("snapshot_id")->as_string();
  registry().outside_set_value(RegistryRoot::CurrentUser, kMouse, "RawMouseThrottleDuration", reg_dword(20));
  // The record's values (absent: the default 8) are older than the other program's
  // 20: the revert says so and writes nothing.
  auto reverted = tweaks::revert_tweak_snapshot(context(), sid);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message, std::string("raw_mouse_throttle") + tweaks::kStaleRecordRefusal);
  EXPECT_EQ(mouse("RawMouseThrottleDuration"), reg_dword(20));
  EXPECT_TRUE(tweaks::load_tweak_snapshot(context(), sid));
}

TEST_F(MouseTransactionTest, NotElevatedRefusesBeforeAnyWrite) {
  host().security().set_elevated(false);
  auto reply = tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "该操作需要管理员权限。请关闭当前程序，并通过新版本的 UAC 提示重新启动。");
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("1"));
  // Disabling a tweak that is off needs no elevation.
  auto off = tweaks::disable_tweak(context(), "pointer_accel_off", false);
  ASSERT_TRUE(off);
  EXPECT_EQ(json::write_compact(*off), R"({"applied":false,"mode":"unchanged"})");
}

TEST_F(MouseTransactionTest, DefaultResetNeedsConsentAndLeavesARecoverySnapshot) {
  for (const char* name : {"MouseSpeed", "MouseThreshold1", "MouseThreshold2"})
    registry().outside_set_value(RegistryRoot::CurrentUser, kMouse, name, reg_sz("0"));
  auto refused = tweaks::disable_tweak(context(), "pointer_accel_off", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "pointer_accel_off 没有原始快照，需要用户确认后恢复Windows 默认值");

  auto reset = tweaks::disable_tweak(context(), "pointer_accel_off", true);
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ(*reset->find("mode")->as_string(), "windows_default");
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("1"));
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *reset->find("recovery_snapshot_id")->as_string()));
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("0"));
}

// With no descriptor left the snapshot folder cannot be listed: the record may be
// there, so the revert says so and changes nothing, and it restores once it can read.
TEST_F(MouseTransactionTest, ASnapshotFolderThatCannotBeListedIsNotTakenForNoSnapshot) {
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  constexpr std::uint32_t kTooManyOpenFiles = 4;
  for (const bool allow_default_reset : {false, true}) {
    faults().fail_next("FindFirstFileW", kTooManyOpenFiles, 0);
    auto refused = tweaks::disable_tweak(context(), "pointer_accel_off", allow_default_reset);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("pointer_accel_off 快照目录无法读取: "))
        << refused.error().message;
    EXPECT_EQ(mouse("MouseSpeed"), reg_sz("0"));
  }
  auto reverted = tweaks::disable_tweak(context(), "pointer_accel_off", false);
  ASSERT_TRUE(reverted) << reverted.error().message;
  EXPECT_EQ(*reverted->find("mode")->as_string(), "exact_snapshot");
  EXPECT_EQ(mouse("MouseSpeed"), reg_sz("1"));
}

}  // namespace
}  // namespace kova::testing
