// The JSON forms of the workload report, the stability evaluation input, report and
// issue, and the fault snapshot and delta: what each reader takes and refuses (with
// the reader's words) and the exact layout the writers produce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/tuning/record_reading.h"
#include "json/json.h"
#include "tuning/fault_evidence.h"
#include "tuning/stability_records.h"
#include "tuning/workload/workload_report.h"

namespace kova::tuning {
namespace {

using tuning::record_reading::read_or_fail;
using tuning::record_reading::refusal_of;
using tuning::record_reading::with;

struct Case {
  const char* name;
  std::string text;
  std::string refusal;  // "" when the text reads; else the start of the message
};

void expect_cases(const std::vector<Case>& cases, std::string (*refusal)(std::string_view)) {
  for (const Case& c : cases) {
    const std::string got = refusal(c.text);
    if (c.refusal.empty())
      EXPECT_EQ(got, "") << c.name;
    else
      EXPECT_TRUE(got.starts_with(c.refusal)) << c.name << ": " << got;
  }
}

// ---- WorkloadReport -------------------------------------------------------------

const std::string kWorkload =
    R"({"schema_version":2,"status":"Completed","duration_ms":60000,"elapsed_ms":60012,)"
    R"("requested_workers":8,"completed_workers":8,"memory_bytes_per_worker":1048576,)"
    R"("iterations":123456,"checksum":987,"memory_checks":40,"memory_mismatches":0,)"
    R"("checksum_mismatches":0})";

// The object form may leave out error. By position it may not: the twelve other fields as an array
// are refused, and a thirteenth element, even null, is required. Overflow shows in two ways:
// 18446744073709551616 is one past u64 and arrives as a floating-point number, while 4294967296 is
// still an integer and fails the u32 range. A repeated key is refused rather than letting the last
// one win, and status names are matched with their case.
TEST(WorkloadReportTest, ReaderTable) {
  expect_cases(
      {
          {"without error", kWorkload, ""},
          {"error null", with(kWorkload, "}", R"(,"error":null})"), ""},
          {"error text", with(kWorkload, "}", R"(,"error":"工作线程异常退出"})"), ""},
          {"extra key", with(kWorkload, "}", R"(,"newer":{"x":[1]}})"), ""},
          {"missing key", with(kWorkload, R"("checksum":987,)", ""), "missing field `checksum`"},
          {"duplicate key",
           with(kWorkload, R"("checksum":987,)", R"("checksum":987,"checksum":1,)"),
           "duplicate field `checksum`"},
          {"completed in lower case", with(kWorkload, "Completed", "completed"),
           "unknown variant `completed`, expected one of `Completed`, `Cancelled`, `Error`, "
           "`Invalid`"},
          {"Invalid", with(kWorkload, "Completed", "Invalid"), ""},
          {"iterations at the u64 maximum", with(kWorkload, "123456", "18446744073709551615"), ""},
          {"iterations beyond u64", with(kWorkload, "123456", "18446744073709551616"),
           "invalid type: floating point"},
          {"schema beyond u32",
           with(kWorkload, R"("schema_version":2)", R"("schema_version":4294967296)"),
           "invalid value: integer `4294967296`, expected u32"},
          {"negative count", with(kWorkload, R"("memory_checks":40)", R"("memory_checks":-1)"),
           "invalid value: integer `-1`, expected u64"},
          {"array of thirteen", R"([2,"Error",1,2,3,4,5,6,7,8,9,10,null])", ""},
          {"array of twelve", R"([2,"Error",1,2,3,4,5,6,7,8,9,10])",
           "invalid length 12, expected struct WorkloadReport with 13 elements"},
      },
      refusal_of<workload::WorkloadReport>);
}

TEST(WorkloadReportTest, WritesEveryKeyInOrderWithNullForNoError) {
  // The u64 maximum has to come through unchanged; a detour through double would round it to
  // 18446744073709551616.
  const auto absent =
      read_or_fail<workload::WorkloadReport>(with(kWorkload, "123456", "18446744073709551615"));
  // Says error null outright and carries an unknown key; the reader must make the same record of
  // it as of the text without either.
  const auto null = read_or_fail<workload::WorkloadReport>(
      with(with(kWorkload, "123456", "18446744073709551615"), "}", R"(,"error":null,"newer":1})"));
  EXPECT_EQ(absent, null);
  // The unknown key is gone and error is written as null in last place, so a text read without an
  // error key gains one on writing.
  EXPECT_EQ(json::to_compact(null),
            with(with(kWorkload, "123456", "18446744073709551615"), "}", R"(,"error":null})"));
}

// ---- StabilityEvaluationInput, Report and Issue ---------------------------------

const std::string kBaselineReport =
    R"({"schema_version":1,"run_id":"r","status":"valid","quality_score":90,)"
    R"("sensor_source":{"adapter":"x","signature_checked":true,"read_only":true},)"
    R"("coverage":{"temperature_ratio":1,"power_ratio":1,"reported_clock_ratio":1,)"
    R"("effective_clock_ratio":1,"utilization_ratio":1,"background_cpu_ratio":1},)"
    R"("timing":{"duration_ms":1,"load_duration_ms":1,"missing_ratio":0,"dropped_samples":0,)"
    R"("estimated_gap_samples":0},)"
    R"("faults":{"whea_errors":0,"test_errors":0,"unexpected_exits":0,"reboot_observations":0,)"
    R"("thermal_limit_samples":0,"other_limit_samples":0},"issues":[]})";

// The extra text lands behind the baseline and before the closing brace, so it has to start with a
// comma.
std::string input_text(std::string_view extra = "") {
  return R"({"workload":)" + kWorkload + R"(,"baseline":)" + kBaselineReport + std::string(extra) +
         "}";
}

// Gives the whole-text reader the shape expect_cases takes: empty for success, otherwise the
// message.
std::string input_refusal(std::string_view text) {
  auto read = deserialize_stability_evaluation_input(text);
  return read ? "" : read.error().message;
}

TEST(StabilityEvaluationInputTest, ReaderTable) {
  expect_cases(
      {
          {"workload and baseline only", input_text(), ""},
          {"both flags",
           input_text(R"(,"require_effective_clock":true,"require_package_power":false)"), ""},
          {"no baseline", R"({"workload":)" + kWorkload + "}", "missing field `baseline`"},
          {"flag as a string", input_text(R"(,"require_package_power":"yes")"),
           R"(invalid type: string "yes", expected a boolean)"},
          {"duplicate flag",
           input_text(R"(,"require_package_power":true,"require_package_power":true)"),
           "duplicate field `require_package_power`"},
          {"baseline quality 256",
           with(input_text(), R"("quality_score":90)", R"("quality_score":256)"),
           "invalid value: integer `256`, expected u8"},
          {"blank lines after", input_text() + "\n\r\n\t \n", ""},
          {"a second value", input_text() + "\n{}", "trailing characters at line 2 column 1"},
          {"byte-order mark", "\xEF\xBB\xBF" + input_text(), "expected value at line 1 column 1"},
          {"array of two", "[" + kWorkload + "," + kBaselineReport + "]", ""},
          {"array of four", "[" + kWorkload + "," + kBaselineReport + ",true,false]", ""},
          {"array of one", "[" + kWorkload + "]",
           "invalid length 1, expected struct StabilityEvaluationInput with 4 elements"},
          {"not a record", "7",
           "invalid type: integer `7`, expected struct StabilityEvaluationInput"},
      },
      input_refusal);
  // The table shows that these texts read, not what they yield: flags left out are false.
  const auto two = deserialize_stability_evaluation_input(input_text()).value();
  EXPECT_FALSE(two.require_effective_clock);
  EXPECT_FALSE(two.require_package_power);
  const auto array = deserialize_stability_evaluation_input("[" + kWorkload + "," +
                                                            kBaselineReport + ",true,true]")
                         .value();
  EXPECT_TRUE(array.require_effective_clock);
  EXPECT_TRUE(array.require_package_power);
}

const std::string kReport =
    R"({"schema_version":1,"run_id":"r","status":"valid","quality_score":255,)"
    R"("workload_status":"Completed","baseline_status":"valid","workload_iterations":5,)"
    R"("memory_checks":6,"sensor_coverage":{"temperature_ratio":1.0,"power_ratio":0.5,)"
    R"("reported_clock_ratio":1.0,"effective_clock_ratio":1.0,"utilization_ratio":1.0,)"
    R"("background_cpu_ratio":1.0},"issues":[]})";

// 255 is the u8 maximum, so 256 and -1 are the nearest whole numbers outside. Names keep their own
// case per field: status takes valid and refuses Valid, workload_status takes Completed and
// refuses completed. A status may also be a one-key object over null. Issues has to be present and
// a list, since neither a missing key nor null stands for an empty one. By position the nested
// records may be arrays as well, with six ratios or three issue fields, while [] counts as an
// array of length 0 and not as a wrong type.
TEST(StabilityEvaluationReportTest, ReaderTable) {
  expect_cases(
      {
          {"report", kReport, ""},
          {"quality 256", with(kReport, "255", "256"), "invalid value: integer `256`, expected u8"},
          {"quality -1", with(kReport, "255", "-1"), "invalid value: integer `-1`, expected u8"},
          {"Valid", with(kReport, R"("status":"valid")", R"("status":"Valid")"),
           "unknown variant `Valid`, expected one of `valid`, `rejected`, `insufficient_data`"},
          {"status as a one-key object",
           with(kReport, R"("status":"valid")", R"("status":{"rejected":null})"), ""},
          {"completed", with(kReport, "Completed", "completed"), "unknown variant `completed`"},
          {"no issues key", with(kReport, R"(,"issues":[])", ""), "missing field `issues`"},
          {"issues null", with(kReport, R"("issues":[])", R"("issues":null)"),
           "invalid type: null, expected a sequence"},
          {"iterations at the u64 maximum",
           with(kReport, R"("workload_iterations":5)",
                R"("workload_iterations":18446744073709551615)"),
           ""},
          {"duplicate run_id", with(kReport, R"("run_id":"r")", R"("run_id":"r","run_id":"s")"),
           "duplicate field `run_id`"},
          {"ratio as a string", with(kReport, "0.5", "\"0.5\""), "invalid type: string"},
          {"extra key", with(kReport, R"("issues":[])", R"("issues":[],"note":[1,2])"), ""},
          {"array of ten",
           R"([1,"r","valid",1,"Error","rejected",0,0,[1,1,1,1,1,1],[["c","warning","d"]]])", ""},
          {"array of nine", R"([1,"r","valid",1,"Error","rejected",0,0,[1,1,1,1,1,1]])",
           "invalid length 9, expected struct StabilityEvaluationReport with 10 elements"},
          {"issue array of two", with(kReport, R"("issues":[])", R"("issues":[["c","error"]])"),
           "invalid length 2, expected struct StabilityIssue with 3 elements"},
          {"severity warn",
           with(kReport, R"("issues":[])",
                R"("issues":[{"code":"c","severity":"warn","detail":"d"}])"),
           "unknown variant `warn`, expected `warning` or `error`"},
          {"severity Error",
           with(kReport, R"("issues":[])",
                R"("issues":[{"code":"c","severity":"Error","detail":"d"}])"),
           "unknown variant `Error`"},
          {"issue without detail",
           with(kReport, R"("issues":[])", R"("issues":[{"code":"c","severity":"error"}])"),
           "missing field `detail`"},
          {"not a record", "[]",
           "invalid length 0, expected struct StabilityEvaluationReport with 10 elements"},
          {"an issue that is a string", with(kReport, R"("issues":[])", R"("issues":["c"])"),
           R"(invalid type: string "c", expected struct StabilityIssue)"},
      },
      refusal_of<StabilityEvaluationReport>);
}

TEST(StabilityEvaluationReportTest, WritesTheTenKeysIndentedAndReadsBack) {
  // The note key is there to be lost: it must not show up in the written text.
  auto report = read_or_fail<StabilityEvaluationReport>(
      with(kReport, R"("issues":[])", R"("note":1,"issues":[])"));
  const std::string empty = json::to_pretty(report);
  // An empty list stays on its line as [], and whole ratios keep their .0. The text ends at the
  // brace with no newline.
  EXPECT_EQ(empty,
            "{\n  \"schema_version\": 1,\n  \"run_id\": \"r\",\n  \"status\": \"valid\",\n"
            "  \"quality_score\": 255,\n  \"workload_status\": \"Completed\",\n"
            "  \"baseline_status\": \"valid\",\n  \"workload_iterations\": 5,\n"
            "  \"memory_checks\": 6,\n  \"sensor_coverage\": {\n    \"temperature_ratio\": 1.0,\n"
            "    \"power_ratio\": 0.5,\n    \"reported_clock_ratio\": 1.0,\n"
            "    \"effective_clock_ratio\": 1.0,\n    \"utilization_ratio\": 1.0,\n"
            "    \"background_cpu_ratio\": 1.0\n  },\n  \"issues\": []\n}");
  EXPECT_EQ(read_or_fail<StabilityEvaluationReport>(empty), report);
  report.issues = {{"package_power_unavailable", IssueSeverity::warning, "封装功耗"}};
  const std::string one = json::to_pretty(report);
  // With one issue the list opens over several lines, one level deeper. The keys before it are
  // covered by the comparison above, so the tail is enough.
  EXPECT_TRUE(
      one.ends_with("  \"issues\": [\n    {\n      \"code\": \"package_power_unavailable\",\n"
                    "      \"severity\": \"warning\",\n      \"detail\": \"封装功耗\"\n"
                    "    }\n  ]\n}"))
      << one;
  EXPECT_EQ(read_or_fail<StabilityEvaluationReport>(one), report);
}

// ---- FaultSnapshot and FaultDelta -----------------------------------------------

const std::string kSnapshot =
    R"({"schema_version":1,"available":true,"sampled_at_unix_ms":2000,"since_unix_ms":1000,)"
    R"("whea_errors":3,"unexpected_shutdowns":1,"source":"windows_system_event_log"})";

// Both snapshots are pasted in as JSON, and the figures stay 0, 0 and false whatever they say; a
// test that needs others edits the result.
std::string delta_text(std::string_view before, std::string_view after) {
  return R"({"before":)" + std::string(before) + R"(,"after":)" + std::string(after) +
         R"(,"whea_errors":0,"unexpected_shutdowns":0,"reliable":false})";
}

// As in the workload report, error may be left out of an object but has to fill its place in an
// array: eight elements read, seven do not. The error count takes whole numbers from 0 to
// 4294967295, so 1.5 is a wrong type while -1 and 4294967296 are out of range; the sampling time
// reaches up to the u64 maximum. The available flag takes true or false, not 1.
TEST(FaultEvidenceTest, ReaderTable) {
  expect_cases(
      {
          {"snapshot", kSnapshot, ""},
          {"error null", with(kSnapshot, "}", R"(,"error":null})"), ""},
          {"extra key", with(kSnapshot, "}", R"(,"provider":{"a":1}})"), ""},
          {"whea at the u32 maximum",
           with(kSnapshot, R"("whea_errors":3)", R"("whea_errors":4294967295)"), ""},
          {"whea 2^32", with(kSnapshot, R"("whea_errors":3)", R"("whea_errors":4294967296)"),
           "invalid value: integer `4294967296`, expected u32"},
          {"whea -1", with(kSnapshot, R"("whea_errors":3)", R"("whea_errors":-1)"),
           "invalid value: integer `-1`, expected u32"},
          {"whea 1.5", with(kSnapshot, R"("whea_errors":3)", R"("whea_errors":1.5)"),
           "invalid type: floating point `1.5`, expected u32"},
          {"sampled at the u64 maximum", with(kSnapshot, "2000", "18446744073709551615"), ""},
          {"available as 1", with(kSnapshot, "true", "1"),
           "invalid type: integer `1`, expected a boolean"},
          {"source missing", with(kSnapshot, R"(,"source":"windows_system_event_log")", ""),
           "missing field `source`"},
          {"duplicate key",
           with(kSnapshot, R"("available":true,)", R"("available":true,"available":true,)"),
           "duplicate field `available`"},
          {"snapshot array of eight", R"([1,false,5,4,0,0,"windows_system_event_log","无法读取"])",
           ""},
          {"snapshot array of seven", R"([1,false,5,4,0,0,"windows_system_event_log"])",
           "invalid length 7, expected struct FaultSnapshot with 8 elements"},
          {"snapshot as a string", R"("x")",
           R"(invalid type: string "x", expected struct FaultSnapshot)"},
      },
      refusal_of<FaultSnapshot>);
  // Five elements make a delta and four fall short. A sixth gives a different message, trailing
  // characters, because the record is complete by then and the array has not ended. A key missing
  // inside a snapshot is reported by its own name, just as one missing from the delta itself.
  expect_cases(
      {
          {"delta", delta_text(kSnapshot, kSnapshot), ""},
          {"extra key in each",
           with(delta_text(with(kSnapshot, "}", R"(,"x":1})"), kSnapshot), "}", R"(,"y":2})"), ""},
          {"delta without after",
           R"({"before":)" + kSnapshot +
               R"(,"whea_errors":0,"unexpected_shutdowns":0,"reliable":true})",
           "missing field `after`"},
          {"a snapshot missing a key",
           delta_text(kSnapshot, with(kSnapshot, R"("since_unix_ms":1000,)", "")),
           "missing field `since_unix_ms`"},
          {"duplicate reliable",
           with(delta_text(kSnapshot, kSnapshot), R"("reliable":false)",
                R"("reliable":false,"reliable":true)"),
           "duplicate field `reliable`"},
          {"delta array of five", "[" + kSnapshot + "," + kSnapshot + ",0,0,true]", ""},
          {"delta array of four", "[" + kSnapshot + "," + kSnapshot + ",0,0]",
           "invalid length 4, expected struct FaultDelta with 5 elements"},
          {"delta array of six", "[" + kSnapshot + "," + kSnapshot + ",0,0,true,1]",
           "trailing characters"},
      },
      refusal_of<FaultDelta>);
}

TEST(FaultEvidenceTest, ReadAsStoredAndWrittenWithNullError) {
  // A stored delta keeps its stored figures, even ones the snapshots contradict.
  const auto stored =
      read_or_fail<FaultDelta>(with(with(delta_text(kSnapshot, with(kSnapshot, "}", R"(,"x":1})")),
                                         R"("whea_errors":0,"un)", R"("whea_errors":9,"un)"),
                                    R"("reliable":false)", R"("reliable":true)"));
  EXPECT_EQ(stored.whea_errors, 9u);
  EXPECT_TRUE(stored.reliable);
  // The extra x in after leaves no trace in the record, so the two compare equal.
  EXPECT_EQ(stored.before, stored.after);
  // Neither snapshot text had an error key, yet both are written with error null; the figures go
  // out as they came in.
  const std::string written = with(kSnapshot, "}", R"(,"error":null})");
  EXPECT_EQ(json::to_compact(stored),
            R"({"before":)" + written + R"(,"after":)" + written +
                R"(,"whea_errors":9,"unexpected_shutdowns":0,"reliable":true})");
}

TEST(FaultEvidenceTest, TheBuilderClampsDifferencesAndJudgesReliability) {
  // Sets the fields the builder is judged by and leaves the others at their defaults. An
  // unavailable snapshot gets an error text as well, so the comparison of before and after covers
  // that field too.
  const auto snapshot = [](bool available, std::uint64_t sampled, std::uint32_t whea,
                           std::uint32_t shutdowns) {
    FaultSnapshot s;
    s.available = available;
    s.sampled_at_unix_ms = sampled;
    s.whea_errors = whea;
    s.unexpected_shutdowns = shutdowns;
    if (!available) s.error = "读取 System 事件日志失败: 拒绝访问";
    return s;
  };
  struct Case {
    const char* name;
    FaultSnapshot before, after;
    std::uint32_t whea, shutdowns;
    bool reliable;
  };
  // Differences are after minus before, held at 0: 1 to 4 gives 3, while 5 to 2 gives 0, where
  // unsigned subtraction would wrap to 4294967293. A shrunken count does not cost reliability; an
  // unavailable side does, and so does an after sampled before the before, 9 against 10, while
  // equal times are fine. The figures are worked out even when unreliable: 0 errors in an
  // unavailable before against 7 still gives 7.
  const Case cases[] = {
      {"growth", snapshot(true, 10, 1, 0), snapshot(true, 20, 4, 2), 3, 2, true},
      {"a shrunken count", snapshot(true, 10, 5, 1), snapshot(true, 20, 2, 1), 0, 0, true},
      {"after sampled 1 ms earlier", snapshot(true, 10, 0, 0), snapshot(true, 9, 1, 0), 1, 0,
       false},
      {"sampled at the same moment", snapshot(true, 10, 0, 0), snapshot(true, 10, 0, 0), 0, 0,
       true},
      {"before unavailable", snapshot(false, 10, 0, 0), snapshot(true, 20, 7, 1), 7, 1, false},
      {"after unavailable", snapshot(true, 10, 2, 0), snapshot(false, 20, 0, 0), 0, 0, false},
  };
  for (const Case& c : cases) {
    const FaultDelta delta = fault_delta_between(c.before, c.after);
    EXPECT_EQ(delta.whea_errors, c.whea) << c.name;
    EXPECT_EQ(delta.unexpected_shutdowns, c.shutdowns) << c.name;
    EXPECT_EQ(delta.reliable, c.reliable) << c.name;
    EXPECT_EQ(delta.before, c.before) << c.name;
    EXPECT_EQ(delta.after, c.after) << c.name;
  }
}

TEST(FaultEvidenceTest, TheOptionalFormReadsNullAsNone) {
  // A successful result that holds nothing, which is not the same as a failed read; blank space
  // around null makes no difference.
  EXPECT_EQ(deserialize_optional_fault_delta("null").value(), std::nullopt);
  EXPECT_EQ(deserialize_optional_fault_delta(" \n null ").value(), std::nullopt);
  // An object missing a key is an error, not none. The position is that of the closing brace,
  // column 2, where the object ends without the key.
  EXPECT_EQ(deserialize_optional_fault_delta("{}").error().message,
            "missing field `before` at line 1 column 2");
  const auto some = deserialize_optional_fault_delta(delta_text(kSnapshot, kSnapshot));
  // Two layers to pass: the read succeeded, and it holds a delta. ASSERT stops the test here, as
  // the next line dereferences both.
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->after.whea_errors, 3u);
}

}  // namespace
}  // namespace kova::tuning
