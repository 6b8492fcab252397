#pragma once
// A search session run against recorded outcomes instead of real evaluations: each
// outcome, in list order, is the result of whichever candidate is current. Every pause
// is resolved through the JSON checkpoint at once, so a simulation also proves that
// form end to end. Reached from the front end and from "--hardware-search-simulate
// IN OUT".
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "platform/files.h"
#include "tuning/search_session.h"

namespace kova::tuning {

struct SearchSimulationInput {
  SearchConfig config;
  std::vector<EvaluationOutcome> outcomes;

  static auto json_record() {
    using I = SearchSimulationInput;
    return json::record<I>("SearchSimulationInput", json::field("config", &I::config),
                           json::field("outcomes", &I::outcomes));
  }
};

struct SearchSimulationReport {
  SearchSession session;  // never paused
  std::uint64_t consumed_outcomes = 0;
  std::uint64_t remaining_outcomes = 0;  // consumed + remaining = the input's length

  static auto json_record() {
    using R = SearchSimulationReport;
    return json::record<R>("SearchSimulationReport", json::field("session", &R::session),
                           json::field("consumed_outcomes", &R::consumed_outcomes),
                           json::field("remaining_outcomes", &R::remaining_outcomes));
  }
};

Result<SearchSimulationReport> simulate_search_session(SearchSimulationInput input);

// "--hardware-search-simulate IN OUT": nothing, or the message of the error record.
Result<void> run_hardware_search_simulate(platform::FileSystem& files,
                                          const std::string& input_path,
                                          const std::string& output_path);

}  // namespace kova::tuning
