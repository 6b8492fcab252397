#pragma once
// The timer resolution scan: which requested resolution gives the most accurate
// Sleep(1) on this machine, measured on a coarse grid and then a fine grid around the
// coarse winner; among requests statistically as good as the best, the lowest wins.
// It runs only in the disposable probe process, which owns the requests it makes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "measure/timer/timer_stage.h"
#include "platform/platform.h"

namespace kova::measure {

// Smallest and largest requested value among two or more tied fine points; written
// as a two-number array.
struct TiedRange {
  double low = 0;
  double high = 0;
  bool operator==(const TiedRange&) const = default;
};

// The result's "tied_range": always present in the document, null when fewer than two
// fine points tie (a document without the key is not a result).
struct TiedRangeSlot {
  std::optional<TiedRange> range;
  bool operator==(const TiedRangeSlot&) const = default;
};

inline constexpr const char* kTimerSelectionPolicy =
    "粗扫后精扫；统计并列时选择稳定平台的最低请求值，避免结果向高值漂移";

struct TimerScanResult {
  double best_ms = 0;
  double legal_min_ms = 0;
  double legal_max_ms = 0;
  double noise_floor_ms = 0;
  bool statistically_unique = false;
  TiedRangeSlot tied_range;
  std::uint64_t requested_value_count = 0;
  std::uint64_t actual_value_count = 0;
  bool platform_collapsed = false;
  std::vector<TimerPoint> points;
  std::uint8_t scan_passes = kScanPasses;
  std::string selection_policy = kTimerSelectionPolicy;
  bool external_pressure = false;
  bool stable_across_blocks = false;
  std::uint64_t elapsed_ms = 0;

  static auto json_record() {
    using namespace json;
    using R = TimerScanResult;
    return record<R>(
        "TimerScanResult", field("best_ms", &R::best_ms), field("legal_min_ms", &R::legal_min_ms),
        field("legal_max_ms", &R::legal_max_ms), field("noise_floor_ms", &R::noise_floor_ms),
        field("statistically_unique", &R::statistically_unique),
        field("tied_range", &R::tied_range),
        field("requested_value_count", &R::requested_value_count),
        field("actual_value_count", &R::actual_value_count),
        field("platform_collapsed", &R::platform_collapsed), field("points", &R::points),
        field("scan_passes", &R::scan_passes), field("selection_policy", &R::selection_policy),
        field("external_pressure", &R::external_pressure),
        field("stable_across_blocks", &R::stable_across_blocks),
        field("elapsed_ms", &R::elapsed_ms));
  }
};

using WarningSink = std::function<void(const std::string& line)>;

// `budget` (96..=360) scales the samples per candidate and pass. The window is
// [lower_ms, upper_ms] inside the machine's legal range.
Result<TimerScanResult> scan_timer_resolutions(platform::Platform& platform, TimerFunctions& timer,
                                               double lower_ms, double upper_ms,
                                               std::uint64_t budget, const WarningSink& warn);

}  // namespace kova::measure

namespace kova::json {

template <>
struct Codec<measure::TiedRange> {
  static Decoded<measure::TiedRange> decode(const Value& v) {
    const Array* items = v.as_array();
    if (!items) return std::unexpected(invalid_type(v, "a two-number array"));
    if (items->size() != 2)
      return std::unexpected(invalid_value(v, "an array of exactly two numbers"));
    auto low = decode_as<double>((*items)[0]);
    if (!low) return std::unexpected(low.error());
    auto high = decode_as<double>((*items)[1]);
    if (!high) return std::unexpected(high.error());
    return measure::TiedRange{*low, *high};
  }
  static Value encode(const measure::TiedRange& r) {
    return Value::array({Value(r.low), Value(r.high)});
  }
};

template <>
struct Codec<measure::TiedRangeSlot> {
  static Decoded<measure::TiedRangeSlot> decode(const Value& v) {
    auto range = decode_as<std::optional<measure::TiedRange>>(v);
    if (!range) return std::unexpected(range.error());
    return measure::TiedRangeSlot{*range};
  }
  static Value encode(const measure::TiedRangeSlot& slot) { return encode_as(slot.range); }
};

}  // namespace kova::json
