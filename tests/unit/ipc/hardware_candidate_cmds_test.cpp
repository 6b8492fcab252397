// The candidate plan, runner and replay through the command table: the run the page
// keeps between steps, every refusal of the runner and the replay, and the argument
// errors of undecodable inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_inputs.h"
#include "json/json.h"
#include "support/command_fixture.h"

namespace kova::ipc {
namespace {

constexpr const char* kPrepare = "hardware_tuning_prepare";
constexpr const char* kStep = "hardware_tuning_runner_step";
constexpr const char* kReplay = "hardware_tuning_replay";

constexpr const char* kThreeValues =
    R"({"schema_version":1,"domain":"intel_power_limit","status":"ready","observed_value":125,)"
    R"("values":[1.0,2.0,3.0],"unit":"W","direction":"ascending","reason":"r"})";

constexpr const char* kPrepared =
    R"({"schema_version":1,"domain":"intel_power_limit","write_enabled":false,"status":"snapshot_required",)"
    R"("current_index":0,"cases":[)"
    R"({"sequence":1,"candidate":1.0,"phase":"snapshot_required","outcome":null,"recovery_verified":false},)"
    R"({"sequence":2,"candidate":2.0,"phase":"snapshot_required","outcome":null,"recovery_verified":false},)"
    R"({"sequence":3,"candidate":3.0,"phase":"snapshot_required","outcome":null,"recovery_verified":false}],)"
    R"("terminal_reason":null})";

constexpr const char* kSnapshot = R"("snapshot_ready")";
constexpr const char* kPass = R"({"submit_outcome":{"outcome":{"passed":{"score":0.5}}}})";
constexpr const char* kRestored = R"({"confirm_recovery":{"verified":true}})";
constexpr const char* kNotRestored = R"({"confirm_recovery":{"verified":false}})";

std::string text_answer(const std::string& text) { return json::write_compact(json::Value(text)); }

class CandidateCommandsTest : public testing::CommandTableTest {
 protected:
  // The page's side: it keeps the run it last received and sends it with each action.
  std::string run_;

  void prepare() {
    const auto answer = invoke(kPrepare, std::string(R"({"plan":)") + kThreeValues + "}");
    ASSERT_TRUE(answer.ok) << answer.json;
    run_ = answer.json;
  }
  // The step's answer; an accepted one becomes the page's run.
  testing::RecordingReply::Answer step(const std::string& action) {
    auto answer = invoke(kStep, R"({"run":)" + run_ + R"(,"action":)" + action + "}");
    if (answer.ok) run_ = answer.json;
    return answer;
  }
  json::Value run() { return *json::parse(run_); }
  // Every action refused with `text`, the run unchanged.
  void expect_every_action_refused(const char* text) {
    const std::string before = run_;
    for (const char* action : {kSnapshot, kPass, kRestored}) {
      const auto answer = step(action);
      EXPECT_FALSE(answer.ok) << action;
      EXPECT_EQ(answer.json, text_answer(text)) << action;
    }
    EXPECT_EQ(run_, before);
  }
};

TEST_F(CandidateCommandsTest, PrepareAnswersTheFreshRunKeysInOrder) {
  prepare();
  EXPECT_EQ(run_, kPrepared);
  const auto refused =
      invoke(kPrepare, R"({"plan":{"schema_version":1,"domain":"amd_pbo","status":"ready",)"
                       R"("values":[2,1],"unit":"x","direction":"ascending","reason":"r"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, text_answer("候选计划方向未知或序列不是严格单调"));
}

TEST_F(CandidateCommandsTest, EveryCandidatePassingAndRestoredCompletesTheRun) {
  prepare();
  const struct {
    const char* action;
    const char* refusal;  // empty: accepted
  } fresh[] = {
      {kPass, "当前候选不在测试阶段"},         {kRestored, "当前候选不在恢复阶段"}, {kSnapshot, ""},
      {kSnapshot, "当前候选不在快照准备阶段"}, {kRestored, "当前候选不在恢复阶段"},
  };
  for (const auto& row : fresh) {
    const auto answer = step(row.action);
    EXPECT_EQ(answer.ok, *row.refusal == '\0') << row.action;
    if (!answer.ok) { EXPECT_EQ(answer.json, text_answer(row.refusal)) << row.action; }
  }
  EXPECT_EQ(*run().find("status")->as_string(), "testing");
  ASSERT_TRUE(step(R"({"submit_outcome":{"outcome":{"passed":{"score":0.1}}}})").ok);
  // Once its outcome is in, the candidate waits only for its restoration.
  EXPECT_EQ(step(kSnapshot).json, text_answer("当前候选不在快照准备阶段"));
  EXPECT_EQ(step(kPass).json, text_answer("当前候选不在测试阶段"));
  EXPECT_EQ(*run().find("status")->as_string(), "recovery_required");
  ASSERT_TRUE(step(kRestored).ok);
  EXPECT_EQ(*run().find("current_index")->as_u64(), 1u);
  for (int candidate = 2; candidate <= 3; ++candidate) {
    for (const char* action : {kSnapshot, kPass, kRestored})
      ASSERT_TRUE(step(action).ok) << action << candidate;
  }
  const json::Value done = run();
  EXPECT_EQ(*done.find("status")->as_string(), "complete");
  EXPECT_TRUE(done.find("current_index")->is_null());
  EXPECT_EQ(*done.find("terminal_reason")->as_string(), "所有候选均完成测试并确认恢复");
  EXPECT_FALSE(*done.find("write_enabled")->as_bool());
  const char* scores[] = {"0.1", "0.5", "0.5"};
  for (std::size_t i = 0; i < 3; ++i) {
    const json::Value& c = (*done.find("cases")->as_array())[i];
    EXPECT_EQ(*c.find("phase")->as_string(), "recovery_verified");
    EXPECT_TRUE(*c.find("recovery_verified")->as_bool());
    EXPECT_EQ(json::write_compact(*c.find("outcome")),
              std::string(R"({"passed":{"score":)") + scores[i] + "}}");
  }
  expect_every_action_refused("测试编排已结束，没有当前候选");
}

TEST_F(CandidateCommandsTest, AStopOutcomeOrAFailedRestoreHaltsOnThatCandidate) {
  struct Case {
    const char* outcome;
    const char* confirm;
    const char* reason;
    const char* case_phase;
    bool recovery_verified;
  };
  const Case cases[] = {
      {R"({"failed":{"reason":"崩溃"}})", kRestored,
       "候选结果触发停止条件，恢复已确认，后续候选不再执行", "recovery_verified", true},
      {R"("not_executed")", kRestored, "候选结果触发停止条件，恢复已确认，后续候选不再执行",
       "recovery_verified", true},
      {R"({"external_override":null})", kRestored,
       "候选结果触发停止条件，恢复已确认，后续候选不再执行", "recovery_verified", true},
      {R"({"whea_detected":{"count":0}})", kRestored,
       "候选结果触发停止条件，恢复已确认，后续候选不再执行", "recovery_verified", true},
      {R"({"passed":{"score":0.9}})", kNotRestored, "候选结束后的原值恢复或回读未通过", "halted",
       false},
  };
  for (const Case& c : cases) {
    prepare();
    ASSERT_TRUE(step(kSnapshot).ok);
    ASSERT_TRUE(step(std::string(R"({"submit_outcome":{"outcome":)") + c.outcome + "}}").ok)
        << c.outcome;
    ASSERT_TRUE(step(c.confirm).ok) << c.outcome;
    const json::Value halted = run();
    EXPECT_EQ(*halted.find("status")->as_string(), "halted") << c.outcome;
    EXPECT_EQ(*halted.find("current_index")->as_u64(), 0u) << c.outcome;
    EXPECT_EQ(*halted.find("terminal_reason")->as_string(), c.reason) << c.outcome;
    const auto& cases_now = *halted.find("cases")->as_array();
    EXPECT_EQ(*cases_now[0].find("phase")->as_string(), c.case_phase) << c.outcome;
    EXPECT_EQ(*cases_now[0].find("recovery_verified")->as_bool(), c.recovery_verified) << c.outcome;
    // The following candidates are untouched.
    const json::Value prepared = *json::parse(kPrepared);
    EXPECT_EQ(json::write_compact(cases_now[1]),
              json::write_compact((*prepared.find("cases")->as_array())[1]));
    // Halted is final: each action meets its own phase message.
    EXPECT_EQ(step(kSnapshot).json, text_answer("当前候选不在快照准备阶段"));
    EXPECT_EQ(step(kPass).json, text_answer("当前候选不在测试阶段"));
    EXPECT_EQ(step(kRestored).json, text_answer("当前候选不在恢复阶段"));
  }
}

TEST_F(CandidateCommandsTest, AnIndexPastTheCasesEndsEveryAction) {
  prepare();
  const auto at = run_.find(R"("current_index":0)");
  ASSERT_NE(at, std::string::npos);
  run_.replace(at, 17, R"("current_index":5)");
  expect_every_action_refused("测试编排已结束，没有当前候选");
}

TEST_F(CandidateCommandsTest, UndecodableInputsAreArgumentErrorsInDecodingOrder) {
  prepare();
  struct Case {
    const char* command;
    std::string body;
    const char* key;
  };
  const Case cases[] = {
      {kStep, R"({"run":)" + run_ + R"(,"action":17})", "action"},
      {kStep, R"({"run":{"schema_version":1},"action":17})", "run"},
      {kStep, R"({"run":)" + run_ + "}", "action"},
      {kPrepare, R"({"plan":"ready"})", "plan"},
      {kReplay, R"({"plan":"ready","outcomes":[]})", "plan"},
      {kReplay, std::string(R"({"plan":)") + kThreeValues + R"(,"outcomes":["passed"]})",
       "outcomes"},
  };
  for (const Case& c : cases) {
    const auto answer = invoke(c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.body;
    const std::string text = *json::parse(answer.json)->as_string();
    const std::string missing = app::input_text::missing_key(c.command, c.key);
    const std::string invalid = app::input_text::invalid_args(c.command, c.key, "");
    EXPECT_TRUE(text == missing || text.starts_with(invalid)) << c.body << " → " << text;
  }
  const auto action_17 = invoke(kStep, R"({"run":)" + run_ + R"(,"action":17})");
  EXPECT_EQ(*json::parse(action_17.json)->as_string(),
            app::input_text::invalid_args(kStep, "action",
                                          "invalid type: integer `17`, expected string or map"));
}

std::string replay_body(const char* plan, const std::string& outcomes) {
  return std::string(R"({"plan":)") + plan + R"(,"outcomes":)" + outcomes + "}";
}

TEST_F(CandidateCommandsTest, TheReplayReportsEachShapeAndItsRefusals) {
  const std::string passed_1 = R"({"passed":{"score":0.5}})",
                    passed_2 = R"({"passed":{"score":0.7}})";
  const std::string failed = R"({"failed":{"reason":"蓝屏"}})";
  struct Case {
    std::string outcomes;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {"[" + passed_1 + "," + passed_2 + "]", true,
       R"({"schema_version":1,"domain":"intel_power_limit","status":"awaiting_more_results","steps":[)"
       R"({"sequence":1,"candidate":1.0,"outcome":{"passed":{"score":0.5}},"decision":"continue"},)"
       R"({"sequence":2,"candidate":2.0,"outcome":{"passed":{"score":0.7}},"decision":"continue"}],)"
       R"("stopped_at":null,"reason":"当前结果均通过，等待后续候选结果；这只是回放结果"})"},
      {"[" + passed_1 + "," + passed_2 + "," + passed_1 + "]", true,
       R"({"schema_version":1,"domain":"intel_power_limit","status":"complete","steps":[)"
       R"({"sequence":1,"candidate":1.0,"outcome":{"passed":{"score":0.5}},"decision":"continue"},)"
       R"({"sequence":2,"candidate":2.0,"outcome":{"passed":{"score":0.7}},"decision":"continue"},)"
       R"({"sequence":3,"candidate":3.0,"outcome":{"passed":{"score":0.5}},"decision":"continue"}],)"
       R"("stopped_at":null,"reason":"所有候选结果均通过；这只是回放结果，不代表已应用硬件"})"},
      {"[" + passed_1 + "," + failed + "," + passed_2 + "]", true,
       R"({"schema_version":1,"domain":"intel_power_limit","status":"stopped","steps":[)"
       R"({"sequence":1,"candidate":1.0,"outcome":{"passed":{"score":0.5}},"decision":"continue"},)"
       R"({"sequence":2,"candidate":2.0,"outcome":{"failed":{"reason":"蓝屏"}},"decision":"stop"}],)"
       R"("stopped_at":2,"reason":"遇到失败、温度、WHEA 或外部改写结果，回放立即停止"})"},
      {R"([{"not_executed":null},{"whea_detected":{"count":1}}])", true,
       R"({"schema_version":1,"domain":"intel_power_limit","status":"stopped","steps":[)"
       R"({"sequence":1,"candidate":1.0,"outcome":"not_executed","decision":"stop"}],)"
       R"("stopped_at":1,"reason":"遇到失败、温度、WHEA 或外部改写结果，回放立即停止"})"},
      {R"([{"temperature_exceeded":{"temperature_c":98}}])", true,
       R"({"schema_version":1,"domain":"intel_power_limit","status":"stopped","steps":[)"
       R"({"sequence":1,"candidate":1.0,"outcome":{"temperature_exceeded":{"temperature_c":98.0}},"decision":"stop"}],)"
       R"("stopped_at":1,"reason":"遇到失败、温度、WHEA 或外部改写结果，回放立即停止"})"},
      {R"([{"whea_detected":{"count":0}}])", true,
       R"({"schema_version":1,"domain":"intel_power_limit","status":"stopped","steps":[)"
       R"({"sequence":1,"candidate":1.0,"outcome":{"whea_detected":{"count":0}},"decision":"stop"}],)"
       R"("stopped_at":1,"reason":"遇到失败、温度、WHEA 或外部改写结果，回放立即停止"})"},
      {"[" + failed + "," + passed_1 + "," + passed_1 + "," + passed_1 + "]", false,
       text_answer("回放结果数量超过候选值数量")},
      {"[]", false, text_answer("结果回放至少需要一个结果")},
  };
  for (const Case& c : cases) {
    const auto answer = invoke(kReplay, replay_body(kThreeValues, c.outcomes));
    EXPECT_EQ(answer.ok, c.ok) << c.outcomes;
    EXPECT_EQ(answer.json, c.answer) << c.outcomes;
  }
  // The plan is checked before the outcomes are looked at.
  const auto not_ready = invoke(
      kReplay,
      replay_body(R"({"schema_version":1,"domain":"amd_pbo","status":"verified","values":[1],)"
                  R"("unit":"x","direction":"ascending","reason":"r"})",
                  "[]"));
  EXPECT_EQ(not_ready.json, text_answer("候选计划未就绪，不能进行结果回放"));
}

}  // namespace
}  // namespace kova::ipc
