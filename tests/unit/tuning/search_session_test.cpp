// The search session over short outcome scripts: the candidates it proposes, where it
// ends and what it recommends; its configuration and checkpoint refusals; the JSON
// forms of outcomes and sessions; and the invariants over seeded random scripts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "tuning/search_session.h"
#include "tuning/search_simulation.h"

namespace kova::tuning {
namespace {

namespace eval = evaluation;

SearchConfig config(double floor, double lower, double upper, double coarse, double fine,
                    double margin = 1, std::uint64_t attempts = 100, std::uint64_t failures = 100) {
  return {floor, lower, upper, coarse, fine, margin, attempts, failures};
}

EvaluationOutcome pass(double score = 1) { return eval::Passed{score}; }
EvaluationOutcome failure() { return eval::Failed{"不稳定"}; }

struct Script {
  const char* name;
  SearchConfig config;
  std::vector<EvaluationOutcome> outcomes;
  std::vector<double> candidates;  // of the recorded attempts
  SearchStatus status;
  SearchPhase phase;
  double upper_bound;
  std::optional<double> current;
  std::optional<double> recommended;
};

// Each outcome goes to the session as the simulation hands it; a pause resumes
// through the checkpoint.
SearchSession run_script(const SearchConfig& c, const std::vector<EvaluationOutcome>& outcomes) {
  auto session = start_search_session(c);
  EXPECT_TRUE(session) << session.error().message;
  for (const auto& o : outcomes) {
    auto accepted = accept_search_outcome(*session, o);
    EXPECT_TRUE(accepted) << accepted.error().message;
    if (session->status == SearchStatus::paused) {
      auto resumed = resume_search_session(checkpoint_search_session(*session));
      EXPECT_TRUE(resumed) << resumed.error().message;
      *session = *resumed;
    }
  }
  return *session;
}

TEST(SearchSessionTest, ScriptsGiveTheirCandidatesEndsAndRecommendations) {
  using enum SearchStatus;
  using enum SearchPhase;
  const auto halting = EvaluationOutcome(eval::TemperatureExceeded{97});
  const Script scripts[] = {
      {"all passed climbs coarse then fine",
       config(0, 0, 25, 10, 2),
       {pass(1), pass(2), pass(3), pass(4), pass(5)},
       {0, 10, 20, 22, 24},
       complete,
       fine,
       25,
       std::nullopt,
       23},
      {"first candidate above the bound, not clamped",
       config(0, 5, 8, 10, 2),
       {pass()},
       {10},
       complete,
       fine,
       8,
       std::nullopt,
       9},
      {"attempt fuse trips on the fourth",
       config(0, 0, 1000, 10, 2, 1, 3),
       {pass(), pass(), pass(), pass()},
       {0, 10, 20},
       tripped,
       coarse,
       1000,
       std::nullopt,
       0},
      {"failure fuse keeps bound and phase",
       config(0, 0, 100, 10, 2, 1, 100, 1),
       {pass(), failure()},
       {0, 10},
       tripped,
       coarse,
       100,
       std::nullopt,
       0},
      {"first failure below the floor",
       config(0, 0, 100, 10, 2),
       {failure()},
       {0},
       complete,
       fine,
       0,
       std::nullopt,
       std::nullopt},
      {"equal scores keep the first",
       config(0, 0, 100, 10, 2),
       {pass(5), pass(5), failure()},
       {0, 10, 20},
       running,
       fine,
       20,
       10,
       std::nullopt},
      {"a failure steps back and climbs in fine steps",
       config(0, 0, 100, 10, 2),
       {pass(1), pass(2), failure(), pass(3), pass(4)},
       {0, 10, 20, 10, 12},
       running,
       fine,
       20,
       14,
       std::nullopt},
      {"passes below and a failure at the bound alternate",
       config(0, 0, 100, 10, 10, 1, 5),
       {pass(1), failure(), pass(1), failure(), pass(1), pass(1)},
       {0, 10, 0, 10, 0},
       tripped,
       fine,
       10,
       std::nullopt,
       0},
      {"failures split by passes never trip",
       config(0, 0, 100, 10, 2, 1, 100, 2),
       {pass(), failure(), pass(), failure()},
       {0, 10, 0, 2},
       running,
       fine,
       2,
       0,
       std::nullopt},
      {"a halt keeps failures and bound",
       config(0, 0, 100, 10, 2, 3),
       {pass(1), pass(2), halting},
       {0, 10, 20},
       halted,
       coarse,
       100,
       std::nullopt,
       7},
      {"interrupted retries the same candidate",
       config(0, 0, 100, 10, 2),
       {pass(), eval::Interrupted{}, pass()},
       {0, 10, 10},
       running,
       coarse,
       100,
       20,
       std::nullopt},
      {"a step past the bound by 2^-52 is the bound",
       config(0, 0, 0.3, 0.1, 0.1, 0),
       {pass(1), pass(2), pass(3), pass(4)},
       {0, 0.1, 0.2, 0.3},
       complete,
       fine,
       0.3,
       std::nullopt,
       0.3},
  };
  for (const Script& s : scripts) {
    const SearchSession session = run_script(s.config, s.outcomes);
    std::vector<double> candidates;
    for (const auto& a : session.history) candidates.push_back(a.candidate);
    EXPECT_EQ(candidates, s.candidates) << s.name;
    EXPECT_EQ(session.status, s.status) << s.name;
    EXPECT_EQ(session.phase, s.phase) << s.name;
    EXPECT_EQ(session.upper_bound, s.upper_bound) << s.name;
    EXPECT_EQ(session.current_candidate, s.current) << s.name;
    EXPECT_EQ(session.recommended_value, s.recommended) << s.name;
    EXPECT_EQ(session.attempts, session.history.size()) << s.name;
  }
}

TEST(SearchSessionTest, TheBestAndTheRefusalsOfAnEndedSession) {
  SearchSession session = run_script(config(0, 0, 100, 10, 2), {pass(5), pass(5)});
  EXPECT_EQ(session.best_passed, 0);
  EXPECT_EQ(session.best_score, 5);
  // A NaN score never beats an existing one.
  ASSERT_TRUE(accept_search_outcome(session, pass(std::nan(""))));
  EXPECT_EQ(session.best_passed, 0);
  ASSERT_TRUE(accept_search_outcome(session, eval::Crashed{}));
  // Compared as text: the NaN score in the history is unequal even to itself.
  const std::string ended = checkpoint_search_session(session);
  for (const EvaluationOutcome& o : {pass(), failure(), EvaluationOutcome(eval::Interrupted{})}) {
    auto refused = accept_search_outcome(session, o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "搜索会话当前不可接受结果");
    EXPECT_EQ(checkpoint_search_session(session), ended);
  }
  // A running session that lost its candidate, as a hand-made checkpoint could give.
  SearchSession lost = *start_search_session(config(0, 0, 100, 10, 2));
  lost.current_candidate.reset();
  auto refused = accept_search_outcome(lost, pass());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "搜索会话缺少当前候选值");
  EXPECT_TRUE(lost.history.empty());
}

TEST(SearchSessionTest, ConfigurationsOutOfRangeOrNotFiniteAreRefused) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    const char* name;
    SearchConfig config;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"fine equal to coarse", config(0, 0, 10, 2, 2), nullptr},
      {"all at zero bounds", config(0, 0, 0, 1, 1, 0, 1, 1), nullptr},
      {"fine above coarse", config(0, 0, 10, 2, 3), kSearchOutOfRange},
      {"zero step", config(0, 0, 10, 0, 0), kSearchOutOfRange},
      {"negative floor", config(-1, 0, 10, 2, 1), kSearchOutOfRange},
      {"floor above lower", config(3, 2, 10, 2, 1), kSearchOutOfRange},
      {"lower above upper", config(0, 11, 10, 2, 1), kSearchOutOfRange},
      {"negative margin", config(0, 0, 10, 2, 1, -1), kSearchOutOfRange},
      {"zero attempts", config(0, 0, 10, 2, 1, 1, 0), kSearchOutOfRange},
      {"zero failures", config(0, 0, 10, 2, 1, 1, 5, 0), kSearchOutOfRange},
      {"NaN wins over range", config(-1, 0, 10, 0, 1, nan), kSearchNonFinite},
      {"infinite upper", config(0, 0, inf, 2, 1), kSearchNonFinite},
      {"NaN floor", config(nan, 0, 10, 2, 1), kSearchNonFinite},
  };
  for (const Case& c : cases) {
    auto started = start_search_session(c.config);
    if (c.message == nullptr) {
      EXPECT_TRUE(started) << c.name;
    } else {
      ASSERT_FALSE(started) << c.name;
      EXPECT_EQ(started.error().message, c.message) << c.name;
    }
  }
}

// A paused session's checkpoint, edited as the case says.
std::string paused_checkpoint(void (*edit)(json::Value&)) {
  SearchSession session = *start_search_session(config(0, 0, 100, 10, 2));
  EXPECT_TRUE(accept_search_outcome(session, pass()));
  EXPECT_TRUE(accept_search_outcome(session, eval::Interrupted{}));
  auto value = json::encode(session);
  edit(value);
  return json::write_pretty(value);
}

void set(json::Value& v, const char* key, json::Value to) { *v.find(key) = std::move(to); }

TEST(SearchSessionTest, ResumeRefusesInItsOrder) {
  struct Case {
    const char* name;
    std::string checkpoint;
    std::string message;  // empty: resumes
  };
  const Case cases[] = {
      {"paused", paused_checkpoint([](json::Value&) {}), ""},
      {"optionals absent, unknown keys", paused_checkpoint([](json::Value& v) {
         auto& members = *v.as_object();
         std::erase_if(members, [](const json::Member& m) {
           return m.key == "best_score" || m.key == "best_passed" || m.key == "recommended_value";
         });
         members.push_back({"note", json::Value("x"), {}});
       }),
       ""},
      {"version 2 before the configuration", paused_checkpoint([](json::Value& v) {
         set(v, "schema_version", json::Value(std::uint64_t{2}));
         set(*v.find("config"), "fine_step", json::Value(50.0));
       }),
       "不支持的搜索 checkpoint 版本"},
      {"configuration", paused_checkpoint([](json::Value& v) {
         set(*v.find("config"), "fine_step", json::Value(50.0));
         set(v, "attempts", json::Value(std::uint64_t{9}));
       }),
       kSearchOutOfRange},
      {"attempts differ from the history",
       paused_checkpoint([](json::Value& v) { set(v, "attempts", json::Value(std::uint64_t{1})); }),
       "checkpoint 尝试次数与历史不一致"},
      {"a running session",
       paused_checkpoint([](json::Value& v) { set(v, "status", json::Value("running")); }),
       "只有暂停会话才能恢复"},
      {"duplicate key", R"({"schema_version":1,"schema_version":1})",
       "duplicate field `schema_version`"},
      {"missing history", paused_checkpoint([](json::Value& v) {
         std::erase_if(*v.as_object(), [](const json::Member& m) { return m.key == "history"; });
       }),
       "missing field `history`"},
  };
  for (const Case& c : cases) {
    auto resumed = resume_search_session(c.checkpoint);
    if (c.message.empty()) {
      ASSERT_TRUE(resumed) << c.name << ": " << resumed.error().message;
      EXPECT_EQ(resumed->status, SearchStatus::running) << c.name;
      EXPECT_EQ(resumed->current_candidate, 10) << c.name;
    } else {
      ASSERT_FALSE(resumed) << c.name;
      EXPECT_TRUE(resumed.error().message.starts_with(c.message))
          << c.name << ": " << resumed.error().message;
    }
  }
}

TEST(SearchSessionTest, TheCheckpointTextAndTheOutcomeForms) {
  SearchSession session = *start_search_session(config(0, 0, 25, 10, 2, 0.5, 4, 2));
  ASSERT_TRUE(accept_search_outcome(session, eval::Failed{"蓝屏"}));
  EXPECT_EQ(checkpoint_search_session(session),
            "{\n  \"schema_version\": 1,\n  \"config\": {\n    \"stock_floor\": 0.0,\n"
            "    \"lower_bound\": 0.0,\n    \"upper_bound\": 25.0,\n    \"coarse_step\": 10.0,\n"
            "    \"fine_step\": 2.0,\n    \"safety_margin\": 0.5,\n    \"max_attempts\": 4,\n"
            "    \"max_consecutive_failures\": 2\n  },\n  \"phase\": \"fine\",\n"
            "  \"status\": \"complete\",\n  \"current_candidate\": null,\n"
            "  \"best_passed\": null,\n  \"best_score\": null,\n"
            "  \"recommended_value\": null,\n  \"attempts\": 1,\n"
            "  \"consecutive_failures\": 1,\n  \"upper_bound\": 0.0,\n  \"history\": [\n"
            "    {\n      \"sequence\": 1,\n      \"candidate\": 0.0,\n      \"outcome\": {\n"
            "        \"Failed\": {\n          \"reason\": \"蓝屏\"\n        }\n      }\n    }\n"
            "  ]\n}");

  auto read = json::decode_text<std::vector<EvaluationOutcome>>(
      R"(["Crashed", {"Passed": {"score": 1}}, {"TemperatureExceeded": {"temperature_c": 96.5}},
          {"Crashed": null}, {"Failed": {"reason": "r"}}, {"Passed": {"score": 2, "extra": 0}},
          "ExternalOverride", "Interrupted"])");
  ASSERT_TRUE(read) << read.error().message;
  const std::vector<EvaluationOutcome> expected = {
      eval::Crashed{},   pass(1), eval::TemperatureExceeded{96.5}, eval::Crashed{},
      eval::Failed{"r"}, pass(2), eval::ExternalOverride{},        eval::Interrupted{}};
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(json::to_compact(expected),
            R"(["Crashed",{"Passed":{"score":1.0}},{"TemperatureExceeded":{"temperature_c":96.5}},)"
            R"("Crashed",{"Failed":{"reason":"r"}},{"Passed":{"score":2.0}},"ExternalOverride",)"
            R"("Interrupted"])");
  for (const char* refused : {R"("crashed")", R"("Passed")", R"({"Failed": {}})",
                              R"({"Crashed": null, "Interrupted": null})", R"({})", "1"}) {
    EXPECT_FALSE(json::decode_text<EvaluationOutcome>(refused)) << refused;
  }
  EXPECT_FALSE(json::decode_text<SearchPhase>(R"("Fine")"));
}

// Scripts drawn from fixed seeds: every step keeps the session's invariants, and the
// simulation reports what stepping by hand gives.
TEST(SearchSessionTest, SeededScriptsKeepTheInvariants) {
  for (std::uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
    std::mt19937 random(seed);
    for (int round = 0; round < 40; ++round) {
      auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
      const double lower = pick(5);
      const double coarse = 1 + pick(8);
      const double fine = 1 + pick(static_cast<int>(coarse));
      const SearchConfig c = config(pick(static_cast<int>(lower) + 1), lower, lower + pick(40),
                                    coarse, fine, pick(3), 1 + pick(12), 1 + pick(4));
      std::vector<EvaluationOutcome> outcomes;
      for (int i = pick(16); i > 0; --i) {
        const int kind = pick(12);
        outcomes.push_back(kind < 6    ? pass(pick(4))
                           : kind < 9  ? failure()
                           : kind < 11 ? EvaluationOutcome(eval::Interrupted{})
                                       : EvaluationOutcome(eval::Crashed{}));
      }
      const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      SearchSession session = *start_search_session(c);
      std::size_t used = 0;
      for (const auto& o : outcomes) {
        if (session.status != SearchStatus::running) break;
        const double bound = session.upper_bound;
        const SearchPhase phase = session.phase;
        ASSERT_TRUE(accept_search_outcome(session, o)) << where;
        EXPECT_LE(session.upper_bound, bound) << where;
        if (phase == SearchPhase::fine) { EXPECT_EQ(session.phase, SearchPhase::fine) << where; }
        EXPECT_EQ(session.attempts, session.history.size()) << where;
        if (session.status == SearchStatus::paused) {
          auto resumed = resume_search_session(checkpoint_search_session(session));
          ASSERT_TRUE(resumed) << where;
          session.status = SearchStatus::running;
          EXPECT_EQ(*resumed, session) << where;
        }
        ++used;
      }
      auto report = simulate_search_session({c, outcomes});
      ASSERT_TRUE(report) << where;
      EXPECT_EQ(report->session, session) << where;
      EXPECT_EQ(report->consumed_outcomes, used) << where;
      EXPECT_EQ(report->consumed_outcomes + report->remaining_outcomes, outcomes.size()) << where;
      EXPECT_NE(report->session.status, SearchStatus::paused) << where;
    }
  }
}

}  // namespace
}  // namespace kova::tuning
