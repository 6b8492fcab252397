#include "offline/analysis_cache.h"

#include "documents/document_io.h"
#include "engine/engine_json.h"
#include "engine/owned_paths.h"
#include "json/json.h"
#include "offline/source_reading.h"
#include "platform/win_path.h"

namespace kova::json {

template <>
struct Enum<audio::CandidateCategory> {
  static constexpr std::pair<std::string_view, audio::CandidateCategory> variants[] = {
      {"footsteps", audio::CandidateCategory::footsteps},
      {"gunfire", audio::CandidateCategory::gunfire},
      {"ambient", audio::CandidateCategory::ambient},
      {"unknown_transient", audio::CandidateCategory::unknown_transient}};
};

template <>
struct Record<audio::CandidateEvent> {
  static auto layout() {
    using E = audio::CandidateEvent;
    return record<E>("CandidateEvent", field("category", &E::category), field("start_ms", &E::start_ms),
                     field("end_ms", &E::end_ms), field("confidence", &E::confidence),
                     field("evidence", &E::evidence));
  }
};

template <>
struct Record<audio::AnalysisResult> {
  static auto layout() {
    using R = audio::AnalysisResult;
    return record<R>("AnalysisResult", field("schema_version", &R::schema_version),
                     field("algorithm_version", &R::algorithm_version), optional_field("model_id", &R::model_id),
                     field("source_sha256", &R::source_sha256), field("sample_rate", &R::sample_rate),
                     field("channels", &R::channels), field("frames", &R::frames),
                     field("duration_seconds", &R::duration_seconds), field("events", &R::events),
                     field("events_truncated", &R::events_truncated),
                     field("category_controls_available", &R::category_controls_available),
                     field("evidence_scope", &R::evidence_scope), field("cache_hit", &R::cache_hit));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

constexpr const char* kAnalysisCancelledText = "离线分析已取消";

}  // namespace

std::string analysis_result_document(const AnalysisResult& result) { return json::to_pretty(result); }

json::Value analysis_result_value(const AnalysisResult& result) { return json::encode(result); }

EngineResult<AnalysisResult> parse_analysis_result(std::string_view text) {
  return decode_engine_document<AnalysisResult>(text);
}

EngineResult<std::string> hash_analysis_source(platform::FileSystem& files, const SourceFile& from,
                                               const std::atomic<bool>& cancel) {
  auto source = open_source(files, from);
  if (!source) return std::unexpected(source.error());
  if (!is_source_sized(source->metadata)) return engine_fail("source_size", "来源为空、非普通文件或超过 2 GiB");
  auto hashed = hash_open_source(files, *source->file, cancel, EngineError{kAnalysisCancelledText, "cancelled"});
  if (!hashed) return std::unexpected(hashed.error());
  auto after = source_metadata(files, *source->file);
  if (!after) return std::unexpected(after.error());
  if (!same_source_state(source->metadata, *after))
    return engine_fail("external_change", "来源在分析前后发生外部修改，结果不保存");
  return std::move(hashed->sha256);
}

EngineResult<CheckedPath> analysis_cache_path(platform::FileSystem& files, const CheckedPath& data_dir,
                                              const std::string& digest) {
  // "analysis", the digest and the document's fixed name below the data folder, in
  // one walk of the path rule from the drive down.
  const std::string name = std::string(kAnalysisAlgorithm) + ".json";
  const std::string_view names[] = {digest, name};
  return join_safe_entries(files, platform::win_path::join(data_dir.text(), "analysis"), names);
}

EngineResult<std::optional<AnalysisResult>> read_analysis_cache(platform::FileSystem& files, const CheckedPath& path,
                                                                const std::string& digest) {
  if (auto there = owned_path_attributes(files, path); !there) {
    if (platform::is_not_found(there.error())) return std::optional<AnalysisResult>();
    return engine_fail(engine_error_from_io(there.error()));
  }
  auto text = read_document_bounded(files, path.text());
  if (!text) return std::unexpected(text.error());
  auto record = parse_analysis_result(*text);
  if (!record) return std::unexpected(record.error());
  if (record->schema_version != 1 || record->algorithm_version != kAnalysisAlgorithm ||
      record->source_sha256 != digest || record->category_controls_available)
    return engine_fail("analysis_cache_invalid", "分析缓存版本或来源身份不一致");
  return std::optional<AnalysisResult>(std::move(*record));
}

EngineResult<void> write_analysis_cache(platform::FileSystem& files, platform::Random& random,
                                        platform::Processes& processes, const CheckedPath& path, AnalysisResult& result) {
  std::string document = analysis_result_document(result);
  if (document.size() > kAnalysisCacheLimit) {
    // The longest prefix of events whose document fits: the size grows with each
    // event, so a search over the count finds it.
    AnalysisResult kept = result;
    kept.events_truncated = true;
    std::size_t fits = 0;
    std::size_t over = result.events.size();
    while (over - fits > 1) {
      const std::size_t middle = fits + (over - fits) / 2;
      kept.events.assign(result.events.begin(), result.events.begin() + static_cast<std::ptrdiff_t>(middle));
      if (analysis_result_document(kept).size() <= kAnalysisCacheLimit) fits = middle;
      else over = middle;
    }
    kept.events.assign(result.events.begin(), result.events.begin() + static_cast<std::ptrdiff_t>(fits));
    document = analysis_result_document(kept);
    if (document.size() > kAnalysisCacheLimit) return engine_fail("analysis_cache_size", "候选事件过多，结果超过缓存上限");
    result = std::move(kept);
  }
  return write_document_atomic(files, random, processes, path.text(), document);
}

}  // namespace kova::audio
