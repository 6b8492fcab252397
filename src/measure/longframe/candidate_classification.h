#pragma once
// Names possible causes of a diagnostic's long frames without claiming one: five
// fixed categories tested against fixed thresholds, each that passes a candidate
// with its confidence, its supporting windows, evidence for and against, its data
// sources and how to check it. Without a candidate the report says which evidence
// was missing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace kova::measure {

struct LongFrameDiagnosticReport;

inline constexpr const char* kCandidatesFormedStatus = "已生成相关候选；尚未确认原因";
inline constexpr const char* kNoIncidentsReason = "本轮没有可关联的相对异常事件";

inline constexpr const char* kCpuSchedulingCategory = "CPU 调度竞争";
inline constexpr const char* kGpuRenderCategory = "GPU 渲染压力";
inline constexpr const char* kDisplayChainCategory = "显示链路等待";
inline constexpr const char* kInterruptCategory = "DPC/ISR 异常";
inline constexpr const char* kBackgroundCategory = "后台 CPU/I/O 竞争";

struct LongFrameCandidate {
  std::string category;
  std::string confidence;  // "较高", "中" or "低"
  std::string summary;
  std::vector<std::uint64_t> incident_ranks;
  std::vector<std::string> support_evidence;
  std::vector<std::string> counter_evidence;  // always ends with the tool-write note
  std::vector<std::string> data_sources;
  std::string suggested_validation;
  std::vector<std::string> background_contributors;

  bool operator==(const LongFrameCandidate&) const = default;
  static auto json_record() {
    using namespace json;
    using C = LongFrameCandidate;
    return record<C>(
        "LongFrameCandidate", field("category", &C::category), field("confidence", &C::confidence),
        field("summary", &C::summary), field("incident_ranks", &C::incident_ranks),
        field("support_evidence", &C::support_evidence),
        field("counter_evidence", &C::counter_evidence), field("data_sources", &C::data_sources),
        field("suggested_validation", &C::suggested_validation),
        field("background_contributors", &C::background_contributors));
  }
};

struct CandidateClassificationReport {
  std::string status;
  std::vector<LongFrameCandidate> candidates;
  std::vector<std::string> insufficient_reasons;

  bool operator==(const CandidateClassificationReport&) const = default;
  static auto json_record() {
    using namespace json;
    using R = CandidateClassificationReport;
    return record<R>("CandidateClassificationReport", field("status", &R::status),
                     field("candidates", &R::candidates),
                     field("insufficient_reasons", &R::insufficient_reasons));
  }
};

// Reads the finished report (its stage fields, statistics, incidents and system
// correlation); never fails.
CandidateClassificationReport classify_long_frame_candidates(
    const LongFrameDiagnosticReport& report);

// "证据不足", no candidates and the one reason.
CandidateClassificationReport classification_unavailable(std::string reason);

// The note on our own policy writes during the capture, from their count.
std::string tool_write_note_text(std::uint64_t capture_write_count);
// Appends the note for the report's policy writes to `counter_evidence`.
void tool_write_note(const LongFrameDiagnosticReport& report,
                     std::vector<std::string>& counter_evidence);

// 0 to 4 for the five category labels, 5 for any other text.
int long_frame_category_rank(std::string_view category);
// "较高" 3, "中" 2, anything else 1.
int long_frame_confidence_rank(std::string_view confidence);

// A generic JSON value (keys written in byte order).
json::Value encode_candidate_classification(const CandidateClassificationReport& report);

}  // namespace kova::measure
