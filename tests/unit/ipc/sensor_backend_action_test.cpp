// The backend action's argument as the page sends it: every accepted shape and every
// refusal, through the command (the bridge wraps the reader's text), and the decoded
// values themselves.
#include "ipc/sensor_backend_action.h"

#include <gtest/gtest.h>

#include <string>

#include "app/command_inputs.h"
#include "json/json.h"
#include "support/command_fixture.h"
#include "tuning/paused_message.h"

namespace kova::ipc {
namespace {

constexpr const char* kActionCommand = "hardware_tuning_sensor_backend_action";
constexpr const char* kActionNames =
    "`open_lhm_release_page`, `start_detected_lhm`, `probe_intel_power_limit_write`, "
    "`probe_intel_power_limit_linkage`, `probe_intel_pl2_write`, `probe_intel_pcore_ratio_write`, "
    "`probe_intel_ring_ratio_write`, `probe_intel_voltage_offset_write`, "
    "`run_intel_voltage_search`, "
    "`cancel_intel_voltage_search`, `run_intel_power_limit_candidate`, "
    "`evaluate_intel_pl2_candidate`, "
    "`evaluate_intel_vav_quality`, `probe_intel_vav_write`, `evaluate_intel_vav_candidate`, "
    "`evaluate_intel_power_limit_candidate`, `apply_intel_pl2_candidate`, `restore_intel_pl2`, "
    "`apply_intel_power_limit_candidate`, `restore_intel_power_limit`";

class SensorBackendActionTest : public testing::CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    manage_startup_status(1);
  }
};

TEST_F(SensorBackendActionTest, EveryShapeDecodesOrNamesWhatTheReaderExpected) {
  const std::string retired = json::write_compact(json::Value(tuning::kHardwareTuningPaused));
  struct Case {
    const char* action;
    std::string
        refusal;  // empty: the action decodes and, being retired, answers the paused message
  };
  const Case cases[] = {
      {R"("open_lhm_release_page")", ""},
      {R"({"probe_intel_vav_write":null})", ""},
      {R"({"start_detected_lhm":{}})", "invalid type: map, expected unit"},
      {R"({"cancel_intel_voltage_search":{}})", "invalid type: map, expected unit"},
      {R"({"evaluate_intel_vav_quality":[]})", "invalid type: sequence, expected unit"},
      {R"({"run_intel_voltage_search":0})", "invalid type: integer `0`, expected unit"},
      {R"({"probe_intel_voltage_offset_write":"x"})", "invalid type: string \"x\", expected unit"},
      {R"({"probe_intel_pcore_ratio_write":false})",
       "invalid type: boolean `false`, expected unit"},
      {R"("apply_intel_pl2_candidate")", "invalid type: unit variant, expected struct variant"},
      {R"({"apply_intel_pl2_candidate":null})", "invalid type: null, expected struct variant"},
      {R"({"apply_intel_pl2_candidate":[95]})", "invalid type: sequence, expected struct variant"},
      {R"({"apply_intel_pl2_candidate":95})",
       "invalid type: integer `95`, expected struct variant"},
      {R"({"apply_intel_pl2_candidate":"95"})",
       "invalid type: string \"95\", expected struct variant"},
      {R"({"apply_intel_pl2_candidate":true})",
       "invalid type: boolean `true`, expected struct variant"},
      {R"({"apply_intel_pl2_candidate":{"candidate_watts":95}})", ""},
      {R"({"apply_intel_power_limit_candidate":{"candidate_watts":-12.5e1}})", ""},
      {R"({"probe_intel_pl2_write":{"candidate_watts":"95"}})",
       "invalid type: string \"95\", expected f64"},
      {R"({"run_intel_power_limit_candidate":{"hold_seconds":5}})",
       "missing field `candidate_watts`"},
      {R"({"run_intel_power_limit_candidate":{}})", "missing field `candidate_watts`"},
      {R"({"run_intel_power_limit_candidate":{"candidate_watts":1,"hold_seconds":18446744073709551615}})",
       ""},
      {R"({"evaluate_intel_pl2_candidate":{"candidate_watts":120.5,"duration_ms":10000,"interval_ms":250,"note":[1]}})",
       ""},
      {R"({"evaluate_intel_pl2_candidate":{"candidate_watts":120.5,"duration_ms":1000.0,"interval_ms":250}})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"evaluate_intel_pl2_candidate":{"candidate_watts":120.5,"duration_ms":1e3,"interval_ms":250}})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"evaluate_intel_pl2_candidate":{"candidate_watts":120.5,"duration_ms":-1,"interval_ms":250}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"evaluate_intel_power_limit_candidate":{"candidate_watts":1,"duration_ms":1,"interval_ms":null}})",
       "invalid type: null, expected u64"},
      {R"({"evaluate_intel_vav_candidate":{"candidate_encoded":255,"duration_ms":5000,"interval_ms":100}})",
       ""},
      {R"({"evaluate_intel_vav_candidate":{"candidate_encoded":256,"duration_ms":5000,"interval_ms":100}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"evaluate_intel_vav_candidate":{"candidate_encoded":-1,"duration_ms":5000,"interval_ms":100}})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"evaluate_intel_vav_candidate":{"candidate_encoded":10.0,"duration_ms":5000,"interval_ms":100}})",
       "invalid type: floating point `10.0`, expected u8"},
      // The type error of a present key comes before the missing field.
      {R"({"evaluate_intel_vav_candidate":{"duration_ms":"5000","interval_ms":100}})",
       "invalid type: string \"5000\", expected u64"},
      // Keys in ascending order, whatever order the page wrote them in.
      {R"({"evaluate_intel_vav_candidate":{"interval_ms":"late","duration_ms":"early","candidate_encoded":1}})",
       "invalid type: string \"early\", expected u64"},
      {R"({"evaluate_intel_vav_candidate":{"interval_ms":1,"duration_ms":2}})",
       "missing field `candidate_encoded`"},
      {R"({"apply_intel_pl2_candidate":{"candidate_watts":95,"candidate_watts":96}})",
       "duplicate field `candidate_watts`"},
      {R"({"restore_intel_pl2":null,"restore_intel_power_limit":null})",
       "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"("Restore_intel_pl2")",
       std::string("unknown variant `Restore_intel_pl2`, expected one of ") + kActionNames},
      {R"(" restore_intel_pl2")",
       std::string("unknown variant ` restore_intel_pl2`, expected one of ") + kActionNames},
      {R"({"RESTORE_INTEL_PL2":null})",
       std::string("unknown variant `RESTORE_INTEL_PL2`, expected one of ") + kActionNames},
      {R"(17)", "invalid type: integer `17`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["restore_intel_pl2"])", "invalid type: sequence, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const auto answer = invoke(kActionCommand, std::string(R"({"action":)") + c.action + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.refusal.empty()
                               ? retired
                               : json::write_compact(json::Value(app::input_text::invalid_args(
                                     kActionCommand, "action", c.refusal))));
  }
}

TEST_F(SensorBackendActionTest, DecodedValuesKeepTheirPayloadAndBothUnitFormsAreOneAction) {
  auto decoded = [](const char* text) {
    auto action = json::decode_text<SensorBackendAction>(text);
    EXPECT_TRUE(action) << text << ": " << action.error().message;
    return action.value_or(SensorBackendAction{});
  };
  EXPECT_EQ(decoded(R"("cancel_intel_voltage_search")"),
            decoded(R"({"cancel_intel_voltage_search":null})"));
  EXPECT_EQ(decoded(R"("cancel_intel_voltage_search")").name,
            BackendActionName::cancel_intel_voltage_search);

  const auto pl2 = decoded(R"({"apply_intel_pl2_candidate":{"candidate_watts":95}})");
  EXPECT_EQ(pl2.name, BackendActionName::apply_intel_pl2_candidate);
  EXPECT_EQ(pl2.candidate_watts, 95.0);
  EXPECT_EQ(pl2.duration_ms, std::nullopt);

  const auto vav = decoded(
      R"({"evaluate_intel_vav_candidate":{"interval_ms":100,"candidate_encoded":10,"duration_ms":5000}})");
  EXPECT_EQ(vav, (SensorBackendAction{BackendActionName::evaluate_intel_vav_candidate, std::nullopt,
                                      std::nullopt, 5000, 100, 10}));
  EXPECT_EQ(backend_action_name(vav.name), "evaluate_intel_vav_candidate");
}

}  // namespace
}  // namespace kova::ipc
