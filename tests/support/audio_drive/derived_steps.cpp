#include "support/audio_drive/derived_steps.h"

#include <atomic>
#include <vector>

#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "offline/assisted_eq.h"
#include "offline/separation_mix.h"
#include "offline/separation_result_json.h"
#include "separation/derived_files.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

Result<double> number_member(const Value& step, const char* name) {
  const Value* v = step.find(name);
  if (!v || !v->as_f64()) return fail(std::string("步骤缺少数值 \"") + name + "\"");
  return *v->as_f64();
}

Result<Value> commit_step(platform::FileSystem& files, const Value& step) {
  auto temps = paths_member(step, "temps");
  auto targets = paths_member(step, "targets");
  if (!temps || !targets) return fail(!temps ? temps.error() : targets.error());
  std::vector<audio::CheckedPath> checked[2];
  for (int list = 0; list < 2; ++list) {
    for (const std::string& path : list == 0 ? *temps : *targets) {
      auto one = audio::check_safe_path(files, path);
      if (!one) return error_answer(one.error());
      checked[list].push_back(*one);
    }
  }
  return answer_of(audio::write_derived_stems(files, checked[0], checked[1]), 0);
}

Result<Value> remix_step(platform::Platform& platform, const Value& step) {
  auto base = text_member(step, "base");
  if (!base) return std::unexpected(base.error());
  const Value* result_value = step.find("result");
  if (!result_value) return fail("步骤缺少 \"result\"");
  auto result = audio::decode_separation_result(*result_value);
  if (!result) return error_answer(result.error());
  auto f = number_member(step, "footsteps_db");
  auto g = number_member(step, "gunfire_db");
  auto a = number_member(step, "ambient_db");
  if (!f || !g || !a) return fail(!f ? f.error() : !g ? g.error() : a.error());
  std::optional<std::string> solo;
  if (const Value* s = step.find("solo"); s && !s->is_null()) {
    if (!s->as_string()) return fail("\"solo\" 必须是文本或 null");
    solo = *s->as_string();
  }
  const std::atomic<bool> cancel{flag_member(step, "cancelled")};
  return answer_of(audio::remix_separated_stems({platform.files, platform.directories}, platform.random, *base,
                                                *result, *f, *g, *a, cancel, solo),
                   [](const std::string& path) { return Value(path); });
}

Result<Value> segment_range_step(const Value& step) {
  auto start = number_member(step, "start_seconds");
  auto end = number_member(step, "end_seconds");
  const Value* frames = step.find("frames");
  const Value* rate = step.find("sample_rate");
  if (!start || !end || !frames || !frames->as_u64() || !rate || !rate->as_u64() || *rate->as_u64() == 0)
    return fail("\"check_segment_range\" 需要 start_seconds、end_seconds、frames 和 sample_rate");
  return answer_of(audio::check_segment_range(*start, *end, *frames->as_u64(),
                                              static_cast<std::uint32_t>(*rate->as_u64())),
                   [](const audio::SegmentFrames& f) { return Value::object({{"first", f.first}, {"end", f.end}}); });
}

Result<Value> measure_step(platform::FileSystem& files, const Value& step, const std::atomic<bool>& cancel) {
  auto path = text_member(step, "path");
  const Value* segment_value = step.find("segment");
  if (!path || !segment_value) return fail("\"measure_segment_band_levels\" 需要 path 和 segment");
  auto segment = audio::decode_segment(*segment_value);
  if (!segment) return error_answer(segment.error());
  return answer_of(audio::measure_segment_band_levels(files, *path, *segment, cancel),
                   audio::segment_band_levels_value);
}

Result<Value> render_step(platform::Platform& platform, const Value& step, const std::atomic<bool>& cancel) {
  auto path = text_member(step, "path");
  auto base = text_member(step, "base");
  const Value* basic_value = step.find("basic_dsp");
  if (!path || !base || !basic_value) return fail("\"render_assisted_preview\" 需要 path、base 和 basic_dsp");
  auto basic = audio::basic_dsp_from_json(*basic_value);
  if (!basic) return error_answer(basic.error());
  std::optional<audio::RealtimeReference> reference;
  if (const Value* r = step.find("realtime_reference"); r && !r->is_null()) {
    auto decoded = audio::realtime_reference_from_json(*r);
    if (!decoded) return error_answer(decoded.error());
    reference = std::move(*decoded);
  }
  return answer_of(audio::render_assisted_preview({platform.files, platform.directories}, platform.random, *path,
                                                  *base, *basic, reference, cancel),
                   [](const audio::AssistedPreview& p) {
                     return Value::object({{"path", p.path}, {"source_sha256", p.source_sha256}});
                   });
}

}  // namespace

std::optional<Result<Value>> run_derived_step(platform::Platform& platform, const std::string& op, const Value& step) {
  if (op == "write_derived_stems") return commit_step(platform.files, step);
  if (op == "remix_separated_stems") return remix_step(platform, step);
  if (op == "check_segment_range") return segment_range_step(step);
  const std::atomic<bool> cancel{flag_member(step, "cancelled")};
  if (op == "measure_segment_band_levels") return measure_step(platform.files, step, cancel);
  if (op == "render_assisted_preview") return render_step(platform, step, cancel);
  return std::nullopt;
}

}  // namespace kova::testing
