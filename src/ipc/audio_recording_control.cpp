/*
 * Carries one recording from start to result through the fields of `RecordingSession`. A start
 * marks both clocks and spawns a thread for the process or endpoint source; a stop fixes the
 * elapsed time and raises the flag shared with that thread. The ended thread stays in the session
 * until a status or a library count reaps it into an outcome or an error. Readers of the session
 * therefore reap first and look afterwards.
 */
#include "ipc/audio_recording_control.h"

#include <charconv>
#include <limits>

#include "core/text.h"
#include "engine/engine_error.h"
#include "recording/process_recording.h"
#include "recording/recording_session.h"

namespace kova::ipc {
namespace {

constexpr std::string_view kBlankCreationTime =
    "目标进程创建时间为空；请重新检测并选择仍在运行的游戏进程";
constexpr std::string_view kBadCreationTime =
    "目标进程创建时间格式无效；请重新检测并选择仍在运行的游戏进程";
constexpr std::string_view kAbnormalEnd = "录音线程异常退出；partial 文件已按原规则保留";

// The length comes from the sealed frames, not from a clock: 96000 frames at a rate of 48000 give
// 96000000 / 48000 = 2000 ms. A rate of 0 counts as 1 to keep the division defined, and a product
// that would overflow is held at the 64-bit maximum.
std::uint64_t outcome_elapsed_ms(const audio::SealedRecording& outcome) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t frames = outcome.metadata.frames;
  const std::uint64_t rate = outcome.metadata.sample_rate == 0 ? 1 : outcome.metadata.sample_rate;
  return (frames > most / 1000 ? most : frames * 1000) / rate;
}

// The first call wins. Reaping calls this again after a stop, and the time must stay that of the
// stop request.
void freeze_elapsed(RecordingSession& s, platform::Clock& clock) {
  if (s.elapsed_frozen) return;
  s.frozen_elapsed_ms = recording_elapsed_ms(s, clock);
  s.elapsed_frozen = true;
}

// A held thread is looked at first, so a result left from an earlier run cannot hide the one under
// way.
std::string_view state_of(const RecordingSession& s) {
  if (s.thread) return s.stop_flag && s.stop_flag->load() ? "stopping" : "recording";
  if (s.error) return "failed";
  if (s.outcome) return "finished";
  return "idle";
}

template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value();
}

std::expected<audio::SealedRecording, std::string> thread_result(
    audio::EngineResult<audio::SealedRecording> done) {
  if (!done) return std::unexpected(audio::engine_error_detail(done.error()));
  return std::move(*done);
}

}  // namespace

std::string_view recording_scope_of(const ResolvedRecordingSource& source) {
  return std::holds_alternative<ProcessRecordingSource>(source) ? "process_loopback"
                                                                : "endpoint_mix";
}

Result<std::uint64_t> parse_creation_time(std::string_view text) {
  std::string_view digits = text::trim_unicode_space(text);
  if (digits.empty()) return fail(std::string(kBlankCreationTime));
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  // Overflow shows in `ec`, trailing characters in an `end` short of the text: " +123 " gives 123,
  // while "12x", "++1" and a lone "+" are refused.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Only digits may follow the one "+": from_chars would take a "-" of its own.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9' || ec != std::errc() ||
      end != digits.data() + digits.size())
    return fail(std::string(kBadCreationTime));
  return value;
}

std::uint64_t recording_elapsed_ms(const RecordingSession& s, platform::Clock& clock) {
  // The sealed length outranks the frozen clock time, so the figure can change once the thread is
  // collected.
  if (s.outcome) return outcome_elapsed_ms(*s.outcome);
  if (s.elapsed_frozen) return s.frozen_elapsed_ms;
  if (!s.start_instant_ns) return 0;
  const std::uint64_t now = clock.monotonic_ns();
  const std::uint64_t since = now > *s.start_instant_ns ? now - *s.start_instant_ns : 0;
  // Whole seconds and the remainder are converted apart, rounding down: 2345678901 ns give 2 *
  // 1000 + 345 = 2345 ms.
  return since / 1'000'000'000 * 1000 + since % 1'000'000'000 / 1'000'000;
}

void init_recording_session_state(RecordingSession& s, platform::Clock& clock,
                                  std::uint32_t seconds) {
  s.start_instant_ns = clock.monotonic_ns();
  const std::uint64_t filetime = clock.precise_filetime();
  // FILETIME counts units of 100 ns, so 10000 of them make a millisecond. A clock set before 1970
  // leaves the start time empty, where the unsigned subtraction would wrap.
  s.started_at_unix_ms = filetime < platform::kFiletimeUnixEpoch
                             ? std::nullopt
                             : std::optional((filetime - platform::kFiletimeUnixEpoch) / 10'000);
  s.requested_seconds = seconds;
  // Without this reset the new run would show the last run's time. An `outcome` still in the
  // session would do so too, since the elapsed time reads it first.
  s.elapsed_frozen = false;
  s.frozen_elapsed_ms = 0;
}

void request_recording_stop(RecordingSession& s, platform::Clock& clock) {
  if (!s.stop_flag) return;
  // Frozen before the flag goes up, so the time the thread takes to finish its work is not
  // counted.
  freeze_elapsed(s, clock);
  s.stop_flag->store(true);
}

std::size_t library_items_under_way(RecordingSession& s, platform::Clock& clock) {
  // An ended recording must be collected first, or its held thread would still count as one under
  // way.
  reap_recording_thread(s, clock);
  return (s.thread ? 1 : 0) + s.imports_under_way;
}

void reap_recording_thread(RecordingSession& s, platform::Clock& clock) {
  // The `finished` test is what keeps the join below from waiting on a recording that still runs
  // under the caller's slot lock.
  if (!s.thread || !s.thread->finished()) return;
  RecordingThread thread = std::move(*s.thread);
  s.thread.reset();
  freeze_elapsed(s, clock);
  s.stop_flag.reset();
  auto ended = thread.join();
  s.outcome.reset();
  s.error.reset();
  // Two layers of failure: the outer one is a thread that gave no result at all, the inner one the
  // error text the recording itself returned. At most one of `error` and `outcome` is set
  // afterwards.
  if (!ended)
    s.error = std::string(kAbnormalEnd);
  else if (!*ended)
    s.error = std::move(ended->error());
  else
    s.outcome = std::move(**ended);
}

json::Value recording_status(RecordingSession& s, platform::Clock& clock) {
  reap_recording_thread(s, clock);
  return json::Value::object({
      {"state", std::string(state_of(s))},
      {"outcome", s.outcome ? audio::sealed_recording_value(*s.outcome) : json::Value()},
      {"error", or_null(s.error)},
      {"selected_scope", or_null(s.selected_scope)},
      {"started_at_unix_ms", or_null(s.started_at_unix_ms)},
      {"elapsed_ms", recording_elapsed_ms(s, clock)},
      {"requested_seconds", or_null(s.requested_seconds)},
      {"can_start", !s.thread.has_value()},
      {"evidence_scope", "native_recording_state_readback"},
  });
}

std::string recording_thread_error_text(const platform::SysError& error) {
  return "启动录音线程失败：" + platform::os_error_text(error);
}

Result<RecordingThread> start_recording_thread(platform::Platform& p,
                                               const ResolvedRecordingSource& source,
                                               std::uint64_t creation_time, std::string root,
                                               std::uint32_t seconds, CancelFlag stop) {
  const audio::SessionServices services{
      p.audio, p.waits, p.threads, p.processes, {p.files, p.random, p.clock, p.processes}};
  const auto spawn = [&]() -> platform::SysResult<RecordingThread> {
    if (const auto* process = std::get_if<ProcessRecordingSource>(&source)) {
      audio::ProcessRecordingRequest target;
      target.pid = process->pid;
      target.include_process_tree = process->include_process_tree;
      target.acknowledge_process_audio = process->acknowledge_process_audio;
      target.no_microphone = process->no_microphone;
      target.expected_image_path = process->expected_image_path;
      target.expected_creation_time = creation_time;
      // The closure keeps its own copies of the target, the root and the stop flag, because the
      // thread outlives this call while `source` is only borrowed. Sharing `stop` lets the
      // session's flag reach the running recording.
      return RecordingThread::spawn(p.threads, p.waits, "audio-process-recording", 0,
                                    [services, target, root = std::move(root), seconds, stop] {
                                      return thread_result(audio::record_process_loopback(
                                          services, target, root, seconds, *stop));
                                    });
    } else {
      const auto& endpoint = std::get<audio::EndpointRecordingRequest>(source);
      return RecordingThread::spawn(p.threads, p.waits, "audio-endpoint-recording", 0,
                                    [services, endpoint, root = std::move(root), seconds, stop] {
                                      return thread_result(audio::record_endpoint_mix(
                                          services, endpoint, root, seconds, *stop));
                                    });
    }
  };
  auto thread = spawn();
  if (!thread) return fail(recording_thread_error_text(thread.error()));
  return std::move(*thread);
}

}  // namespace kova::ipc
