#pragma once
// The automatic hot-thread analysis of the governor: one background analysis per
// automatic game session, taken without waiting, accepted only when it names exactly
// one eligible thread of the same process instance, and one re-analysis per session
// when the raised thread degrades. The worker shares nothing with the governor but
// its channel, and holds no lock of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/probes/thread_hotspot_analysis.h"
#include "games/resident/monitor_loop.h"

namespace kova::platform {
class Clock;
}

namespace kova::games::governor {

inline constexpr std::chrono::seconds kThreadAnalysisDelay{5};
inline constexpr std::uint8_t kThreadAnalysisSeconds = 6;

namespace thread_text {
inline constexpr const char* kSpawnFailed = "启动线程智能分析失败: ";
inline constexpr const char* kWorkerEnded = "线程智能分析 worker 意外结束";
inline constexpr const char* kOtherInstance = "线程分析结果不属于当前游戏会话";
inline constexpr const char* kNoCandidate = "本次会话没有形成唯一高置信热点线程";
inline constexpr const char* kSeveralCandidates = "本次会话出现多个可写候选，已安全跳过";
inline constexpr const char* kReanalysing = "候选线程已变化，正在进行本会话唯一一次重新分析";
}  // namespace thread_text

// A game session whose policy asks for the automatic thread mode; a restarted game
// or a newly saved policy is another session.
struct AutoSessionKey {
  std::string game_id;
  std::uint64_t creation_time = 0;
  std::uint64_t policy_revision = 0;
  std::uint32_t pid = 0;
  auto operator<=>(const AutoSessionKey&) const = default;
};

struct ThreadSelection {
  std::string game_id;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  std::uint64_t thread_creation_time = 0;
  bool operator==(const ThreadSelection&) const = default;
};

// What the worker sends: the analysis or its error. Nothing sent when it ends early.
using ThreadAnalysisOutcome = Result<probes::ThreadAnalysisReport>;

// One worker's channel. The sender closes it when the worker ends, sent or not.
class ThreadAnalysisChannel {
 public:
  void send(ThreadAnalysisOutcome outcome);
  void close();
  // Nothing yet (open, empty), or what arrived; closed and empty reads as closed.
  enum class Poll { waiting, received, closed };
  Poll try_receive(std::optional<ThreadAnalysisOutcome>& out);

 private:
  std::mutex lock_;
  std::optional<ThreadAnalysisOutcome> value_;
  bool closed_ = false;
};

// What a worker runs after its delay; nullopt when it ends without an answer.
using ThreadAnalysisRun = std::function<std::optional<ThreadAnalysisOutcome>(const AutoSessionKey&)>;

struct ThreadAnalysisWorkers {
  resident::NamedThreadStarter start;
  ThreadAnalysisRun run;
  platform::Clock* clock = nullptr;
};

// The real analysis: the game's threads over 6 s in the automatic form.
ThreadAnalysisRun game_thread_analysis(GamesContext context, std::shared_ptr<void> keep_alive);

struct ThreadAnalysisSlot {
  enum class State { analysing, selected, uncertain, degraded };
  State state = State::analysing;
  std::shared_ptr<ThreadAnalysisChannel> channel;  // while analysing
  std::optional<ThreadSelection> selection;         // while selected
  std::string message;                              // uncertain or degraded
  std::uint8_t analyses_started = 0;                // saturating
  std::optional<std::uint32_t> observed_threads;
  std::optional<std::uint8_t> stable_parallelism_estimate;
};

using ThreadAnalysisSlots = std::map<AutoSessionKey, ThreadAnalysisSlot>;

// The thread fields of one automatic session, as its slot shows them.
struct ThreadStatus {
  AutoSessionKey key;
  std::string phase;
  std::optional<std::string> error;
  std::optional<ThreadSelection> selection;
  std::optional<std::uint32_t> observed_threads;
  std::optional<std::uint8_t> stable_parallelism_estimate;
};

// Starts "brumel-thread-analysis-<pid>": it waits 5 s, runs the analysis and sends
// its outcome; the receiver may be gone by then.
Result<std::shared_ptr<ThreadAnalysisChannel>> spawn_thread_analysis_worker(const ThreadAnalysisWorkers& workers,
                                                                            const AutoSessionKey& key);

// The per-tick steps, in this order: prune, start, poll, collect.
void prune_thread_analysis_slots(ThreadAnalysisSlots& slots, const std::vector<AutoSessionKey>& sessions);
void start_thread_analyses(ThreadAnalysisSlots& slots, const std::vector<AutoSessionKey>& sessions,
                           const ThreadAnalysisWorkers& workers);
void poll_thread_analyses(ThreadAnalysisSlots& slots);
std::vector<ThreadStatus> collect_thread_statuses(const ThreadAnalysisSlots& slots,
                                                  const std::vector<AutoSessionKey>& sessions);

// The one re-analysis of a session whose thread phase ended "degraded": started when
// its slot has had at most one analysis. Answers whether a new worker started.
bool start_thread_reanalysis(ThreadAnalysisSlots& slots, const AutoSessionKey& key,
                             const ThreadAnalysisWorkers& workers);

}  // namespace kova::games::governor
