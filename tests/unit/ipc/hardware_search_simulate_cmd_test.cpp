// "hardware_tuning_search_simulate" through the command table: the simulation's
// counts and final session for each kind of script, its refusals as plain strings, and
// the argument error of an input that does not decode.
#include <gtest/gtest.h>

#include <string>

#include "app/command_inputs.h"
#include "json/json.h"
#include "support/command_fixture.h"

namespace kova::ipc {
namespace {

constexpr const char* kSimulate = "hardware_tuning_search_simulate";

std::string config(const char* attempts = "100", const char* lower = "0") {
  return std::string(R"({"stock_floor":0,"lower_bound":)") + lower +
         R"(,"upper_bound":100,"coarse_step":10,"fine_step":2,"safety_margin":1.5,"max_attempts":)" +
         attempts + R"(,"max_consecutive_failures":3})";
}

std::string body(const std::string& config, const std::string& outcomes) {
  return R"({"input":{"config":)" + config + R"(,"outcomes":)" + outcomes + "}}";
}

class SearchSimulateCommandTest : public testing::CommandTableTest {
 protected:
  json::Value simulate(const std::string& config, const std::string& outcomes) {
    const auto answer = invoke(kSimulate, body(config, outcomes));
    EXPECT_TRUE(answer.ok) << answer.json;
    return *json::parse(answer.json);
  }
};

std::string at(const json::Value& report, const char* key) {
  const json::Value* session = report.find("session");
  const json::Value* v = session->find(key);
  if (v == nullptr) v = report.find(key);
  return json::write_compact(*v);
}

TEST_F(SearchSimulateCommandTest, ReportsTheSessionAndTheOutcomesUsedAndLeft) {
  const std::string pass = R"({"Passed":{"score":1}})";
  struct Case {
    const char* name;
    std::string config;
    std::string outcomes;
    const char* status;
    const char* consumed;
    const char* remaining;
    const char* candidate;
    const char* recommended;
    const char* history_candidates;
  };
  const Case cases[] = {
      {"empty list", config(), "[]", R"("running")", "0", "0", "0.0", "null", "[]"},
      {"attempt limit", config("2"),
       "[" + pass + "," + pass + "," + pass + "," + pass + "," + pass + "]", R"("tripped")", "3",
       "2", "null", "0.0", "[0.0,10.0]"},
      {"crash second of four", config(), "[" + pass + R"(,"Crashed",)" + pass + "," + pass + "]",
       R"("halted")", "2", "2", "null", "0.0", "[0.0,10.0]"},
      {"crash after a failure first", config("100", "20"),
       R"([{"Failed":{"reason":"x"}},"Crashed",")" + std::string("Interrupted") + R"("])",
       R"("halted")", "2", "1", "null", "null", "[20.0,10.0]"},
      {"interrupted in the middle", config(), "[" + pass + R"(,"Interrupted",)" + pass + "]",
       R"("running")", "3", "0", "20.0", "null", "[0.0,10.0,10.0]"},
      {"outcomes after completion", config(),
       R"([{"Failed":{"reason":"x"}},"Crashed",{"Passed":{"score":2}},"Interrupted"])",
       R"("complete")", "1", "3", "null", "null", "[0.0]"},
  };
  for (const Case& c : cases) {
    const json::Value report = simulate(c.config, c.outcomes);
    EXPECT_EQ(at(report, "status"), c.status) << c.name;
    EXPECT_EQ(at(report, "consumed_outcomes"), c.consumed) << c.name;
    EXPECT_EQ(at(report, "remaining_outcomes"), c.remaining) << c.name;
    EXPECT_EQ(at(report, "current_candidate"), c.candidate) << c.name;
    EXPECT_EQ(at(report, "recommended_value"), c.recommended) << c.name;
    std::string candidates = "[";
    for (const json::Value& a : *report.find("session")->find("history")->as_array())
      candidates += (candidates.size() > 1 ? "," : "") + json::write_compact(*a.find("candidate"));
    EXPECT_EQ(candidates + "]", c.history_candidates) << c.name;
  }
}

TEST_F(SearchSimulateCommandTest, RefusalsAreTheirMessagesAndBadInputsArgumentErrors) {
  const auto invalid = invoke(kSimulate, body(config("0"), R"(["Crashed"])"));
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.json,
            json::write_compact(json::Value("搜索范围、步长、安全余量或熔断参数无效")));
  for (const std::string& bad :
       {std::string(R"({})"), std::string(R"({"input":[]})"), body(config(), R"(["Passed"])"),
        body(config(), R"(["crashed"])"), std::string(R"({"input":{"config":)") + config() + "}}",
        // JSON carries no infinity: a number beyond the double range does not decode.
        body(std::string(config()).replace(config().find("100"), 3, "1e999"), "[]")}) {
    const auto answer = invoke(kSimulate, bad);
    EXPECT_FALSE(answer.ok) << bad;
    const std::string text = *json::parse(answer.json)->as_string();
    EXPECT_TRUE(text == app::input_text::missing_key(kSimulate, "input") ||
                text.starts_with(app::input_text::invalid_args(kSimulate, "input", "")))
        << bad << " → " << text;
  }
}

}  // namespace
}  // namespace kova::ipc
