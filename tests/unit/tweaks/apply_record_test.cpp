// Whatever happened between them (an apply killed midway, the setting changed by
// another program, an apply that failed), turning a tweak on and off again ends with
// the value the user had last: a record stands as the original only while its apply
// has not finished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "tweak_test_fixture.h"
#include "tweaks/mouse_tweaks.h"
#include "tweaks/power/power_setting_tweaks.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"

namespace kova::testing {
namespace {

using platform::RegistryRoot;
using platform::reg_sz;

struct TweakKind {
  const char* name;
  const char* tweak;
  // The operation that makes its changes, and how many of them pass before the one
  // cut off: after them the change is half made.
  const char* operation;
  int passing;
  // Another program moves the setting away from the tweak's target.
  void (*change_outside)(platform::sim::SimHost&);
};

enum class Story { KilledThenOnAndOff, ChangedOutsideThenOnAndOff, ChangedOutsideThenAFailedOn, KilledThenAFailedOn };

class ApplyRecordTest : public TweakTest, public ::testing::WithParamInterface<std::tuple<TweakKind, Story>> {
 protected:
  const TweakKind& kind() const { return std::get<0>(GetParam()); }

  // The setting as the tweak reads it, types and every adapter included.
  std::string state() {
    auto probe = tweaks::probe_tweak_by_id(context(), kind().tweak);
    EXPECT_TRUE(probe) << probe.error().message;
    return probe ? json::write_compact(probe->original_value) : std::string();
  }
  bool applied() {
    auto probe = tweaks::probe_tweak_by_id(context(), kind().tweak);
    return probe && probe->applied;
  }
  std::vector<std::string> records() {
    std::vector<std::string> out;
    for (const auto& s : tweaks::list_tweak_snapshots(context()))
      if (s.tweak_id == kind().tweak) out.push_back(s.id);
    return out;
  }
  std::string on() {
    auto reply = tweaks::apply_tweak_by_id(context(), kind().tweak);
    EXPECT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(applied());
    return reply ? *reply->find("snapshot_id")->as_string() : std::string();
  }
  void off() {
    auto reply = tweaks::disable_tweak(context(), kind().tweak, false);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(json::write_compact(*reply), R"({"applied":false,"mode":"exact_snapshot"})");
  }
  void failed_on() {
    faults().fail_next(kind().operation, platform::win32::kAccessDenied, kind().passing);
    auto reply = tweaks::apply_tweak_by_id(context(), kind().tweak);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message.ends_with("。已自动回滚。")) << reply.error().message;
  }
  // A desktop killed in the middle of its apply; the next process finds the machine
  // as it left it.
  void killed_apply() {
    const std::string before = state();
    EXPECT_EXIT(
        {
          faults().crash_at(kind().operation, kind().passing);
          (void)tweaks::apply_tweak_by_id(context(), kind().tweak);
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    restart_process();
    ASSERT_NE(state(), before) << "the killed apply changed nothing";
    ASSERT_FALSE(applied());
    ASSERT_EQ(records().size(), 1u);
  }
};

TEST_P(ApplyRecordTest, EndsWithTheValueTheUserHadLast) {
  const std::string users_first = state();
  switch (std::get<1>(GetParam())) {
    case Story::KilledThenOnAndOff: {
      killed_apply();
      const auto left = records();
      EXPECT_EQ(on(), left[0]) << "the record of the values before the killed apply";
      off();
      EXPECT_EQ(state(), users_first);
      break;
    }
    case Story::ChangedOutsideThenOnAndOff: {
      const std::string first = on();
      kind().change_outside(host());
      ASSERT_FALSE(applied());
      const std::string users_own = state();
      ASSERT_NE(users_own, users_first);
      EXPECT_NE(on(), first) << "the present state is recorded anew";
      EXPECT_EQ(records().size(), 1u) << "the stale record is pruned";
      off();
      EXPECT_EQ(state(), users_own);
      break;
    }
    case Story::ChangedOutsideThenAFailedOn: {
      on();
      kind().change_outside(host());
      const std::string users_own = state();
      failed_on();
      EXPECT_EQ(state(), users_own);
      EXPECT_TRUE(records().empty());
      on();
      off();
      EXPECT_EQ(state(), users_own);
      break;
    }
    case Story::KilledThenAFailedOn: {
      killed_apply();
      const auto left = records();
      const std::string half_made = state();
      // The rollback puts back what it found, and the killed apply's record stays.
      failed_on();
      EXPECT_EQ(state(), half_made);
      EXPECT_EQ(records(), left);
      on();
      off();
      EXPECT_EQ(state(), users_first);
      break;
    }
  }
  EXPECT_TRUE(records().empty());
}

constexpr const char* kBalancedPlan = "381b4222-f694-41f0-9685-ff5bb260df2e";

const TweakKind kKinds[] = {
    // MouseSpeed written, the thresholds not.
    {"registry", "pointer_accel_off", "RegSetValueExW", 1,
     [](platform::sim::SimHost& host) {
       auto& registry = host.registry();
       registry.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseSpeed", reg_sz("1"));
       registry.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseThreshold1", reg_sz("4"));
       registry.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseThreshold2", reg_sz("12"));
     }},
    // One power index set, the other not.
    {"power_setting", "core_parking_off", "CreateProcessW:powercfg.exe", 1,
     [](platform::sim::SimHost& host) {
       host.power().outside_set_value(kBalancedPlan, tweaks::kProcessorSubgroup, tweaks::kCoreParkingMinCores,
                                          {60, 30});
     }},
    // One adapter changed of several.
    {"adapter", "netbios_off", "CreateProcessW:powershell.exe", 3,
     [](platform::sim::SimHost& host) {
       host.machine().mutate([](platform::sim::MachineState& s) {
         for (auto& adapter : s.network_adapters) adapter.netbios_option = 1;
       });
     }},
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<TweakKind, Story>>& info) {
  static constexpr const char* kStories[] = {"killed_then_on_and_off", "changed_outside_then_on_and_off",
                                             "changed_outside_then_a_failed_on", "killed_then_a_failed_on"};
  return std::string(std::get<0>(info.param).name) + "_" + kStories[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Kinds, ApplyRecordTest,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::Values(Story::KilledThenOnAndOff,
                                                              Story::ChangedOutsideThenOnAndOff,
                                                              Story::ChangedOutsideThenAFailedOn,
                                                              Story::KilledThenAFailedOn)),
                         case_name);

// The same stories told through the mouse values alone, for the records that need a
// hand to set them up.
class MouseRecordTest : public TweakTest {
 protected:
  std::string mouse_state() {
    auto probe = tweaks::probe_tweak_by_id(context(), "pointer_accel_off");
    EXPECT_TRUE(probe) << probe.error().message;
    return probe ? json::write_compact(probe->original_value) : std::string();
  }
  void set_mouse(const char* speed, const char* threshold1, const char* threshold2) {
    auto& r = registry();
    r.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseSpeed", reg_sz(speed));
    r.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseThreshold1", reg_sz(threshold1));
    r.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseThreshold2", reg_sz(threshold2));
  }
};

// A record an older version left has no mark: it is taken for the original, as that
// version took it, and the apply over it marks it.
TEST_F(MouseRecordTest, ARecordWrittenBeforeTheMarkStandsAsTheOriginal) {
  const std::string users = mouse_state();
  const std::string id = "pointer_accel_off_1765000000_0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(context().writer.write_text(
      platform::paths::join(*tweaks::snapshots_dir(context()), id + ".json"),
      R"({"schema_version":2,"app_version":"0.9.0","kind":"ApplyOriginal","id":")" + id +
          R"(","tweak_id":"pointer_accel_off","timestamp":1765000000,"original_value":)" + users + "}"));
  set_mouse("0", "6", "10");  // what the older version's unfinished apply left

  auto on = tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_EQ(*on->find("snapshot_id")->as_string(), id);
  EXPECT_EQ(tweaks::load_tweak_snapshot(context(), id)->finished, true);
  ASSERT_TRUE(tweaks::disable_tweak(context(), "pointer_accel_off", false));
  EXPECT_EQ(mouse_state(), users);
}

// A disable that put the values back but could not remove the record leaves it; the
// user's later change is then what a new apply records, whether the record's apply
// had written its mark or was killed just before it.
TEST_F(MouseRecordTest, ARecordADisableCouldNotRemoveIsStaleOnceTheUserChangesTheSetting) {
  for (const bool killed_before_mark : {false, true}) {
    SCOPED_TRACE(killed_before_mark ? "killed before its mark" : "finished");
    set_mouse("1", "6", "10");
    if (killed_before_mark) {
      // The snapshot's rename is the first, the mark's the second.
      EXPECT_EXIT(
          {
            faults().crash_at("MoveFileExW", 1);
            (void)tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
          },
          ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
      restart_process();
      ASSERT_TRUE(tweaks::probe_tweak_by_id(context(), "pointer_accel_off")->applied);
      ASSERT_EQ(tweaks::list_tweak_snapshots(context()).at(0).finished, false);
    } else {
      ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
    }
    const std::string left = tweaks::list_tweak_snapshots(context()).at(0).id;
    faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
    auto off = tweaks::disable_tweak(context(), "pointer_accel_off", false);
    ASSERT_TRUE(off) << off.error().message;
    ASSERT_NE(off->find("snapshot_cleanup_error"), nullptr) << json::write_compact(*off);

    set_mouse("1", "4", "12");
    const std::string users = mouse_state();
    auto on = tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_NE(*on->find("snapshot_id")->as_string(), left);
    ASSERT_TRUE(tweaks::disable_tweak(context(), "pointer_accel_off", false));
    EXPECT_EQ(mouse_state(), users);
    EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
  }
}

}  // namespace
}  // namespace kova::testing
