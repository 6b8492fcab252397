#include "support/audio_drive/derived_steps.h"

#include <atomic>
#include <vector>

#include "offline/separation_mix.h"
#include "offline/separation_result_json.h"
#include "separation/derived_files.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

Result<double> gain_member(const Value& step, const char* name) {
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
  auto f = gain_member(step, "footsteps_db");
  auto g = gain_member(step, "gunfire_db");
  auto a = gain_member(step, "ambient_db");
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

}  // namespace

std::optional<Result<Value>> run_derived_step(platform::Platform& platform, const std::string& op, const Value& step) {
  if (op == "write_derived_stems") return commit_step(platform.files, step);
  if (op == "remix_separated_stems") return remix_step(platform, step);
  return std::nullopt;
}

}  // namespace kova::testing
