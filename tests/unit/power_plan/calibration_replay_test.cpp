// The start-up replay of the power-plan journals: the library and custom-plan
// transactions first, then a calibration run that was cut short.
#include "power_plan/calibration_replay.h"

#include <gtest/gtest.h>

#include <functional>

#include "library_fixture.h"
#include "power_plan/custom_plan.h"
#include "power_plan/library_transactions.h"
#include "power_plan/scheme_access.h"
#include "power_plan/scheme_value_check.h"

namespace kova::power_plan {
namespace {

using testing::guid;
using testing::kBalanced;
using testing::kHighPerformance;
using testing::kMinCores;
using testing::kProcessor;

constexpr const char* kFirstTemp = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kSecondTemp = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kRecommendation = R"({"schema":1,"candidate_id":"c","candidate_name":"n","candidate_guid":"x",)"
                                        R"("source_guid":"y","baseline_score":0,"candidate_score":0,)"
                                        R"("improvement_percent":0,"changes":[],"created_at_unix_ms":0})";

std::string journal_text(unsigned schema, const std::string& source, const std::vector<std::string>& temporaries,
                         const std::string& snapshot = "") {
  std::string text = "{\"schema\":" + std::to_string(schema) + R"(,"phase":"measuring_candidates","source_guid":")" +
                     source + R"(","temporary_guids":[)";
  for (std::size_t i = 0; i < temporaries.size(); ++i) text += (i ? ",\"" : "\"") + temporaries[i] + "\"";
  text += R"(],"started_at_unix_ms":5)";
  if (!snapshot.empty()) text += R"(,"source_snapshot":)" + snapshot;
  return text + "}";
}

class CalibrationReplayTest : public testing::PowerPlanFolderTest {
 protected:
  // A run cut short while its second candidate was active.
  void SetUp() override {
    PowerPlanFolderTest::SetUp();
    for (const char* temp : {kFirstTemp, kSecondTemp}) {
      ASSERT_TRUE(duplicate_power_scheme(power(), guid(kBalanced), guid(temp)));
    }
    ASSERT_TRUE(set_active_scheme(power(), guid(kSecondTemp)));
    leave_record(kRecommendationFile, kRecommendation);
  }
  Result<void> replay() { return replay_calibration_journal(context()); }
};

TEST_F(CalibrationReplayTest, WithoutAJournalOnlyTheOtherRecoveriesRun) {
  const auto calls = sim_power().all_calls();
  ASSERT_TRUE(replay());
  EXPECT_EQ(sim_power().all_calls(), calls);
  EXPECT_EQ(record(kRecommendationFile), kRecommendation);
}

struct ReplayCase {
  const char* name;
  std::string journal;
  const char* active_before;  // null: the second candidate, as the run left it
  std::function<void(testing::PowerPlanFolderTest&)> arrange;
  std::string message;  // empty: the replay succeeds
  const char* active_after;
  bool temporaries_left;
  friend void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }
};

class CalibrationReplays : public CalibrationReplayTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(CalibrationReplays, PutTheSourceBackOrKeepTheJournal) {
  const ReplayCase& c = GetParam();
  if (c.active_before) {
    ASSERT_TRUE(set_active_scheme(power(), guid(c.active_before)));
  }
  if (c.arrange) c.arrange(*this);
  leave_record(kCalibrationJournalFile, c.journal);
  auto result = replay();
  if (c.message.empty()) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(record_exists(kCalibrationJournalFile));
    EXPECT_FALSE(record_exists(kRecommendationFile));
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(record(kCalibrationJournalFile), c.journal);
    EXPECT_EQ(record(kRecommendationFile), kRecommendation);
  }
  EXPECT_EQ(active(), c.active_after);
  EXPECT_EQ(listed(kFirstTemp), c.temporaries_left);
  EXPECT_EQ(listed(kSecondTemp), c.temporaries_left);
  EXPECT_TRUE(listed(kBalanced));
}

const std::string kHeld = R"([{"key":"min_cores","original_ac":10,"target_ac":10,"readback_ac":10}])";

INSTANTIATE_TEST_SUITE_P(
    Journals, CalibrationReplays,
    ::testing::Values(
        ReplayCase{"candidate_active", journal_text(1, kBalanced, {kFirstTemp, kSecondTemp}, kHeld), nullptr, nullptr,
                   "", kBalanced, false},
        ReplayCase{"source_active_schema_2", journal_text(2, kBalanced, {kFirstTemp, kSecondTemp}), kBalanced,
                   nullptr, "", kBalanced, false},
        ReplayCase{"source_listed_braced_upper",
                   journal_text(1, kBalanced, {"{381B4222-F694-41F0-9685-FF5BB260DF2E}", kFirstTemp, kSecondTemp}),
                   nullptr, nullptr, "", kBalanced, false},
        ReplayCase{"copies_already_gone",
                   journal_text(1, kBalanced, {"bbbbbbbb-0000-4000-8000-000000000009", kFirstTemp, kSecondTemp}),
                   nullptr, nullptr, "", kBalanced, false},
        ReplayCase{"schema_3", journal_text(3, kBalanced, {kFirstTemp, kSecondTemp}), nullptr, nullptr,
                   std::string(kJournalVersionUnsupported) + "3", kSecondTemp, true},
        ReplayCase{"upper_case_source", journal_text(1, "381B4222-F694-41F0-9685-FF5BB260DF2E", {kFirstTemp}),
                   kBalanced, nullptr, kThirdSchemeActive, kBalanced, true},
        ReplayCase{"third_scheme_active", journal_text(1, kBalanced, {kFirstTemp, kSecondTemp}), kHighPerformance,
                   nullptr, kThirdSchemeActive, kHighPerformance, true},
        ReplayCase{"source_drifted", journal_text(1, kBalanced, {kFirstTemp, kSecondTemp}, kHeld), nullptr,
                   [](auto& t) { t.sim_power().outside_set_value(kBalanced, kProcessor, kMinCores, {12, 12}); },
                   std::string("min_cores") + kSchemeChangedOutside, kSecondTemp, true},
        ReplayCase{"temporary_not_a_guid", journal_text(1, kBalanced, {"nope", kFirstTemp, kSecondTemp}), nullptr,
                   nullptr, "无效电源方案 GUID: nope", kBalanced, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibrationReplayTest, TheLibraryTransactionIsSettledBeforeTheCustomPlanAndTheJournal) {
  // A library journal the recovery cannot settle stops the replay before anything else.
  leave_record(kProfilesPendingFile, R"({"schema":2,"token":"t","return_guid":"a","return_values":[],)"
                                     R"("destination":"b","destination_values":[],"created":false})");
  ASSERT_TRUE(store_custom_pending(folder(), CustomPending{.return_guid = kBalanced}));
  leave_record(kCalibrationJournalFile, journal_text(1, kBalanced, {kFirstTemp, kSecondTemp}));
  EXPECT_EQ(replay().error().message, kPendingVersionUnsupported);
  EXPECT_TRUE(record_exists(kCustomPendingFile));
  EXPECT_EQ(active(), kSecondTemp);

  // Then the custom plan's journal: its return scheme is not active, so it stops too.
  ASSERT_TRUE(write_profiles_pending(folder(), std::nullopt));
  EXPECT_EQ(replay().error().message, kCustomActiveSwitched);
  EXPECT_TRUE(record_exists(kCalibrationJournalFile));

  ASSERT_TRUE(store_custom_pending(folder(), CustomPending{.return_guid = kSecondTemp}));
  ASSERT_TRUE(replay());
  EXPECT_FALSE(record_exists(kCustomPendingFile));
  EXPECT_FALSE(record_exists(kCalibrationJournalFile));
  EXPECT_EQ(active(), kBalanced);
}

}  // namespace
}  // namespace kova::power_plan
