// The candidate plan's two checks (runner and replay) accept the same plans and group
// the refusals into their own messages; plans and outcomes read by the record rules.
#include "tuning/candidate_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"

namespace kova::tuning {
namespace {

// message_of returns the same for an accepted plan, so passing and refused cases share one
// comparison.
constexpr const char* kPasses = "";
constexpr const char* kVersion = "不支持的候选计划版本";
// The two checks split the refusals differently: a plan of more than 40 values counts as not ready
// for the runner, but falls in with the non-finite numbers for replay.
constexpr const char* kRunnerNotReady = "候选计划未就绪或数量超出限制";
constexpr const char* kRunnerNotFinite = "候选计划包含非法数值";
constexpr const char* kReplayNotReady = "候选计划未就绪，不能进行结果回放";
constexpr const char* kReplayInvalid = "候选计划包含非法数值或超过 40 个候选";
constexpr const char* kDirection = "候选计划方向未知或序列不是严格单调";

// The defaults pass both checks given 1 to 40 finite, strictly rising values, so a case spells out
// just what it wants refused.
CandidateSearchPlan plan(std::vector<double> values, std::string direction = "ascending",
                         CandidatePlanStatus status = CandidatePlanStatus::ready,
                         std::uint32_t version = 1) {
  CandidateSearchPlan p;
  p.schema_version = version;
  p.domain = ParameterDomain::intel_power_limit;
  p.status = status;
  p.values = std::move(values);
  p.unit = "W";
  p.direction = std::move(direction);
  p.reason = "builder";
  return p;
}

// Strictly rising from 1, so a plan made from a long one fails on its length alone.
std::vector<double> counting(int n) {
  std::vector<double> out;
  for (int i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

std::string message_of(const Result<void>& checked) {
  return checked ? "" : checked.error().message;
}

TEST(CandidatePlanCheck, EachConsumerGroupsTheSameRefusalsInItsOwnWords) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    CandidateSearchPlan plan;
    const char* runner;
    const char* replay;
  };
  // Cases with several faults at once pin the order of the runner's checks: version, then status
  // and count, then finite numbers, then direction. The version 2 plan is also empty, unsupported
  // and sideways, yet its version is what gets named; NaN beside sideways is reported as a bad
  // number. Equal neighbours such as 2,2 fail in both directions, a single value passes in both,
  // and the direction word is matched with its case.
  const Case cases[] = {
      {"version 2 before everything", plan({}, "sideways", CandidatePlanStatus::unsupported, 2),
       kVersion, kVersion},
      {"40 values", plan(counting(40)), kPasses, kPasses},
      {"41 values", plan(counting(41)), kRunnerNotReady, kReplayInvalid},
      {"41 values, one not finite", plan([&] {
         // -inf followed by 2, 3 and so on still rises, which leaves length and finiteness as the
         // two reasons; the runner names the length.
         auto v = counting(41);
         v[0] = -inf;
         return v;
       }()),
       kRunnerNotReady, kReplayInvalid},
      {"no values", plan({}), kRunnerNotReady, kReplayNotReady},
      {"verified", plan({1, 2}, "ascending", CandidatePlanStatus::verified), kRunnerNotReady,
       kReplayNotReady},
      {"unsupported", plan({1, 2}, "ascending", CandidatePlanStatus::unsupported), kRunnerNotReady,
       kReplayNotReady},
      {"an infinity", plan({1, inf}), kRunnerNotFinite, kReplayInvalid},
      {"a NaN, not monotone either", plan({std::nan(""), 1}, "sideways"), kRunnerNotFinite,
       kReplayInvalid},
      {"1,2,2,3 ascending", plan({1, 2, 2, 3}), kDirection, kDirection},
      {"1,2,2,3 descending", plan({1, 2, 2, 3}, "descending"), kDirection, kDirection},
      {"3,2,1 descending", plan({3, 2, 1}, "descending"), kPasses, kPasses},
      {"3,2,1 ascending", plan({3, 2, 1}), kDirection, kDirection},
      {"one value ascending", plan({7}), kPasses, kPasses},
      {"one value descending", plan({7}, "descending"), kPasses, kPasses},
      {"Ascending", plan({1, 2}, "Ascending"), kDirection, kDirection},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(check_plan_for_runner(c.plan)), c.runner) << c.what;
    EXPECT_EQ(message_of(check_plan_for_replay(c.plan)), c.replay) << c.what;
  }
}

TEST(CandidatePlanReading, OptionalAndUnknownKeysPositionalFormAndRequiredValues) {
  // Status may be a bare name or, as here, a one-key object holding null. The unknown extra key is
  // skipped whole, and observed_value may be left out.
  const auto from_object = json::decode_text<CandidateSearchPlan>(
      R"({"schema_version":1,"domain":"memory_timings","status":{"ready":null},"values":[1,2.5],)"
      R"("unit":"ns","direction":"ascending","reason":"r","extra":[1,{"x":2}]})");
  ASSERT_TRUE(from_object) << from_object.error().message;
  EXPECT_EQ(from_object->domain, ParameterDomain::memory_timings);
  EXPECT_FALSE(from_object->observed_value);
  EXPECT_EQ(from_object->values, (std::vector<double>{1, 2.5}));

  // By position the eight fields come in a fixed order, so 4.5 is the observed value and [3] the
  // list of values.
  const auto positional = json::decode_text<CandidateSearchPlan>(
      R"([1,"amd_pbo","insufficient_data",4.5,[3],"x","descending","r"])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->status, CandidatePlanStatus::insufficient_data);
  EXPECT_EQ(positional->observed_value, 4.5);

  // In turn: no values key, seven elements where eight are needed, a repeated key, and a bare
  // string. The first also lacks observed_value, but from_object shows that this is allowed.
  for (
      const char* refused : {
          R"({"schema_version":1,"domain":"amd_pbo","status":"ready","unit":"x","direction":"ascending","reason":"r"})",
          R"([1,"amd_pbo","ready",null,[3],"x","descending"])",
          R"({"schema_version":1,"schema_version":1,"domain":"amd_pbo","status":"ready","values":[],"unit":"x","direction":"ascending","reason":"r"})",
          R"("ready")",
      }) {
    EXPECT_FALSE(json::decode_text<CandidateSearchPlan>(refused)) << refused;
  }
}

TEST(ReplayOutcomeReading, PayloadVariantsOnlyAsOneKeyObjectsAndCountsAsU32) {
  struct Case {
    const char* text;
    bool read;
  };
  // An outcome with a payload must be a one-key object with its fields inside; not_executed, which
  // has none, may be its bare name or that name over null. An object with two keys is refused. The
  // count stops at 4294967295, the u32 maximum.
  const Case cases[] = {
      {R"("passed")", false},
      {R"({"passed":{"score":0.5}})", true},
      {R"("not_executed")", true},
      {R"({"not_executed":null})", true},
      {R"({"external_override":null,"not_executed":null})", false},
      {R"({"whea_detected":{"count":4294967295}})", true},
      {R"({"whea_detected":{"count":4294967296}})", false},
      {R"({"whea_detected":{"count":1.5}})", false},
      {R"({"whea_detected":{"count":-1}})", false},
      {R"({"failed":{}})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::decode_text<ReplayOutcome>(c.text).has_value(), c.read) << c.text;
  // Both forms of not_executed are read, but the bare name is what gets written.
  EXPECT_EQ(json::to_compact(ReplayOutcome(outcome::NotExecuted{})), R"("not_executed")");
  EXPECT_EQ(json::to_compact(ReplayOutcome(outcome::TemperatureExceeded{91.5})),
            R"({"temperature_exceeded":{"temperature_c":91.5}})");
}

}  // namespace
}  // namespace kova::tuning
