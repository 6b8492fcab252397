/*
 * Gives each automatic session one slot and one background worker, and turns what the worker sends
 * back into a slot state and then a status. A slot begins as analysing with an open channel, or as
 * degraded when its worker cannot start; polling moves it on to selected, uncertain or degraded,
 * and a re-analysis puts it back to analysing. Slot and worker own the channel jointly, so
 * dropping a slot never waits for its worker. Only the channel is locked; the slot map is not, so
 * calls that touch the same map must not overlap.
 */
#include "games/governor/thread_analysis_slots.h"

#include <algorithm>
#include <set>

#include "platform/clock.h"
#include "platform/sys_error.h"

namespace kova::games::governor {
namespace {

using State = ThreadAnalysisSlot::State;

// Stops at 255, since a wrap to 0 would make a used-up slot look entitled to another analysis.
std::uint8_t one_more(std::uint8_t count) { return count == 255 ? count : static_cast<std::uint8_t>(count + 1); }

// Every state change after creation goes through here, so a channel or selection of the former
// state cannot linger. Anything the new state needs must therefore be set after this call. The
// thread counts are left alone.
void become(ThreadAnalysisSlot& slot, State state, std::string message = {}) {
  slot.state = state;
  slot.channel.reset();
  slot.selection.reset();
  slot.message = std::move(message);
}

// Closes the channel when the worker's body ends, however it ends.
struct ChannelCloser {
  std::shared_ptr<ThreadAnalysisChannel> channel;
  ~ChannelCloser() { channel->close(); }
};

void judge_report(ThreadAnalysisSlot& slot, const AutoSessionKey& key, const probes::ThreadAnalysisReport& report) {
  // Clamped rather than cut: 4294967296 threads become 4294967295, where a plain cast would give
  // 0. Both figures are stored before any verdict, so an uncertain slot shows them too.
  slot.observed_threads = static_cast<std::uint32_t>(std::min<std::uint64_t>(report.observed_threads, UINT32_MAX));
  slot.stable_parallelism_estimate = report.stable_parallelism_estimate;
  // The pid alone is not enough, because the system may give it to a new process; the creation
  // time tells the two apart.
  if (report.pid != key.pid || report.creation_time != key.creation_time)
    return become(slot, State::uncertain, thread_text::kOtherInstance);
  const probes::ThreadCandidate* eligible = nullptr;
  std::size_t count = 0;
  for (const auto& candidate : report.candidates) {
    if (!candidate.eligible_for_validation) continue;
    ++count;
    if (!eligible) eligible = &candidate;
  }
  if (count == 0) return become(slot, State::uncertain, thread_text::kNoCandidate);
  if (count > 1) return become(slot, State::uncertain, thread_text::kSeveralCandidates);
  become(slot, State::selected);
  // Has to follow become(), which clears the selection.
  slot.selection = ThreadSelection{key.game_id, key.creation_time, key.pid, eligible->tid,
                                   eligible->thread_creation_time};
}

}  // namespace

void ThreadAnalysisChannel::send(ThreadAnalysisOutcome outcome) {
  std::lock_guard hold(lock_);
  // An outcome sent after close is dropped, and a second one sent before the first is received
  // replaces it.
  if (!closed_) value_ = std::move(outcome);
}

void ThreadAnalysisChannel::close() {
  std::lock_guard hold(lock_);
  closed_ = true;
}

ThreadAnalysisChannel::Poll ThreadAnalysisChannel::try_receive(std::optional<ThreadAnalysisOutcome>& out) {
  std::lock_guard hold(lock_);
  // The value is looked at before the closed flag, because a worker normally sends and closes
  // between two polls; the other order would lose its outcome.
  if (value_) {
    out = std::move(value_);
    // A moved-from optional still counts as holding a value, so without the reset the next poll
    // would receive an empty shell.
    value_.reset();
    return Poll::received;
  }
  return closed_ ? Poll::closed : Poll::waiting;
}

ThreadAnalysisRun game_thread_analysis(GamesContext context, std::shared_ptr<void> keep_alive) {
  // keep_alive is captured only for its ownership: whatever it holds lives as long as any copy of
  // this function, including the one inside a running worker.
  return [context, keep_alive](const AutoSessionKey& key) mutable -> std::optional<ThreadAnalysisOutcome> {
    return probes::analyze_game_threads(context, key.game_id, kThreadAnalysisSeconds, true);
  };
}

Result<std::shared_ptr<ThreadAnalysisChannel>> spawn_thread_analysis_worker(const ThreadAnalysisWorkers& workers,
                                                                            const AutoSessionKey& key) {
  auto channel = std::make_shared<ThreadAnalysisChannel>();
  // Copies run and the clock pointer, so the workers struct may go away while the thread sleeps;
  // the clock itself must outlive the worker.
  auto body = [channel, key, run = workers.run, clock = workers.clock] {
    // Declared first so that it is destroyed last, after send has stored the outcome.
    ChannelCloser closer{channel};
    if (clock) clock->sleep_for(kThreadAnalysisDelay);
    if (auto outcome = run(key)) channel->send(std::move(*outcome));
  };
  auto started = workers.start("brumel-thread-analysis-" + std::to_string(key.pid), std::move(body));
  if (!started) return fail(thread_text::kSpawnFailed + platform::os_error_text(started.error()));
  return channel;
}

void prune_thread_analysis_slots(ThreadAnalysisSlots& slots, const std::vector<AutoSessionKey>& sessions) {
  const std::set<AutoSessionKey> current(sessions.begin(), sessions.end());
  // The policy revision is part of the key, so saving a policy drops the old slot, and the new key
  // starts over with a fresh re-analysis allowance. A worker still running keeps its channel and
  // sends to nobody.
  std::erase_if(slots, [&](const auto& entry) { return !current.contains(entry.first); });
}

void start_thread_analyses(ThreadAnalysisSlots& slots, const std::vector<AutoSessionKey>& sessions,
                           const ThreadAnalysisWorkers& workers) {
  for (const AutoSessionKey& key : sessions) {
    if (slots.contains(key)) continue;
    ThreadAnalysisSlot slot;
    slot.analyses_started = 1;
    auto channel = spawn_thread_analysis_worker(workers, key);
    if (channel)
      slot.channel = std::move(*channel);
    else
      become(slot, State::degraded, channel.error().message);
    // A failed start is stored as well; otherwise a new worker would be attempted on every tick.
    slots.emplace(key, std::move(slot));
  }
}

void poll_thread_analyses(ThreadAnalysisSlots& slots) {
  for (auto& [key, slot] : slots) {
    // The channel is set only while analysing, so this check also guards the dereference below.
    if (slot.state != State::analysing) continue;
    std::optional<ThreadAnalysisOutcome> outcome;
    switch (slot.channel->try_receive(outcome)) {
      case ThreadAnalysisChannel::Poll::waiting:
        break;
      case ThreadAnalysisChannel::Poll::closed:
        become(slot, State::degraded, thread_text::kWorkerEnded);
        break;
      case ThreadAnalysisChannel::Poll::received:
        // The optional holds a Result, so one star reaches the Result and two reach the report.
        if (*outcome)
          judge_report(slot, key, **outcome);
        else
          become(slot, State::degraded, outcome->error().message);
        break;
    }
  }
}

std::vector<ThreadStatus> collect_thread_statuses(const ThreadAnalysisSlots& slots,
                                                  const std::vector<AutoSessionKey>& sessions) {
  std::vector<ThreadStatus> statuses;
  for (const AutoSessionKey& key : sessions) {
    auto found = slots.find(key);
    if (found == slots.end()) continue;
    const ThreadAnalysisSlot& slot = found->second;
    ThreadStatus status{key, "", std::nullopt, std::nullopt, slot.observed_threads, slot.stable_parallelism_estimate};
    switch (slot.state) {
      case State::analysing:
        status.phase = "auto_analyzing";
        break;
      case State::selected:
        status.phase = "auto_selected";
        status.selection = slot.selection;
        break;
      case State::uncertain:
        status.phase = "auto_uncertain";
        status.error = slot.message;
        break;
      case State::degraded:
        status.phase = "degraded";
        status.error = slot.message;
        break;
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

bool start_thread_reanalysis(ThreadAnalysisSlots& slots, const AutoSessionKey& key,
                             const ThreadAnalysisWorkers& workers) {
  auto found = slots.find(key);
  // The first analysis leaves the count at 1 and the second makes it 2, which is refused from then
  // on. The slot's state is not checked, so picking the moment is up to the caller.
  if (found == slots.end() || found->second.analyses_started > 1) return false;
  // Spawned before the slot is touched: if it fails, the old state, selection and count all stand.
  auto channel = spawn_thread_analysis_worker(workers, key);
  if (!channel) return false;  // tried again next tick
  ThreadAnalysisSlot& slot = found->second;
  become(slot, State::analysing);
  slot.channel = std::move(*channel);
  slot.analyses_started = one_more(slot.analyses_started);
  // Otherwise the status would show the first run's figures during the second.
  slot.observed_threads.reset();
  slot.stable_parallelism_estimate.reset();
  return true;
}

}  // namespace kova::games::governor
