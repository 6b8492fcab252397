// The power-plan folder's documents: each record read from its JSON forms (input to
// record or the exact message) and written in key order with nulls; the custom-plan
// documents loaded, stored and removed on the simulated machine.
#include "power_plan/power_plan_documents.h"

#include <gtest/gtest.h>

#include <limits>

#include "decode_rows.h"
#include "power_plan/hidden_attributes.h"
#include "power_plan/power_plan_records.h"
#include "library_fixture.h"
#include "power_plan_fixture.h"

namespace kova::power_plan {
namespace {

using testing::DecodeTable;
using testing::row;

// Its keys are already in written order, so the same text serves as input and as expected output.
const std::string kChange = R"({"key":"epp","original_ac":33,"target_ac":10,"readback_ac":10})";
// Holds nine of the record's thirteen fields, leaving out the four tail figures, and gives some
// fractional fields as integers; kResponseWritten is what it must turn into.
const std::string kResponseRequired =
    R"({"protocol":2,"arithmetic_p95_ms":1,"memory_p95_ms":2.5,"completion_p99_ms":3,"wake_p95_ms":4,)"
    R"("missed_deadline_percent":0,"samples":900,"rounds":3,"round_spread_percent":1.25})";
// The missing tail figures appear as nulls in their own places, and 1 becomes 1.0 in fractional
// fields, while protocol, samples and rounds stay integers.
const std::string kResponseWritten =
    R"({"protocol":2,"arithmetic_p95_ms":1.0,"memory_p95_ms":2.5,"completion_p99_ms":3.0,)"
    R"("completion_tail_mean_ms":null,"completion_tail_exceedance_percent":null,"wake_p95_ms":4.0,)"
    R"("wake_tail_mean_ms":null,"wake_tail_exceedance_percent":null,"missed_deadline_percent":0.0,)"
    R"("samples":900,"rounds":3,"round_spread_percent":1.25})";
// Has no braces, so a test can put a response in front or leave it out. It must end with the
// single digit of rounds: two rows below cut off that last character to put in another number.
const std::string kMeasurementBody =
    R"("throughput_ips":1200,"throughput_spread_percent":1.5,"temperature_p95_c":71,"package_power_p95_w":88.5,)"
    R"("effective_clock_median_mhz":4200,"effective_clock_spread_percent":2,"cpu_utilization_p95_pct":97,)"
    R"("cpu_utilization_spread_pct_points":3,"sensor_adapter":"sim","rounds":3)";
const std::string kMeasurementWritten =
    R"("throughput_ips":1200.0,"throughput_spread_percent":1.5,"temperature_p95_c":71.0,)"
    R"("package_power_p95_w":88.5,"effective_clock_median_mhz":4200.0,"effective_clock_spread_percent":2.0,)"
    R"("cpu_utilization_p95_pct":97.0,"cpu_utilization_spread_pct_points":3.0,"sensor_adapter":"sim","rounds":3)";

// Unknown keys such as "later" are dropped on reading, and a missing candidate_guid reads the same
// as null. A missing required field is noticed only at the closing brace, here column 102. Records
// may also come as arrays in field order, where a wrong type is reported at the end of the value:
// "1" ends at column 4.
INSTANTIATE_TEST_SUITE_P(
    CustomPlanDocuments, DecodeTable,
    ::testing::Values(
        row<CustomPlan>(R"({"schema":1,"source_guid":"s","candidate_guid":"c","source_snapshot":[)" + kChange +
                            R"(],"changes":[],"retired_guids":["r"],"restoring":false,"later":1})",
                        R"(OK {"schema":1,"source_guid":"s","candidate_guid":"c","source_snapshot":[)" + kChange +
                            R"(],"changes":[],"retired_guids":["r"],"restoring":false})"),
        row<CustomPlan>(R"({"schema":1,"source_guid":"s","candidate_guid":"c","source_snapshot":[],"changes":[],"restoring":true})",
                        "missing field `retired_guids` at line 1 column 102"),
        row<CustomPending>(R"({"schema":1,"return_guid":"g","return_snapshot":[]})",
                           R"(OK {"schema":1,"return_guid":"g","return_snapshot":[],"candidate_guid":null})"),
        row<CustomPending>(R"({"schema":1,"return_guid":"g","return_snapshot":[],"candidate_guid":null})",
                           R"(OK {"schema":1,"return_guid":"g","return_snapshot":[],"candidate_guid":null})"),
        row<CustomPending>(R"(["1","g",[]])", R"(invalid type: string "1", expected u32 at line 1 column 4)"),
        row<CustomPending>(R"([1,"g"])",
                           "invalid length 2, expected struct CustomPending with 4 elements at line 1 column 7")));

// The phase may be a plain string or an object with that one name and a null. A missing
// source_snapshot becomes an empty list, but started_at_unix_ms is required in both the object and
// the array form. Schemas 1 and 2 both decode here, so decoding by itself does not settle which
// version is accepted.
INSTANTIATE_TEST_SUITE_P(
    CalibrationJournal, DecodeTable,
    ::testing::Values(
        row<PowerPlanJournal>(R"({"schema":2,"phase":"measuring_candidates","source_guid":"s","temporary_guids":["t"],"started_at_unix_ms":5,"x":0})",
                              R"(OK {"schema":2,"phase":"measuring_candidates","source_guid":"s","temporary_guids":["t"],)"
                              R"("started_at_unix_ms":5,"source_snapshot":[]})"),
        row<PowerPlanJournal>(R"({"schema":1,"phase":{"applied":null},"source_guid":"s","temporary_guids":[],"started_at_unix_ms":5})",
                              R"(OK {"schema":1,"phase":"applied","source_guid":"s","temporary_guids":[],)"
                              R"("started_at_unix_ms":5,"source_snapshot":[]})"),
        row<PowerPlanJournal>(R"({"schema":1,"phase":"done","source_guid":"s","temporary_guids":[],"started_at_unix_ms":5})",
                              "unknown variant `done`, expected one of `idle`, `discovering`, `measuring_baseline`, "
                              "`measuring_candidates`, `restoring`, `ready_to_apply`, `applied`, `failed`, `cancelled` "
                              "at line 1 column 26"),
        row<PowerPlanJournal>(R"({"schema":1,"phase":"idle","source_guid":"s","temporary_guids":[]})",
                              "missing field `started_at_unix_ms` at line 1 column 66"),
        row<PowerPlanJournal>(R"([1,"idle","s",[],5,[)" + kChange + "]]",
                              R"(OK {"schema":1,"phase":"idle","source_guid":"s","temporary_guids":[],)"
                              R"("started_at_unix_ms":5,"source_snapshot":[)" + kChange + "]}"),
        row<PowerPlanJournal>(R"([1,"idle","s",[]])",
                              "invalid length 4, expected struct PowerPlanJournal with 6 elements at line 1 column 17")));

// A response left out and a null one both come out as null, and a nested response gets the same
// filling in as one on its own. The two bad numbers start at the same place and are reported at
// their last character, so 2.5, one character longer than -1, is reported one column later.
INSTANTIATE_TEST_SUITE_P(
    Measurements, DecodeTable,
    ::testing::Values(
        row<ResponseMetrics>(kResponseRequired, "OK " + kResponseWritten),
        row<ResponseMetrics>(R"([2,1,2.5,3])",
                             "invalid length 4, expected struct ResponseMetrics with 13 elements at line 1 column 11"),
        row<PowerPlanMeasurement>("{" + kMeasurementBody + ",\"dropped\":true}",
                                  R"(OK {"response":null,)" + kMeasurementWritten + "}"),
        row<PowerPlanMeasurement>(R"({"response":null,)" + kMeasurementBody + "}",
                                  R"(OK {"response":null,)" + kMeasurementWritten + "}"),
        row<PowerPlanMeasurement>(R"({"response":)" + kResponseRequired + "," + kMeasurementBody + "}",
                                  R"(OK {"response":)" + kResponseWritten + "," + kMeasurementWritten + "}"),
        row<PowerPlanMeasurement>("{" + kMeasurementBody.substr(0, kMeasurementBody.size() - 1) + "-1}",
                                  "invalid value: integer `-1`, expected u64 at line 1 column 275"),
        row<PowerPlanMeasurement>("{" + kMeasurementBody.substr(0, kMeasurementBody.size() - 1) + "2.5}",
                                  "invalid type: floating point `2.5`, expected u64 at line 1 column 276"),
        row<PowerPlanMeasurement>(R"([null,1])",
                                  "invalid length 2, expected struct PowerPlanMeasurement with 11 elements at line 1 "
                                  "column 8")));

// Ends in a comma so that each user adds its own tail, and leaves out the objective, both
// measurements and the source snapshot, which must all be optional. The two Chinese characters
// matter for the error position: columns count bytes, so they take six, which puts the closing
// brace of the row without changes at column 186.
const std::string kRecommendationHead =
    R"({"schema":1,"candidate_id":"c1","candidate_name":"候选","candidate_guid":"c","source_guid":"s",)"
    R"("baseline_score":10,"candidate_score":12,"improvement_percent":20,)";

// The array row gives three elements but is reported as length 4: the fourth field, objective, may
// be absent and is passed over, and reading stops at candidate_guid, which may not. Scores stay
// integers, while the improvement is written as 20.0.
INSTANTIATE_TEST_SUITE_P(
    Recommendation, DecodeTable,
    ::testing::Values(
        row<PowerPlanRecommendation>(kRecommendationHead + R"("changes":[)" + kChange + R"(],"created_at_unix_ms":7,"extra":1})",
                                     R"(OK {"schema":1,"candidate_id":"c1","candidate_name":"候选","objective":"",)"
                                     R"("candidate_guid":"c","source_guid":"s","baseline_score":10,"candidate_score":12,)"
                                     R"("improvement_percent":20.0,"baseline_measurement":null,"candidate_measurement":null,)"
                                     R"("changes":[)" + kChange + R"(],"created_at_unix_ms":7,"source_snapshot":[]})"),
        row<PowerPlanRecommendation>(kRecommendationHead + R"("created_at_unix_ms":7})",
                                     "missing field `changes` at line 1 column 186"),
        row<PowerPlanRecommendation>(R"([1,"c1","n"])",
                                     "invalid length 4, expected struct PowerPlanRecommendation with 14 elements at "
                                     "line 1 column 12")));

// The subgroup "none" is kept as it stands in this record, and the message calls the record
// Pending, not by the C++ type's name.
INSTANTIATE_TEST_SUITE_P(
    AttributesJournal, DecodeTable,
    ::testing::Values(row<AttributesPending>(R"(["none","s",2,3])",
                                             R"(OK {"subgroup":"none","setting":"s","old":2,"new":3})"),
                      row<AttributesPending>(R"(["none","s",2])",
                                             "invalid length 3, expected struct Pending with 4 elements at line 1 "
                                             "column 14")));

// JSON has no infinity, so null stands in for it. The field is not optional when read, so such a
// record can be written but not loaded again.
TEST(PowerPlanDocumentWriting, NonFiniteFiguresAreWrittenAsNullAndCannotBeReadBack) {
  PowerPlanRecommendation recommendation;
  recommendation.improvement_percent = std::numeric_limits<double>::infinity();
  const std::string written = write_recommendation_json(recommendation);
  EXPECT_NE(written.find(R"("improvement_percent":null)"), std::string::npos) << written;
  EXPECT_FALSE(json::decode_text<PowerPlanRecommendation>(written));
}

// Gives the tests a file's full path, so they can plant or inspect a document without going
// through the load and store functions.
class CustomPlanDocumentsTest : public testing::PowerPlanFolderTest {
 protected:
  std::string path(const char* file) { return record_path(file); }
};

// The steps share one folder and build on each other: the plan stored first must still be there
// when the pending document is added, and is then removed alone.
TEST_F(CustomPlanDocumentsTest, StoredLoadedAndRemovedWholeWithTheirVersionsChecked) {
  // Two layers: the load succeeds, and what it yields is empty. A missing file is a normal state,
  // not an error.
  EXPECT_EQ(*load_custom_plan(folder()), std::nullopt);
  EXPECT_TRUE(store_custom_plan(folder(), std::nullopt));  // nothing to remove is no error

  // In the snapshot row the original, target and readback are all 33; in the change row 33 goes to
  // 10 and reads back as 10.
  const CustomPlan plan{1, "s", "c", {{"epp", 33, 33, 33}}, {{"epp", 33, 10, 10}}, {"old"}, false};
  ASSERT_TRUE(store_custom_plan(folder(), plan));
  EXPECT_EQ(*load_custom_plan(folder()), plan);

  const CustomPending pending{1, "g", {}, std::nullopt};
  ASSERT_TRUE(store_custom_pending(folder(), pending));
  // Fixes the exact bytes on disk: two-space indents, a null written for the absent candidate, and
  // no newline at the end.
  EXPECT_EQ(testing::read_host_file(path(kCustomPendingFile)),
            "{\n  \"schema\": 1,\n  \"return_guid\": \"g\",\n  \"return_snapshot\": [],\n  \"candidate_guid\": null\n}");
  EXPECT_EQ(*load_custom_pending(folder()), pending);

  // Storing nothing deletes the plan's file but must leave the pending document beside it.
  ASSERT_TRUE(store_custom_plan(folder(), std::nullopt));
  EXPECT_FALSE(testing::host_file_exists(path(kCustomPlanFile)));
  EXPECT_TRUE(testing::host_file_exists(path(kCustomPendingFile)));

  // Complete apart from its version, so the refusal can come only from the schema check and not
  // from a missing field.
  testing::write_host_file(path(kCustomPlanFile), R"({"schema":2,"source_guid":"s","candidate_guid":"c",)"
                                                  R"("source_snapshot":[],"changes":[],"retired_guids":[],"restoring":false})");
  EXPECT_EQ(load_custom_plan(folder()).error().message, kCustomPlanVersionUnsupported);
  // The candidate is left out here, which is allowed, so again only the version is at fault.
  testing::write_host_file(path(kCustomPendingFile), R"({"schema":2,"return_guid":"g","return_snapshot":[]})");
  EXPECT_EQ(load_custom_pending(folder()).error().message, kCustomPendingVersionUnsupported);
}

TEST_F(CustomPlanDocumentsTest, UnreadableDocumentsAreMessagesAndOnlyADamagedRecommendationIsNone) {
  EXPECT_EQ(*read_calibration_journal(folder()), std::nullopt);
  // An empty file is not the same as an absent one: the line above reads as none, this one is a
  // parse error at column 0.
  testing::write_host_file(path(kCalibrationJournalFile), "");
  EXPECT_EQ(read_calibration_journal(folder()).error().message,
            "读取电源计划记录失败: EOF while parsing a value at line 1 column 0");
  // The byte 0xff cannot occur in UTF-8, so the load fails with the encoding message instead of a
  // JSON one.
  testing::write_host_file(path(kCustomPlanFile), "\xff");
  EXPECT_EQ(load_custom_plan(folder()).error().message, kNotUtf8);

  EXPECT_EQ(read_recommendation(folder()), std::nullopt);
  // Cut-off JSON counts as no recommendation, whereas the journal and the custom plan report an
  // error for content they cannot read.
  testing::write_host_file(path(kRecommendationFile), "{");
  EXPECT_EQ(read_recommendation(folder()), std::nullopt);
  testing::write_host_file(path(kRecommendationFile),
                           kRecommendationHead + R"("changes":[],"created_at_unix_ms":7})");
  auto read = read_recommendation(folder());
  // Both layers need checking: the read must have succeeded and must have found a recommendation.
  // This also leaves a valid file in place, so the failures below come from the injected faults.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->candidate_guid, "c");

  // A recommendation whose file a scanner holds or an access list refuses is not "none":
  // what it guards must not go ahead, and the failure names the file.
  for (const char* call : {"GetFileAttributesExW", "ReadFile"}) {
    // Two calls with two codes make four runs, so a refusal is reported whether it strikes when
    // the file is looked up or when it is read.
    for (std::uint32_t code : {platform::win32::kAccessDenied, platform::win32::kSharingViolation}) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(code));
      // Must be set before the read, and anew in each round, as it concerns the next call of that
      // function.
      faults().fail_next(call, code);
      auto failed = read_recommendation(folder());
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().message,
                kRecommendationReadPrefix + platform::os_error_text(platform::sys_error(code)) + "（" +
                    path(kRecommendationFile) + "）");
    }
  }
  // The valid file is still there, so the error code alone decides: "not found" means none, where
  // the two codes above mean failure.
  faults().fail_next("GetFileAttributesExW", platform::win32::kFileNotFound);
  EXPECT_EQ(read_recommendation(folder()), std::nullopt);
}

}  // namespace
}  // namespace kova::power_plan
