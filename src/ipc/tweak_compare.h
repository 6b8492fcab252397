#pragma once
// The before/after frame comparison of one tweak while a game runs: a baseline with
// the tweak off, the tweak applied through its transaction, a second measurement,
// and the tweak given back the state it had before the test. The reply is the two
// frame-sampling reports side by side; nothing is judged.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"
#include "core/result.h"
#include "json/record.h"
#include "measure/frame_sample_report.h"

namespace kova::tweaks {
struct TweakContext;
}
namespace kova::measure {
struct PresentMonSampleState;
}

namespace kova::ipc {

inline constexpr const char* kComparisonBusy = "已有单项差异测试正在进行，请等待其完成";

struct TweakComparison {
  std::string tweak_id;
  std::string game_id;
  measure::FrameSampleReport before;
  measure::FrameSampleReport after;
  bool restored = true;
  bool original_applied = false;

  static auto json_record() {
    using namespace json;
    using R = TweakComparison;
    return record<R>("TweakComparison", field("tweak_id", &R::tweak_id), field("game_id", &R::game_id),
                     field("before", &R::before), field("after", &R::after), field("restored", &R::restored),
                     field("original_applied", &R::original_applied));
  }
};

// One frame measurement of the game for `seconds`: the sidecar's report, or its message.
using CompareFrameSampler = std::function<Result<json::Value>(const std::string& game_id, std::uint8_t seconds)>;

struct ComparisonRequest {
  std::string tweak_id;
  std::string game_id;
  std::uint8_t seconds = 0;
};

// Blocks for both measurements; each takes the frame-sampling flag for its own length.
Result<TweakComparison> compare_tweak_performance(tweaks::TweakContext& context,
                                                  measure::PresentMonSampleState& sampling,
                                                  const CompareFrameSampler& sample, const ComparisonRequest& request);

std::vector<app::CommandSpec> tweak_compare_commands(app::ProcessServices& services);

}  // namespace kova::ipc
