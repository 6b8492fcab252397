#include "measure/longframe/long_frame_windows.h"

#include "measure/sorted_json.h"
#include "measure/stats.h"

namespace kova::measure {

Result<LongFrameWindowSet> build_long_frame_windows(std::span<const FrameTimelinePoint> timeline,
                                                    const Stats& stats, std::uint64_t qpc_frequency_hz) {
  (void)timeline;
  (void)stats;
  (void)qpc_frequency_hz;
  return LongFrameWindowSet{};
}

std::string describe_long_frame_findings(const SlowestFrameMetrics& slowest, std::uint64_t incident_count) {
  (void)slowest;
  (void)incident_count;
  return {};
}

json::Value encode_long_frame_window(const LongFrameWindow& window) { return with_sorted_keys(json::encode(window)); }

json::Value encode_long_frame_entry(const LongFrameEntry& entry) { return with_sorted_keys(json::encode(entry)); }

}  // namespace kova::measure
