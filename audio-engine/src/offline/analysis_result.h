#pragma once
// The candidate analysis's result: the source's identity and format and its
// candidate events, returned to the front end and stored as the cache document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::audio {

inline constexpr const char* kAnalysisAlgorithm = "heuristic-candidate-v1";
inline constexpr const char* kAnalysisEvidenceScope = "native_offline_heuristic_candidates_not_semantic_model";
inline constexpr const char* kCandidateEvidence = "heuristic_candidate_not_model";

enum class CandidateCategory { footsteps, gunfire, ambient, unknown_transient };

struct CandidateEvent {
  CandidateCategory category = CandidateCategory::unknown_transient;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  float confidence = 0;
  std::string evidence;

  bool operator==(const CandidateEvent&) const = default;
};

struct AnalysisResult {
  std::uint32_t schema_version = 1;
  std::string algorithm_version;
  std::optional<std::string> model_id;
  std::string source_sha256;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  double duration_seconds = 0;
  std::vector<CandidateEvent> events;
  bool events_truncated = false;
  bool category_controls_available = false;
  std::string evidence_scope;
  bool cache_hit = false;

  bool operator==(const AnalysisResult&) const = default;
};

}  // namespace kova::audio
