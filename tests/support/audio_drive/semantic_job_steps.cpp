/*
 * Carries out one separation job within a script step and answers its outcome with the last
 * progress record. Malformed members fail the step itself, while a refusal by the engine becomes
 * an "error" answer. The job is called on the step's own thread; a helper thread may meanwhile set
 * the cancel flag that both hold by reference. That helper is joined before the progress is
 * encoded, and the flag is declared ahead of it so that it outlives the thread.
 */
#include "support/audio_drive/semantic_job_steps.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "offline/semantic_job.h"
#include "offline/separation_result_json.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

// A null `object` is allowed, so a step without "limits" gets the fallbacks. A member that is no
// number also falls back instead of failing the step.
double job_number_or(const Value* object, const char* name, double fallback) {
  const Value* v = object ? object->find(name) : nullptr;
  return v && v->as_f64() ? *v->as_f64() : fallback;
}

// No "references" member means an empty list, not an error. An entry needs its category, but a
// missing time reads as 0.
Result<std::vector<audio::Reference>> references_of(const Value& step) {
  std::vector<audio::Reference> out;
  const Value* list = step.find("references");
  if (!list) return out;
  if (!list->is_array()) return fail("\"references\" 必须是数组");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Value& r = *list->at(i);
    auto category = text_member(r, "category");
    if (!category) return std::unexpected(category.error());
    out.push_back({*category, job_number_or(&r, "start_seconds", 0), job_number_or(&r, "end_seconds", 0)});
  }
  return out;
}

// Sets the flag after `seconds` unless the job ended first.
class DelayedCancel {
 public:
  DelayedCancel(std::atomic<bool>& flag, std::optional<double> seconds) {
    if (!seconds) return;
    thread_ = std::thread([this, &flag, seconds] {
      std::unique_lock lock(mutex_);
      // The predicate makes the wait ignore spurious wakeups. It yields false only when the time
      // ran out with `ended_` still unset, so a finished job is not cancelled late.
      if (!ended_changed_.wait_for(lock, std::chrono::duration<double>(*seconds), [this] { return ended_; }))
        flag = true;
    });
  }
  ~DelayedCancel() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_all();
    // Without a delay no thread was started and there is nothing to join. Destroying a std::thread
    // that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

std::optional<Result<Value>> run_semantic_job_step(platform::Platform& platform, const std::string& op, const Value& step) {
  if (op != "run_semantic_separation") return std::nullopt;
  auto source = text_member(step, "source");
  auto data_dir = text_member(step, "data_dir");
  auto component = text_member(step, "component");
  auto references = references_of(step);
  if (!source || !data_dir || !component) return fail(!source ? source.error() : !data_dir ? data_dir.error() : component.error());
  if (!references) return std::unexpected(references.error());
  const Value* limits_value = step.find("limits");
  audio::SemanticJobLimits limits;
  // Multiplied before the cast so that fractions of a second survive: 0.25 becomes 250 ms, and the
  // default 1800 becomes 1800000 ms.
  limits.timeout = std::chrono::milliseconds(
      static_cast<std::int64_t>(job_number_or(limits_value, "timeout_seconds", 1800) * 1000));
  limits.poll = std::chrono::milliseconds(static_cast<std::int64_t>(job_number_or(limits_value, "poll_ms", 100)));
  const Value* cancel_after = step.find("cancel_after_seconds");
  std::atomic<bool> cancel{false};
  audio::SemanticProgress progress;
  // A folder refused here is answered without "progress", since no job has started.
  auto folder = audio::check_safe_path(platform.files, *data_dir);
  if (!folder) return error_answer(folder.error());
  // Only a placeholder: the result must outlive the block below, which assigns the real one.
  audio::EngineResult<audio::SeparationResult> result = audio::engine_fail("", "");
  {
    DelayedCancel delayed(cancel, cancel_after && cancel_after->as_f64() ? cancel_after->as_f64() : std::nullopt);
    result = audio::run_semantic_separation(platform, *source, *folder, *component, *references, cancel, progress,
                                            limits);
  }
  const Value last = audio::encode_semantic_progress(progress.value);
  if (!result) return Value::object({{"error", audio::engine_error_json(result.error())}, {"progress", last}});
  auto value = audio::separation_result_value(*result);
  if (!value) return Value::object({{"error", audio::engine_error_json(value.error())}, {"progress", last}});
  return Value::object({{"value", std::move(*value)}, {"progress", last}});
}

}  // namespace kova::testing
