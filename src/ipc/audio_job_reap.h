#pragma once
// Collecting an offline job's thread: only once it has ended, so a command never
// waits on a running job. Its cancel flag goes with it, so a cancel that comes after
// the end changes nothing, and a thread whose body failed is told apart from a job
// that answered an error.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/named_thread.h"
#include "ipc/audio_slot.h"

namespace kova::ipc {

template <class R>
using JobThread = audio::NamedTask<std::expected<R, std::string>>;

// Nothing while there is no thread or it still runs; else the thread taken out and
// joined, the flag dropped, and the job's outcome (`abnormal` for a failed body).
template <class R>
std::optional<std::expected<R, std::string>> take_ended_job(std::optional<JobThread<R>>& thread,
                                                           CancelFlag& cancel,
                                                           std::string_view abnormal) {
  if (!thread || !thread->finished()) return std::nullopt;
  JobThread<R> ended = std::move(*thread);
  thread.reset();
  cancel.reset();
  auto joined = ended.join();
  if (!joined) return std::unexpected(std::string(abnormal));
  return std::move(*joined);
}

// The exit's end of a job: the flag raised, the thread taken out and waited for, its
// outcome dropped.
template <class R>
void cancel_and_join_job(std::optional<JobThread<R>>& thread, CancelFlag& cancel) {
  if (cancel) cancel->store(true);
  if (thread) {
    JobThread<R> running = std::move(*thread);
    thread.reset();
    (void)running.join();
  }
  cancel.reset();
}

}  // namespace kova::ipc
