/*
 * Maps step names onto the engine's calls for the local component and puts their results in the
 * answer form. A missing text member fails the step, whereas a refusal by the engine is answered
 * as "error". The steps without a "root" come first; the others share its reading.
 */
#include "support/audio_drive/semantic_steps.h"

#include "json/json.h"
#include "offline/semantic_model.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

Value availability_value(const audio::SemanticModelAvailability& a) {
  return audio::encode_semantic_model_availability(a);
}

}  // namespace

std::optional<Result<Value>> run_semantic_step(platform::Platform& platform, const std::string& op,
                                               const Value& step) {
  platform::FileSystem& files = platform.files;
  const auto show_text = [](const std::string& text) { return Value(text); };
  if (op == "verify_semantic_component") {
    auto component = text_member(step, "component");
    if (!component) return std::unexpected(component.error());
    return answer_of(audio::verify_semantic_component(files, *component), show_text);
  }
  if (op == "decode_model_progress") {
    auto text = text_member(step, "text");
    if (!text) return std::unexpected(text.error());
    auto parsed = json::parse(*text);
    // Text that is not JSON is answered in the same error form as a record the decoder refuses, so
    // a script can expect either.
    if (!parsed) return error_answer(audio::engine_error_from_json(parsed.error()));
    return answer_of(audio::decode_model_progress(*parsed), audio::encode_semantic_progress);
  }
  // Must stand before "root" is read: a step meant for another handler would otherwise fail for
  // lacking "root" instead of yielding nullopt.
  if (op != "load_semantic_runtime" && op != "configure_semantic_runtime" && op != "semantic_model_status")
    return std::nullopt;
  auto root = text_member(step, "root");
  if (!root) return std::unexpected(root.error());
  if (op == "load_semantic_runtime") return answer_of(audio::load_semantic_runtime(files, *root), show_text);
  if (op == "semantic_model_status") return value_answer(availability_value(audio::semantic_model_status(files, *root)));
  auto directory = text_member(step, "directory");
  const Value* trusted = step.find("trusted");
  // "trusted" has to be given as a boolean. An explicit false passes this check and is left to the
  // engine to judge.
  if (!directory || !trusted || !trusted->as_bool()) return fail("\"configure_semantic_runtime\" 需要 directory 和 trusted");
  return answer_of(audio::configure_semantic_runtime(files, platform.random, platform.processes, *root, *directory, *trusted->as_bool()),
                   availability_value);
}

}  // namespace kova::testing
