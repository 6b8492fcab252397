// Whatever happened between them (an apply killed midway, the setting changed by
// another program, an apply that failed), turning a tweak on and off again ends with
// the value the user had last: a record stands as the original only while its apply
// has not finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tweak_test_fixture.h"
#include "tweaks/mouse_tweaks.h"
#include "tweaks/power/power_setting_tweaks.h"
#include "tweaks/registry_values.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_catalogue.h"
#include "tweaks/tweak_registry.h"
#include "tweaks/tweak_status.h"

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
  // The same for the off: its restore cut there leaves the setting half put back,
  // which reads as off.
  const char* off_operation;
  int off_passing;
  // A read of the probe that can be refused.
  const char* read;
  // A service is not changed over the record of a change not finished: the on is
  // refused, and the off puts the record back.
  bool refuses_on_over_unfinished = false;
};

enum class Story {
  KilledThenOnAndOff,
  ChangedOutsideThenOnAndOff,
  ChangedOutsideThenAFailedOn,
  KilledThenAFailedOn,
  OffFailedMidwayThenOnAndOff,
  OffKilledMidwayThenOnAndOff,
  AReadRefusedDuringOn,
};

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
  // On over the record an unfinished change left: it stays the record.
  void on_over_unfinished(const std::string& record) {
    if (!kind().refuses_on_over_unfinished) {
      EXPECT_EQ(on(), record);
      return;
    }
    auto refused = tweaks::apply_tweak_by_id(context(), kind().tweak);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, std::string(kind().tweak) + " 尚有原值恢复记录，请先恢复该快照；未执行新的写入");
  }
  const tweaks::TweakStatus& row() {
    rows_ = tweaks::list_tweaks(context());
    return *std::find_if(rows_.begin(), rows_.end(), [&](const auto& r) { return r.id == kind().tweak; });
  }
  // After an off cut short the setting reads as off, half put back; the list says so
  // and offers the off and the revert.
  void expect_half_made() {
    EXPECT_FALSE(applied());
    const auto& r = row();
    EXPECT_TRUE(r.unfinished_change);
    EXPECT_TRUE(r.can_revert);
    EXPECT_EQ(records().size(), 1u);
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

 private:
  std::vector<tweaks::TweakStatus> rows_;
};

TEST_P(ApplyRecordTest, EndsWithTheValueTheUserHadLast) {
  const std::string users_first = state();
  switch (std::get<1>(GetParam())) {
    case Story::KilledThenOnAndOff: {
      killed_apply();
      on_over_unfinished(records().at(0));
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
      // The rollback goes back to the killed apply's record, which then goes.
      failed_on();
      EXPECT_EQ(state(), users_first);
      EXPECT_TRUE(records().empty());
      on();
      off();
      EXPECT_EQ(state(), users_first);
      break;
    }
    case Story::OffFailedMidwayThenOnAndOff: {
      const std::string record = on();
      faults().fail_next(kind().off_operation, platform::win32::kAccessDenied, kind().off_passing);
      ASSERT_FALSE(tweaks::disable_tweak(context(), kind().tweak, false));
      ASSERT_NE(state(), users_first);
      restart_process();
      expect_half_made();
      on_over_unfinished(record);
      off();
      EXPECT_EQ(state(), users_first);
      break;
    }
    case Story::OffKilledMidwayThenOnAndOff: {
      const std::string record = on();
      EXPECT_EXIT(
          {
            faults().crash_at(kind().off_operation, kind().off_passing);
            (void)tweaks::disable_tweak(context(), kind().tweak, false);
          },
          ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
      restart_process();
      ASSERT_NE(state(), users_first);
      expect_half_made();
      on_over_unfinished(record);
      off();
      EXPECT_EQ(state(), users_first);
      break;
    }
    case Story::AReadRefusedDuringOn: {
      const std::string record = on();
      const std::string applied_state = state();
      faults().fail_next(kind().read, platform::win32::kAccessDenied);
      EXPECT_FALSE(tweaks::apply_tweak_by_id(context(), kind().tweak));
      restart_process();
      // What the probe command answers then: a failure, never a state read as off.
      faults().fail_next(kind().read, platform::win32::kAccessDenied);
      EXPECT_FALSE(tweaks::probe_tweak_by_id(context(), kind().tweak));
      EXPECT_EQ(state(), applied_state);
      EXPECT_EQ(records(), std::vector<std::string>{record});
      off();
      EXPECT_EQ(state(), users_first);
      break;
    }
  }
  EXPECT_TRUE(records().empty());
}

constexpr const char* kBalancedPlan = "381b4222-f694-41f0-9685-ff5bb260df2e";

const TweakKind kKinds[] = {
    // MouseSpeed written, the thresholds not; the same for the off.
    {"registry", "pointer_accel_off", "RegSetValueExW", 1,
     [](platform::sim::SimHost& host) {
       auto& registry = host.registry();
       registry.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseSpeed", reg_sz("1"));
       registry.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseThreshold1", reg_sz("4"));
       registry.outside_set_value(RegistryRoot::CurrentUser, tweaks::kMouseKey, "MouseThreshold2", reg_sz("12"));
     },
     "RegSetValueExW", 1, "RegQueryValueExW"},
    // One power index set, the other not.
    {"power_setting", "core_parking_off", "CreateProcessW:powercfg.exe", 1,
     [](platform::sim::SimHost& host) {
       host.power().outside_set_value(kBalancedPlan, tweaks::kProcessorSubgroup, tweaks::kCoreParkingMinCores,
                                          {60, 30});
     },
     "CreateProcessW:powercfg.exe", 1, "PowerReadACValueIndex"},
    // One adapter changed of several (the apply reads the list twice first, the off
    // once).
    {"adapter", "netbios_off", "CreateProcessW:powershell.exe", 3,
     [](platform::sim::SimHost& host) {
       host.machine().mutate([](platform::sim::MachineState& s) {
         for (auto& adapter : s.network_adapters) adapter.netbios_option = 1;
       });
     },
     "CreateProcessW:powershell.exe", 2, "CreateProcessW:powershell.exe"},
    // Disabled but not stopped; put back to automatic but not started.
    {"service", "sysmain_off", "ControlService", 0,
     [](platform::sim::SimHost& host) {
       host.services().outside_set_start_type("SysMain", platform::svc::kDemandStart);
       host.services().outside_set_state("SysMain", platform::svc::kRunning);
     },
     "StartServiceW", 0, "QueryServiceConfigW", true},
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<TweakKind, Story>>& info) {
  static constexpr const char* kStories[] = {"killed_then_on_and_off",
                                             "changed_outside_then_on_and_off",
                                             "changed_outside_then_a_failed_on",
                                             "killed_then_a_failed_on",
                                             "off_failed_midway_then_on_and_off",
                                             "off_killed_midway_then_on_and_off",
                                             "a_read_refused_during_on"};
  return std::string(std::get<0>(info.param).name) + "_" + kStories[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Kinds, ApplyRecordTest,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::Values(Story::KilledThenOnAndOff,
                                                              Story::ChangedOutsideThenOnAndOff,
                                                              Story::ChangedOutsideThenAFailedOn,
                                                              Story::OffFailedMidwayThenOnAndOff,
                                                              Story::OffKilledMidwayThenOnAndOff,
                                                              Story::AReadRefusedDuringOn)),
                         case_name);
// A service is never applied over an unfinished record, so no apply over one fails.
INSTANTIATE_TEST_SUITE_P(KindsWithoutServices, ApplyRecordTest,
                         ::testing::Combine(::testing::ValuesIn(std::span(kKinds).first(3)),
                                            ::testing::Values(Story::KilledThenAFailedOn)),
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
  EXPECT_TRUE(tweaks::load_tweak_snapshot(context(), id)->is_finished());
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
    ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
    const std::string left = tweaks::list_tweak_snapshots(context()).at(0).id;
    if (killed_before_mark) lose_finished_mark(left);
    // The removal of the record: after that of its mark when there is one.
    faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied, killed_before_mark ? 0 : 1);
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

// A record an earlier version marked finished in its own file is made unfinished again
// before an off writes, so that an off cut short is finished by the next one.
TEST_F(MouseRecordTest, ARecordMarkedFinishedInItselfIsReopenedBeforeAnOffWrites) {
  const std::string users = mouse_state();
  const std::string id = "pointer_accel_off_1765000000_0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(context().writer.write_text(
      platform::paths::join(*tweaks::snapshots_dir(context()), id + ".json"),
      R"({"schema_version":2,"app_version":"1.0.0","kind":"ApplyOriginal","id":")" + id +
          R"(","tweak_id":"pointer_accel_off","timestamp":1765000000,"original_value":)" + users +
          R"(,"finished":true})"));
  set_mouse("0", "0", "0");  // what that version's apply set
  faults().fail_next("RegSetValueExW", platform::win32::kAccessDenied, 1);
  ASSERT_FALSE(tweaks::disable_tweak(context(), "pointer_accel_off", false));
  ASSERT_FALSE(tweaks::probe_tweak_by_id(context(), "pointer_accel_off")->applied);
  restart_process();
  EXPECT_FALSE(tweaks::load_tweak_snapshot(context(), id)->is_finished());
  ASSERT_TRUE(tweaks::disable_tweak(context(), "pointer_accel_off", false));
  EXPECT_EQ(mouse_state(), users);
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

// An off that puts back several values makes its record unfinished durably (one
// write-through replace) before its first write, so a power cut between two of them
// cannot leave the record finished; an off of one write needs no flush at all.
TEST_F(MouseRecordTest, AnOffOfSeveralWritesMarksItsRecordDurablyBeforeTheFirst) {
  for (const auto& [tweak, several] : {std::pair{"pointer_accel_off", true}, std::pair{"raw_mouse_throttle", false}}) {
    SCOPED_TRACE(tweak);
    ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), tweak));
    faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
    auto off = tweaks::disable_tweak(context(), tweak, false);
    EXPECT_EQ(off.has_value(), !several);
    EXPECT_EQ(tweaks::probe_tweak_by_id(context(), tweak)->applied, several) << "nothing written before the mark";
    faults().clear();
    if (several) {
      ASSERT_TRUE(tweaks::disable_tweak(context(), tweak, false));
    }
    EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
  }
}

// The durable reopening is the record's own rewrite: a finished mark whose removal a
// power cut lost does not make the record finished again, and the apply after it
// finishes the record anew.
TEST_F(MouseRecordTest, AMarkLeftByAReopenedRecordCountsNoMore) {
  const std::string users = mouse_state();
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  const std::string record = tweaks::list_tweak_snapshots(context()).at(0).id;
  faults().fail_next("RegSetValueExW", platform::win32::kAccessDenied, 1);
  ASSERT_FALSE(tweaks::disable_tweak(context(), "pointer_accel_off", false));
  ASSERT_TRUE(context().writer.write_text(platform::paths::join(*tweaks::snapshots_dir(context()), record + ".finished"), ""));
  restart_process();
  EXPECT_FALSE(tweaks::load_tweak_snapshot(context(), record)->is_finished());
  auto on = tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_EQ(*on->find("snapshot_id")->as_string(), record);
  EXPECT_TRUE(tweaks::load_tweak_snapshot(context(), record)->is_finished());
  ASSERT_TRUE(tweaks::disable_tweak(context(), "pointer_accel_off", false));
  EXPECT_EQ(mouse_state(), users);
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

// Two finished records of one second, left by an apply killed while it removed the
// stale one and the apply after it, rank by their order: the off takes the newer.
TEST_F(MouseRecordTest, FinishedRecordsOfOneSecondRankByTheirOrder) {
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  set_mouse("1", "4", "12");
  const std::string users = mouse_state();
  EXPECT_EXIT(
      {
        faults().crash_at("SetFileInformationByHandle");
        (void)tweaks::apply_tweak_by_id(context(), "pointer_accel_off");
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  restart_process();
  ASSERT_EQ(tweaks::list_tweak_snapshots(context()).size(), 2u);
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  const auto records = tweaks::list_tweak_snapshots(context());
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].timestamp, records[1].timestamp);
  ASSERT_TRUE(records[0].is_finished() && records[1].is_finished());
  ASSERT_TRUE(tweaks::disable_tweak(context(), "pointer_accel_off", false));
  EXPECT_EQ(mouse_state(), users);
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

// A row whose probe had a read refused says the state is unknown, not off, and keeps
// the record as the revert: nothing in it is taken for the tweak having gone back.
TEST_F(MouseRecordTest, ARowWithARefusedReadIsUnknownAndKeepsItsRevert) {
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  tweaks::TweakRegistry registry;
  registry.push_back(tweaks::find_tweak(tweaks::build_tweak_registry(context()), "pointer_accel_off"));
  std::vector<tweaks::TweakCatalogEntry> catalogue;
  for (const auto& entry : tweaks::build_tweak_catalogue())
    if (entry.definition.id == "pointer_accel_off") catalogue.push_back(entry);
  const auto folder = tweaks::read_snapshot_folder(context());
  faults().fail_next("RegQueryValueExW", platform::win32::kSharingViolation);
  const auto rows = tweaks::build_tweak_status_rows(catalogue, registry, folder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].applied.has_value());
  ASSERT_TRUE(rows[0].probe_error);
  EXPECT_TRUE(rows[0].probe_error->starts_with(std::string("pointer_accel_off ") + tweaks::kStateUnknown))
      << *rows[0].probe_error;
  EXPECT_TRUE(rows[0].can_revert);
  EXPECT_FALSE(rows[0].unfinished_change);
}

// What the recovery offers for a record, and what its use writes, when the record is
// older than the user's own setting or could not be read for a moment.
TEST_F(MouseRecordTest, ARecordOlderThanTheUsersSettingIsNoRevert) {
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  const std::string record = tweaks::list_tweak_snapshots(context()).at(0).id;
  set_mouse("1", "4", "12");
  const std::string users = mouse_state();

  const auto rows = tweaks::list_tweaks(context());
  const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "pointer_accel_off"; });
  EXPECT_FALSE(row->can_revert);
  EXPECT_FALSE(row->unfinished_change);
  const auto listed = tweaks::tweak_snapshots_listing(context());
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_TRUE(listed->at(0).stale);
  EXPECT_TRUE(listed->at(0).valid);

  auto reverted = tweaks::revert_tweak_snapshot(context(), record);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message, std::string("pointer_accel_off") + tweaks::kStaleRecordRefusal);
  EXPECT_EQ(mouse_state(), users);
}

TEST_F(MouseRecordTest, ARecordUnreadableDuringADefaultResetIsKeptAndPutBackByTheNextOff) {
  set_mouse("1", "4", "12");
  const std::string users = mouse_state();
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "pointer_accel_off"));
  const std::string record = tweaks::list_tweak_snapshots(context()).at(0).id;
  // The off's one read of the record is refused; the user confirms Windows' default.
  faults().fail_next("ReadFile", platform::win32::kSharingViolation);
  auto reset = tweaks::disable_tweak(context(), "pointer_accel_off", true);
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ(*reset->find("mode")->as_string(), "windows_default");
  const json::Value* cleanup = reset->find("snapshot_cleanup_error");
  ASSERT_TRUE(cleanup && cleanup->as_string()) << json::write_compact(*reset);
  EXPECT_NE(cleanup->as_string()->find(record), std::string::npos) << *cleanup->as_string();

  restart_process();
  ASSERT_TRUE(tweaks::load_tweak_snapshot(context(), record)) << "the record is kept";
  const auto rows = tweaks::list_tweaks(context());
  const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "pointer_accel_off"; });
  EXPECT_TRUE(row->unfinished_change);
  EXPECT_TRUE(row->can_revert);
  auto off = tweaks::disable_tweak(context(), "pointer_accel_off", false);
  ASSERT_TRUE(off) << off.error().message;
  EXPECT_EQ(*off->find("mode")->as_string(), "exact_snapshot");
  EXPECT_EQ(mouse_state(), users);
}

}  // namespace
}  // namespace kova::testing
