#include "support/audio_drive/offline_steps.h"

#include "core/text.h"
#include "json/json.h"
#include "offline/analysis.h"
#include "offline/analysis_cache.h"
#include "offline/media.h"
#include "storage/sha256.h"

namespace kova::testing {
namespace {

using json::Value;

Value offline_value(Value value) { return Value::object({{"value", std::move(value)}}); }
Value offline_error(const audio::EngineError& error) {
  return Value::object({{"error", audio::engine_error_json(error)}});
}

Value progress_json(const audio::AnalysisProgress& p) {
  return Value::object({{"source_sha256", p.source_sha256 ? Value(*p.source_sha256) : Value()},
                        {"state", p.state},
                        {"evidence_scope", p.evidence_scope},
                        {"processed_seconds", p.processed_seconds},
                        {"duration_seconds", p.duration_seconds},
                        {"events_found", p.events_found},
                        {"progress", json::encode(p.progress)}});
}

Result<std::string> offline_text(const Value& step, const char* name) {
  const Value* v = step.find(name);
  if (!v || !v->as_string()) return fail(std::string("步骤缺少文本 \"") + name + "\"");
  return *v->as_string();
}

}  // namespace

std::optional<Result<Value>> run_offline_step(platform::Platform& platform, const std::string& op, const Value& step) {
  if (op != "decode_media" && op != "decode_for_separation" && op != "hash_source_file" &&
      op != "run_offline_analysis" && op != "read_analysis_cache")
    return std::nullopt;
  auto path = offline_text(step, "path");
  if (!path) return std::unexpected(path.error());
  const Value* cancelled = step.find("cancelled");
  const std::atomic<bool> cancel{cancelled && cancelled->as_bool().value_or(false)};
  platform::FileSystem& files = platform.files;
  if (op == "decode_media") {
    auto summary = audio::decode_media(files, *path, cancel);
    return summary ? offline_value(audio::media_summary_json(*summary)) : offline_error(summary.error());
  }
  if (op == "decode_for_separation") {
    auto decoded = audio::decode_for_separation(files, *path, cancel);
    if (!decoded) return offline_error(decoded.error());
    const std::string_view bytes(reinterpret_cast<const char*>(decoded->samples.data()),
                                 decoded->samples.size() * sizeof(float));
    return offline_value(Value::object({{"sample_rate", decoded->sample_rate},
                                        {"channels", decoded->channels},
                                        {"frames", decoded->frames},
                                        {"samples_sha256", text::ascii_lower(storage::sha256_upper_hex(bytes))}}));
  }
  if (op == "hash_source_file") {
    auto digest = audio::hash_source_file(files, *path, cancel);
    return digest ? offline_value(Value(*digest)) : offline_error(digest.error());
  }
  if (op == "read_analysis_cache") {
    auto digest = offline_text(step, "digest");
    if (!digest) return std::unexpected(digest.error());
    auto checked = audio::check_safe_path(files, *path);
    if (!checked) return offline_error(checked.error());
    auto cached = audio::read_analysis_cache(files, *checked, *digest);
    if (!cached) return offline_error(cached.error());
    return offline_value(*cached ? audio::analysis_result_value(**cached) : Value());
  }
  auto data_dir = offline_text(step, "data_dir");
  if (!data_dir) return std::unexpected(data_dir.error());
  auto folder = audio::check_safe_path(files, *data_dir);
  if (!folder) return offline_error(folder.error());
  Value records = Value::array();
  audio::AnalysisProgressCell progress(
      audio::AnalysisProgress{std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0},
      [&records](const audio::AnalysisProgress& p) { records.push_back(progress_json(p)); });
  auto result = audio::run_offline_analysis({files, platform.random, platform.processes}, *path, *folder, cancel, progress);
  if (!result) return Value::object({{"error", audio::engine_error_json(result.error())}, {"progress", std::move(records)}});
  return offline_value(Value::object({{"result", audio::analysis_result_value(*result)}, {"progress", std::move(records)}}));
}

}  // namespace kova::testing
