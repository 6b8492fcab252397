// The tuning statistics, folder, guard and stamps as the tuning stand-in answers them
// on a machine: the hand-worked cases of the statistics, the folder with APPDATA set
// and unset, the guard with the process snapshot failing.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "json/json.h"
#include "modes/scratch_machine.h"
#include "support/mode_runner.h"
#include "tuning/fault_evidence.h"
#include "tuning/platform_recommendations.h"
#include "tuning/search_session.h"
#include "tuning/vav_quality_report/quality_report.h"
#include "unit/tuning/baseline_fixture.h"

namespace kova {
namespace {

constexpr const char* kScript = "C:\\Users\\Player\\tuning-script.json";
constexpr const char* kOut = "C:\\Users\\Player\\tuning-out.json";

class TuningDriveTest : public testing::ScratchMachineTest {
 protected:
  std::string host_path(const char* machine_path) {
    return on_machine([&](platform::sim::SimHost& host) { return host.host_file(machine_path); });
  }
  // The stand-in's answers to `script`, one per step.
  json::Array drive(const std::string& script, const std::map<std::string, std::string>& env = {}) {
    testing::write_host_file(host_path(kScript), script);
    const auto r =
        testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut}, env);
    const std::string out = testing::read_host_file(host_path(kOut));
    EXPECT_EQ(r.exit_code, 0) << out;
    auto answers = json::parse(out);
    if (!answers || !answers->is_array()) {
      ADD_FAILURE() << out;
      return {};
    }
    return *answers->as_array();
  }
};

double number(const json::Value& v) { return *v.as_f64(); }

TEST_F(TuningDriveTest, FitsAndMediansOfTheWorkedCases) {
  const auto answers = drive(R"([
    {"op":"fit_linear_model","xs":[1,2,3],"ys":[3,5,7]},
    {"op":"fit_linear_model","xs":[1,2,3],"ys":[7,5,3]},
    {"op":"fit_linear_model","xs":[1,2,3,4],"ys":[2,4.5,5.5,8]},
    {"op":"fit_linear_model","xs":[1,1,1],"ys":[1,2,3]},
    {"op":"fit_linear_model","xs":[1,2,3],"ys":[4,4,4]},
    {"op":"fit_linear_model","xs":[1,2],"ys":[1,2]},
    {"op":"fit_linear_model","xs":[1,2,3],"ys":[1,2,3,4]},
    {"op":"fit_linear_model","xs":[1,2,3],"ys":[1,null,3]},
    {"op":"fit_linear_model","xs":[1,"NaN",3],"ys":[1,2,3]},
    {"op":"finite_median","values":[3,1,2],"fraction":0.5},
    {"op":"finite_median","values":[1,2,3,4],"fraction":0.5},
    {"op":"finite_median","values":[1,2],"fraction":0.5},
    {"op":"finite_median","values":["NaN",5,"Infinity"],"fraction":0.5},
    {"op":"finite_median","values":["NaN"],"fraction":0.5},
    {"op":"finite_median","values":[],"fraction":0.5},
    {"op":"finite_median","values":[1,2,3,4,5,6,7,8,9,10],"fraction":0.95},
    {"op":"finite_median","values":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],"fraction":0.95},
    {"op":"finite_median","values":[1,2,3],"fraction":1.7},
    {"op":"finite_median","values":[1,2,3],"fraction":-1},
    {"op":"finite_median","values":[1,2,3],"fraction":"NaN"},
    {"op":"finite_median","values":[0.0,-0.0],"fraction":0}
  ])");
  ASSERT_EQ(answers.size(), 21u);
  EXPECT_EQ(json::write_compact(answers[0]),
            R"({"slope":2.0,"intercept":1.0,"correlation":1.0,"residual_range":0.0})");
  EXPECT_EQ(json::write_compact(answers[1]),
            R"({"slope":-2.0,"intercept":9.0,"correlation":-1.0,"residual_range":0.0})");
  const json::Value& rounded = answers[2];
  EXPECT_NEAR(number(*rounded.find("slope")), 1.9, 1e-12);
  EXPECT_NEAR(number(*rounded.find("intercept")), 0.25, 1e-12);
  EXPECT_NEAR(number(*rounded.find("correlation")), 0.98776, 1e-5);
  EXPECT_NEAR(number(*rounded.find("residual_range")), 0.9, 1e-12);
  for (std::size_t absent = 3; absent <= 7; ++absent)
    EXPECT_TRUE(answers[absent].is_null()) << absent;
  // A NaN x gives a fit all the same; its stored members are null.
  EXPECT_EQ(json::write_compact(answers[8]),
            R"({"slope":null,"intercept":null,"correlation":null,"residual_range":null})");

  const double medians[] = {2, 3, 2, 5};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(number(answers[9 + i]), medians[i]) << i;
  EXPECT_TRUE(answers[13].is_null());
  EXPECT_TRUE(answers[14].is_null());
  EXPECT_EQ(number(answers[15]), 10);
  EXPECT_EQ(number(answers[16]), 19);
  EXPECT_EQ(number(answers[17]), 3);
  EXPECT_EQ(number(answers[18]), 1);
  EXPECT_EQ(number(answers[19]), 1);
  EXPECT_EQ(number(answers[20]), 0);
  EXPECT_TRUE(std::signbit(number(answers[20])));
}

TEST_F(TuningDriveTest, RobustSpreadsOfTheWorkedCases) {
  const auto answers = drive(R"([
    {"op":"robust_spread","values":[10,10.5,10.2,10.1,14],"range_limit":5,"outlier_floor":1},
    {"op":"robust_spread","values":[10,10.5,10.2,10.1,14],"outlier_floor":1},
    {"op":"robust_spread","values":[10,10,14,14,10],"outlier_floor":1},
    {"op":"robust_spread","values":[1,1,1,1,5],"outlier_floor":1},
    {"op":"robust_spread","values":[1,2,3,4,40],"outlier_floor":100},
    {"op":"robust_spread","values":[5,7],"outlier_floor":1},
    {"op":"robust_spread","values":[1,2,"Infinity",4],"outlier_floor":1},
    {"op":"robust_spread","values":[1,2,"NaN",4],"outlier_floor":1},
    {"op":"robust_spread","values":[3],"outlier_floor":1},
    {"op":"robust_spread","values":[3,null,4],"outlier_floor":1}
  ])");
  ASSERT_EQ(answers.size(), 10u);
  const json::Value& limited = answers[0];
  EXPECT_NEAR(number(*limited.find("median")), 10.2, 1e-12);
  EXPECT_NEAR(number(*limited.find("mad")), 0.2, 1e-12);
  EXPECT_EQ(*limited.find("outlier_index")->as_u64(), 4u);
  EXPECT_EQ(number(*limited.find("range")), 4);
  EXPECT_EQ(number(*limited.find("range_without_outlier")), 0.5);
  EXPECT_TRUE(*limited.find("range_within_limit")->as_bool());
  EXPECT_TRUE(*limited.find("range_without_outlier_within_limit")->as_bool());
  EXPECT_FALSE(*answers[1].find("range_within_limit")->as_bool());
  EXPECT_FALSE(*answers[1].find("range_without_outlier_within_limit")->as_bool());
  EXPECT_EQ(*answers[1].find("outlier_index")->as_u64(), 4u);

  // Exact cases: the seven fields in their order.
  const std::string no_limit =
      R"(,"range_within_limit":false,"range_without_outlier_within_limit":false})";
  EXPECT_EQ(
      json::write_compact(answers[2]),
      R"({"range":4.0,"range_without_outlier":4.0,"median":10.0,"mad":0.0,"outlier_index":null)" +
          no_limit);
  EXPECT_EQ(json::write_compact(answers[3]),
            R"({"range":4.0,"range_without_outlier":0.0,"median":1.0,"mad":0.0,"outlier_index":4)" +
                no_limit);
  EXPECT_TRUE(answers[4].find("outlier_index")->is_null());
  EXPECT_EQ(
      json::write_compact(answers[5]),
      R"({"range":2.0,"range_without_outlier":2.0,"median":7.0,"mad":2.0,"outlier_index":null)" +
          no_limit);
  EXPECT_EQ(
      json::write_compact(answers[6]),
      R"({"range":"Infinity","range_without_outlier":3.0,"median":2.0,"mad":1.0,"outlier_index":2)" +
          no_limit);
  EXPECT_EQ(number(*answers[7].find("range")), 3);
  EXPECT_TRUE(answers[7].find("outlier_index")->is_null());
  EXPECT_TRUE(answers[8].is_null());
  EXPECT_TRUE(answers[9].is_null());
}

TEST_F(TuningDriveTest, TheFolderFollowsAppdataAndTheGuardFailsClosed) {
  const std::string script = R"([
    {"op":"hardware_tuning_file_path","name":"intel-vav-write-probe.json"},
    {"op":"hardware_tuning_file_path"},
    {"op":"protected_game_session"},
    {"op":"unix_time_ms"}
  ])";
  const auto set = drive(script, {{"KOVA_SIM_SET_APPDATA", "C:\\Users\\a\\AppData\\Roaming"}});
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(*set[0].as_string(),
            "C:\\Users\\a\\AppData\\Roaming\\Brumel\\hardware-tuning\\intel-vav-write-probe.json");
  EXPECT_EQ(
      *set[1].as_string(),
      "C:\\Users\\a\\AppData\\Roaming\\Brumel\\hardware-tuning\\intel-power-limit-probe.json");
  EXPECT_FALSE(*set[2].as_bool());
  EXPECT_GT(*set[3].as_u64(), 0u);

  const auto unset = drive(
      script, {{"KOVA_SIM_UNSET", "APPDATA"}, {"KOVA_SIM_FAULTS", "CreateToolhelp32Snapshot=5"}});
  ASSERT_EQ(unset.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(json::write_compact(unset[i]), R"({"error":"无法读取 APPDATA 用户数据目录"})") << i;
  EXPECT_TRUE(*unset[2].as_bool());
}

// The stand-in's recommendation report and resumed session are what the builders give
// in process, and a checkpoint the session refuses answers its refusal.
TEST_F(TuningDriveTest, RecommendationsAndAResumedSearchAreTheBuildersOwn) {
  tuning::SearchConfig config{0, 0, 25, 10, 2, 0, 10, 2};
  auto session = tuning::start_search_session(config);
  ASSERT_TRUE(session) << session.error().message;
  // Only a paused session resumes: an interruption pauses it on its candidate.
  ASSERT_TRUE(tuning::accept_search_outcome(*session, tuning::evaluation::Interrupted{}));
  const std::string checkpoint = tuning::checkpoint_search_session(*session);
  const auto answers = drive(R"([
    {"op":"platform_recommendations","platform":{"vendor":"intel","efficiency_classes":[0,1]},
     "baseline":{"run_id":"run-7","status":"rejected"}},
    {"op":"search_resume","checkpoint":)" +
                             json::write_compact(json::Value(checkpoint)) + R"(},
    {"op":"search_resume","checkpoint":"{}"}
  ])");
  ASSERT_EQ(answers.size(), 3u);

  const std::vector<std::uint8_t> classes{0, 1};
  const auto report = tuning::build_tuning_recommendations(
      tuning::build_domain_constraints(tuning::CpuVendor::intel, classes), "run-7",
      tuning::baseline::BaselineStatus::rejected);
  EXPECT_EQ(json::write_compact(answers[0]),
            json::write_compact(*json::parse(tuning::serialize_recommendation_report(report))));

  auto resumed = tuning::resume_search_session(checkpoint);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(json::write_compact(answers[1]), json::write_compact(json::encode(*resumed)));

  auto refused = tuning::resume_search_session("{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(json::write_compact(answers[2]),
            json::write_compact(json::Value::object({{"error", refused.error().message}})));
}

// A live session report's text with `attribution`, `fault` (a member text, or empty)
// and `errors` for its sensor error count; `drop` leaves one member out.
std::string live_report(const std::string& attribution, const std::string& fault = "",
                        const std::string& errors = "0", const std::string& drop = "",
                        const std::string& schema = "0") {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"schema_version", schema},
      {"capture", json::to_compact(tuning::baseline::testing::good_capture())},
      {"session", R"({"schema_version":1,"run_id":"run-1","phase":"load","samples":3,"extra":1})"},
      {"sensor_errors", errors},
      {"sampled_points", "140"},
      {"core_attribution", attribution}};
  std::string text = "{";
  for (const auto& [key, value] : members)
    if (key != drop) text += "\"" + key + "\":" + value + ",";
  text += fault.empty() ? std::string("\"note\":1") : "\"fault_delta\":" + fault;
  return text + "}";
}

TEST_F(TuningDriveTest, LiveSessionReportsReadWithEveryRequiredField) {
  const std::string candidate =
      R"({"index":3,"mean_percent":50,"peak_percent":99.5,"active_ratio":0.9})";
  const std::string stable = R"({"core_count":8,"sampled_points":140,"primary_core":)" + candidate +
                             R"(,"candidates":[)" + candidate + R"(],"confidence":"stable"})";
  const std::string bare =
      R"({"core_count":8,"sampled_points":0,"candidates":[],"confidence":{"observed":null}})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {live_report(stable, json::to_compact(tuning::FaultDelta{})),
       R"({"capture_run_id":"run-1","confidence":"stable","fault_delta_present":true})"},
      {live_report(bare, "null", "0", "", "4294967295"),
       R"({"capture_run_id":"run-1","confidence":"observed","fault_delta_present":false})"},
      {live_report(bare),
       R"({"capture_run_id":"run-1","confidence":"observed","fault_delta_present":false})"},
      {live_report(bare, "", "0", "core_attribution"), "missing field `core_attribution`"},
      {live_report(bare, "", "0", "session"), "missing field `session`"},
      {live_report(R"({"core_count":8,"sampled_points":0,"candidates":[],"confidence":"Stable"})"),
       "unknown variant `Stable`, expected one of `none`, `observed`, `stable`"},
      {live_report(R"({"core_count":8,"sampled_points":0,"candidates":[],"confidence":"unknown"})"),
       "unknown variant `unknown`"},
      {live_report(R"({"core_count":8,"sampled_points":0,"confidence":"none"})"),
       "missing field `candidates`"},
      {live_report(
           R"({"core_count":8,"sampled_points":0,"candidates":[{"index":1,"mean_percent":1,"peak_percent":2}],"confidence":"none"})"),
       "missing field `active_ratio`"},
      {live_report(bare, "", "-1"), "invalid value: integer `-1`, expected u64"},
      {live_report(bare, "", "2.5"), "invalid type: floating point `2.5`, expected u64"},
      {live_report(bare, "", "0", "", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
  };
  std::string script = "[";
  for (const auto& c : cases)
    script += json::write_compact(json::Value::object(
                  {{"op", json::Value("live_session_report")}, {"text", json::Value(c.first)}})) +
              ",";
  script.back() = ']';
  const auto answers = drive(script);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string answer = json::write_compact(answers[i]);
    if (cases[i].second.starts_with("{"))
      EXPECT_EQ(answer, cases[i].second) << i;
    else
      EXPECT_NE(answer.find(cases[i].second), std::string::npos) << i << ": " << answer;
  }
}

// The voltage steps on the default PC given an OC mailbox: no journal is nothing to
// do, and the offsets read through the driver.
TEST_F(TuningDriveTest, TheVoltageStepsWithoutAJournal) {
  on_machine([](platform::sim::SimHost& host) {
    host.machine().mutate(platform::sim::MachineArea::drivers, [](platform::sim::MachineState& s) {
      s.pawnio->oc_mailbox =
          platform::sim::SimOcMailbox{.core = 0xFF400000, .ring = 0, .busy_reads = 1};
    });
    return 0;
  });
  const auto answers = drive(
      R"([{"op":"voltage_journal_pending"},{"op":"recover_voltage_journal"},{"op":"read_voltage_offsets"}])");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(json::write_compact(answers[0]), "false");
  EXPECT_EQ(json::write_compact(answers[1]), "null");
  EXPECT_EQ(json::write_compact(answers[2]),
            R"({"core":{"raw_response":4282384384,"offset_mv":-5.859375},)"
            R"("ring":{"raw_response":0,"offset_mv":0.0},"voltage_offset_supported":false})");
}

// The Vav round steps over rounds in their JSON form: four steady-load rounds with a hot
// second round meet the temperature condition and the read-only decision appends its
// text; the machine's key; a diagnostic with a lower-case status is refused.
TEST_F(TuningDriveTest, VavRoundStepsOverJsonRounds) {
  std::string rounds = "[";
  const char* temperatures[] = {"70", "76", "70.5", "71"};
  for (int i = 0; i < 4; ++i) {
    if (i) rounds += ",";
    rounds +=
        std::string(R"({"index":)") + std::to_string(i + 1) +
        R"(,"report":{"samples":[{"Reading":{"offset_ms":0,"cpu_temperature_c":)" +
        temperatures[i] +
        R"(,"package_power_w":100,"effective_clock_mhz":4000,"cpu_utilization_pct":100}},)"
        R"({"Error":{"message":"x"}}],"error_count":0,"started_at_unix_ms":0,)"
        R"("actual_duration_ms":10000,"coverage":[1,1,0,1,1],"ready_for_hardware_tuning":true},)"
        R"("workload":[2,"Completed",10000,10000,2,2,0,7,0,0,0,0,null]})";
  }
  rounds += "]";
  const std::string model =
      R"({"power_by_utility":{"slope":1,"intercept":0,"correlation":1,"residual_range":0},)"
      R"("temperature_by_power":{"slope":0,"intercept":0,"correlation":1,"residual_range":0},)"
      R"("power_range_limit_w":2,"temperature_range_limit_c":3,"effective_clock_range_limit_mhz":100})";
  const auto answers =
      drive("[" + std::string(R"({"op":"vav_round_series","rounds":)") + rounds +
            R"(},{"op":"vav_temperature_single_anomaly","rounds":)" + rounds + R"(,"model":)" +
            model + R"(},{"op":"vav_hardware_key"},)" +
            R"({"op":"candidate_round_diagnostic","value":{"workload_status":"completed"}}])");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(
      json::write_compact(answers[0]),
      R"({"temperature":[70.0,76.0,70.5,71.0],"package_power":[100.0,100.0,100.0,100.0],)"
      R"("effective_clock":[4000.0,4000.0,4000.0,4000.0],"utility":[100.0,100.0,100.0,100.0]})");
  EXPECT_EQ(json::write_compact(answers[1]), R"({"flag":true})");
  EXPECT_EQ(json::write_compact(answers[2]), R"("GenuineIntel:6:183:1:1.20:Z790 GAMING")");
  ASSERT_TRUE(answers[3].find("error"));
}

// One complete round of one reading in its JSON form.
std::string vav_json_round(const std::string& temperature, const std::string& power,
                           const std::string& utility) {
  return R"({"index":1,"report":{"samples":[{"Reading":{"offset_ms":0,"cpu_temperature_c":)" +
         temperature + R"(,"package_power_w":)" + power +
         R"(,"effective_clock_mhz":4000,"cpu_utilization_pct":)" + utility +
         R"(}}],"error_count":0,"started_at_unix_ms":0,"actual_duration_ms":10000,)"
         R"("coverage":[1,1,0,1,1],"ready_for_hardware_tuning":true},)"
         R"("workload":[2,"Completed",10000,10000,2,2,0,7,0,0,0,0,null]})";
}

constexpr const char* kVavUnitModel =
    R"({"power_by_utility":{"slope":1,"intercept":0,"correlation":1,"residual_range":0},)"
    R"("temperature_by_power":{"slope":0,"intercept":0,"correlation":1,"residual_range":0},)"
    R"("power_range_limit_w":2,"temperature_range_limit_c":3,"effective_clock_range_limit_mhz":100})";

std::string vav_collection_step(const char* op, int planned, const std::string& rounds,
                                const std::string& deadline = "") {
  return std::string(R"({"op":")") + op + R"(","plan":{"rounds":)" + std::to_string(planned) +
         R"(,"duration_ms":10000,"interval_ms":500},"model":)" + kVavUnitModel + deadline +
         R"(,"source":{"warmup":{"steady":true,"drift_limit_c":1},"rounds":[)" + rounds +
         R"(],"summary":{"successful_rounds":5,"issues":["i"]}}})";
}

// The two collections over scripted rounds: a hot second round earns the read-only
// fifth round; a load peak in round 1 earns the candidate's fourth only while the
// hold's budget allows it; a plan of three for the read-only collection is refused.
TEST_F(TuningDriveTest, VavCollectionsOverScriptedRounds) {
  const std::string hot = vav_json_round("70", "100", "100") + "," +
                          vav_json_round("76", "100", "100") + "," +
                          vav_json_round("70.5", "100", "100") + "," +
                          vav_json_round("71", "100", "100") + "," +
                          vav_json_round("70.2", "100", "100");
  const std::string peak = vav_json_round("70", "110", "90") + "," +
                           vav_json_round("70.5", "100", "100") + "," +
                           vav_json_round("71", "100.5", "100.5") + "," +
                           vav_json_round("70.8", "100.2", "100.2");
  const auto answers = drive(
      "[" + vav_collection_step("run_vav_quality_rounds", 4, hot) + "," +
      vav_collection_step("run_vav_quality_rounds", 3, hot) + "," +
      vav_collection_step("run_candidate_rounds", 3, peak, R"(,"deadline_after_rounds_ms":11000)") +
      "," +
      vav_collection_step("run_candidate_rounds", 3, peak, R"(,"deadline_after_rounds_ms":10500)") +
      "]");
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[0].find("rounds")) << json::write_compact(answers[0]);
  EXPECT_EQ(answers[0].find("rounds")->as_array()->size(), 5u);
  EXPECT_EQ(json::write_compact(*answers[0].find("config")),
            R"({"rounds":5,"duration_ms":10000,"interval_ms":500})");
  EXPECT_EQ(json::write_compact(*answers[0].find("rounds")->as_array()->back().find("index")), "5");
  EXPECT_EQ(json::write_compact(*answers[0].find("issues")), R"(["i"])");
  EXPECT_EQ(json::write_compact(answers[1]), R"({"error":"只读单异常确认只允许从 4 轮采集开始"})");
  EXPECT_EQ(answers[2].find("rounds")->as_array()->size(), 4u);
  EXPECT_EQ(answers[3].find("rounds")->as_array()->size(), 3u);
}

// The quality steps on the machine: a report written ten minutes before the machine's
// clock reads back and passes the gate; the benefit plan's text; diagnostics in their
// array form written back; the anomaly pattern of a confirmed round; no calibration
// model from a borderline baseline.
TEST_F(TuningDriveTest, VavQualityStepsOnTheMachine) {
  const auto clock = drive(R"([{"op":"unix_time_ms"}])");
  ASSERT_EQ(clock.size(), 1u);
  const std::uint64_t now = *clock[0].as_u64();
  tuning::vav::IntelVavQualityReport report;
  report.state = "retest_recommended";
  report.measured_at_unix_ms = now - 600'000;
  report.quality_status = "RetestRecommended";
  report.detail = "d";
  const std::string report_text = tuning::vav::vav_quality_report_compact(report);
  const std::string hot = vav_json_round("70", "100", "100") + "," +
                          vav_json_round("76", "100", "100") + "," +
                          vav_json_round("70.5", "100", "100") + "," +
                          vav_json_round("71", "100", "100") + "," +
                          vav_json_round("70.2", "100", "100");
  const auto answers = drive(
      "[" + std::string(R"({"op":"write_vav_quality_report","report":)") + report_text +
      R"(},{"op":"read_vav_quality_report"},{"op":"load_recent_vav_quality_report"},)"
      R"({"op":"benefit_validation_plan","plan":{"schema_version":1,"state":"s","ready":false,)"
      R"("target_encoded":null,"sequence":["A","B"],"control_runs":1,"candidate_runs":1,)"
      R"("estimated_minutes":12,"detail":"x"}},)"
      R"({"op":"quality_diagnostics","value":[5,0,null,"p","s",{},[null,null,null,null],[]]},)"
      R"({"op":"explain_vav_round_anomaly","rounds":[)" + hot + R"(],"model":)" + kVavUnitModel +
      R"(,"ranges":{"power_residual_range_w":0,"temperature_residual_range_c":1,)"
      R"("effective_clock_range_mhz":0},"now":100,"reference_time":200,"confirmed_round":2,)"
      R"("temperature_range":1},)"
      R"({"op":"vav_load_calibration","safe_baseline":{"started_at_unix_ms":0,)"
      R"("config":{"rounds":5,"duration_ms":10000,"interval_ms":500},"warmup":{"steady":true,)"
      R"("drift_limit_c":1},"thermal_limit_c":95,"rounds":[],"successful_rounds":0,)"
      R"("ready_for_hardware_tuning":false,"quality_status":"borderline_passed",)"
      R"("repeatability":{"load_normalized":true,"repeatable":true,"robustly_repeatable":true,)"
      R"("temperature_limit_c":3},"fault_delta":)" +
      json::write_compact(json::encode(report.fault_delta)) + R"(,"issues":[]},"attempts":[]}])");
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(json::write_compact(answers[0]), "null");
  EXPECT_EQ(json::write_compact(answers[1]), report_text);
  EXPECT_EQ(json::write_compact(answers[2]), report_text);
  EXPECT_EQ(*answers[3].as_string(),
            R"({"schema_version":1,"state":"s","ready":false,"target_encoded":null,)"
            R"("sequence":["A","B"],"control_runs":1,"candidate_runs":1,"estimated_minutes":12,)"
            R"("detail":"x"})");
  ASSERT_TRUE(answers[4].find("compact")) << json::write_compact(answers[4]);
  EXPECT_EQ(*answers[4].find("compact")->as_string(),
            R"({"reference_age_ms":5,"reference_max_age_ms":0,"confirmation_excluded_round":null,)"
            R"("pattern":"p","summary":"s","anomalies":{"temperature_round":null,)"
            R"("package_power_round":null,"effective_clock_round":null,)"
            R"("cpu_utilization_round":null,"power_residual_round":null,)"
            R"("temperature_residual_round":null,"common_environment_round":null},)"
            R"("margins":{"adjusted_power_margin_w":null,"raw_temperature_margin_c":null,)"
            R"("adjusted_temperature_margin_c":null,"effective_clock_margin_mhz":null},)"
            R"("rounds":[]})");
  EXPECT_EQ(json::write_compact(*answers[5].find("pattern")),
            R"("single_round_temperature_confirmed")");
  EXPECT_EQ(json::write_compact(*answers[5].find("reference_age_ms")), "0");
  EXPECT_EQ(answers[5].find("rounds")->as_array()->size(), 5u);
  ASSERT_TRUE(answers[6].find("error"));
  EXPECT_TRUE(answers[6].find("error")->as_string()->starts_with(
      "当前安全基线有效，但尚未建立可复用的五轮负载校准模型"));
}

}  // namespace
}  // namespace kova
