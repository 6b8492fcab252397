#pragma once
// The analysis cache: one document per source content, under the engine data
// folder's "analysis\<digest>\heuristic-candidate-v1.json", keyed by the SHA-256 of
// the source's bytes. A cache file that is unreadable or of another version stays
// where it is and fails every later analysis of that content until it is removed.
#include <atomic>
#include <optional>
#include <string>

#include "engine/checked_path.h"
#include "json/value.h"
#include "offline/analysis_result.h"
#include "offline/source_file.h"
#include "platform/processes.h"
#include "platform/random.h"

namespace kova::audio {

// The largest cache document, inclusive.
inline constexpr std::size_t kAnalysisCacheLimit = 61'440;

// The source's digest (64 lower-case hexadecimal digits), its size and last-write
// time compared at the start and the end of the pass.
EngineResult<std::string> hash_analysis_source(platform::FileSystem& files, const SourceFile& source,
                                               const std::atomic<bool>& cancel);
EngineResult<CheckedPath> analysis_cache_path(platform::FileSystem& files, const CheckedPath& data_dir,
                                              const std::string& digest);
// Nothing when there is no cache file; the record as read when it is valid.
EngineResult<std::optional<AnalysisResult>> read_analysis_cache(platform::FileSystem& files, const CheckedPath& path,
                                                                const std::string& digest);
// Writes the document of `result`. When its events do not fit the document's bound,
// it keeps the longest prefix that does and sets `events_truncated`, in `result` as
// in the file, so the answer is the record cached.
EngineResult<void> write_analysis_cache(platform::FileSystem& files, platform::Random& random,
                                        platform::Processes& processes, const CheckedPath& path, AnalysisResult& result);

// The document form (pretty-printed, fields in order) and the value form.
std::string analysis_result_document(const AnalysisResult& result);
json::Value analysis_result_value(const AnalysisResult& result);
// A document's text as the record ("invalid_json" with the reader's text).
EngineResult<AnalysisResult> parse_analysis_result(std::string_view text);

}  // namespace kova::audio
