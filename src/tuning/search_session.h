#pragma once
// A coarse-and-fine search over one tuning parameter: the session proposes a
// candidate, takes the outcome of evaluating it, records the attempt and moves on,
// upward in coarse steps until a candidate fails or the range runs out, then in fine
// steps below the boundary. Fuses end it after too many attempts or failures in a row,
// a safety outcome halts it, an interruption pauses it; a paused session is written
// as a JSON checkpoint and resumed from that text. Pure computation over values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/externally_tagged.h"
#include "json/json.h"

namespace kova::tuning {

inline constexpr const char* kSearchNonFinite = "搜索参数不能包含 NaN 或无穷值";
inline constexpr const char* kSearchOutOfRange = "搜索范围、步长、安全余量或熔断参数无效";

// Candidates may overshoot the session's upper bound by this absolute amount (2^-52)
// and are then taken as the bound itself.
inline constexpr double kSearchBoundTolerance = 2.220446049250313e-16;

struct SearchConfig {
  double stock_floor = 0;
  double lower_bound = 0;
  double upper_bound = 0;
  double coarse_step = 0;
  double fine_step = 0;
  double safety_margin = 0;
  std::uint64_t max_attempts = 0;
  std::uint64_t max_consecutive_failures = 0;

  bool operator==(const SearchConfig&) const = default;
  static auto json_record() {
    using C = SearchConfig;
    return json::record<C>(
        "SearchConfig", json::field("stock_floor", &C::stock_floor),
        json::field("lower_bound", &C::lower_bound), json::field("upper_bound", &C::upper_bound),
        json::field("coarse_step", &C::coarse_step), json::field("fine_step", &C::fine_step),
        json::field("safety_margin", &C::safety_margin),
        json::field("max_attempts", &C::max_attempts),
        json::field("max_consecutive_failures", &C::max_consecutive_failures));
  }
};

enum class SearchPhase : std::uint8_t { coarse, fine };
enum class SearchStatus : std::uint8_t { running, complete, tripped, halted, paused };

namespace evaluation {

struct Passed {
  static constexpr std::string_view json_variant = "Passed";
  double score = 0;
  bool operator==(const Passed&) const = default;
  static auto json_record() {
    return json::record<Passed>("Passed", json::field("score", &Passed::score));
  }
};
struct Failed {
  static constexpr std::string_view json_variant = "Failed";
  std::string reason;
  bool operator==(const Failed&) const = default;
  static auto json_record() {
    return json::record<Failed>("Failed", json::field("reason", &Failed::reason));
  }
};
struct TemperatureExceeded {
  static constexpr std::string_view json_variant = "TemperatureExceeded";
  double temperature_c = 0;
  bool operator==(const TemperatureExceeded&) const = default;
  static auto json_record() {
    return json::record<TemperatureExceeded>(
        "TemperatureExceeded", json::field("temperature_c", &TemperatureExceeded::temperature_c));
  }
};
struct ExternalOverride {
  static constexpr std::string_view json_variant = "ExternalOverride";
  bool operator==(const ExternalOverride&) const = default;
};
struct Crashed {
  static constexpr std::string_view json_variant = "Crashed";
  bool operator==(const Crashed&) const = default;
};
struct Interrupted {
  static constexpr std::string_view json_variant = "Interrupted";
  bool operator==(const Interrupted&) const = default;
};

}  // namespace evaluation

// The outcome of evaluating one search candidate (not the candidate runner's
// `ReplayOutcome`: other variants, other names).
using EvaluationOutcome =
    std::variant<evaluation::Passed, evaluation::Failed, evaluation::TemperatureExceeded,
                 evaluation::ExternalOverride, evaluation::Crashed, evaluation::Interrupted>;

struct SearchAttempt {
  std::uint64_t sequence = 0;
  double candidate = 0;
  EvaluationOutcome outcome;

  bool operator==(const SearchAttempt&) const = default;
  static auto json_record() {
    using A = SearchAttempt;
    return json::record<A>("SearchAttempt", json::field("sequence", &A::sequence),
                           json::field("candidate", &A::candidate),
                           json::field("outcome", &A::outcome));
  }
};

struct SearchSession {
  std::uint32_t schema_version = 1;
  SearchConfig config;
  SearchPhase phase = SearchPhase::coarse;
  SearchStatus status = SearchStatus::running;
  std::optional<double> current_candidate;  // while running or paused
  std::optional<double> best_passed;        // set together with best_score
  std::optional<double> best_score;
  std::optional<double> recommended_value;  // once the session has ended
  std::uint64_t attempts = 0;               // always history.size()
  std::uint64_t consecutive_failures = 0;
  double upper_bound = 0;  // only ever shrinks
  std::vector<SearchAttempt> history;

  bool operator==(const SearchSession&) const = default;
  static auto json_record() {
    using S = SearchSession;
    return json::record<S>("SearchSession", json::field("schema_version", &S::schema_version),
                           json::field("config", &S::config), json::field("phase", &S::phase),
                           json::field("status", &S::status),
                           json::optional_field("current_candidate", &S::current_candidate),
                           json::optional_field("best_passed", &S::best_passed),
                           json::optional_field("best_score", &S::best_score),
                           json::optional_field("recommended_value", &S::recommended_value),
                           json::field("attempts", &S::attempts),
                           json::field("consecutive_failures", &S::consecutive_failures),
                           json::field("upper_bound", &S::upper_bound),
                           json::field("history", &S::history));
  }
};

Result<void> validate_search_config(const SearchConfig& config);
Result<SearchSession> start_search_session(const SearchConfig& config);
// On success the session has taken the outcome; a refusal leaves it unchanged.
Result<void> accept_search_outcome(SearchSession& session, EvaluationOutcome outcome);
std::string checkpoint_search_session(const SearchSession& session);
Result<SearchSession> resume_search_session(std::string_view checkpoint);

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::SearchPhase> {
  using P = kova::tuning::SearchPhase;
  static constexpr std::pair<std::string_view, P> variants[] = {{"coarse", P::coarse},
                                                                {"fine", P::fine}};
};

template <>
struct kova::json::Enum<kova::tuning::SearchStatus> {
  using S = kova::tuning::SearchStatus;
  static constexpr std::pair<std::string_view, S> variants[] = {{"running", S::running},
                                                                {"complete", S::complete},
                                                                {"tripped", S::tripped},
                                                                {"halted", S::halted},
                                                                {"paused", S::paused}};
};

template <>
struct kova::json::ExternallyTagged<kova::tuning::EvaluationOutcome> {
  static constexpr std::string_view name = "EvaluationOutcome";
};
