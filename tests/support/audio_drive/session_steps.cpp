/*
 * Answers process identity queries directly and runs recording sessions on a named thread of their
 * own. For a recording, the step is first split into the common run settings and the source
 * request, then the session is handed over as a callable. The step waits for that thread to end,
 * so a session may refer to the caller's locals. Script mistakes fail the step; thread and session
 * errors are answered with a code and message.
 */
#include "support/audio_drive/session_steps.h"

#include <atomic>
#include <functional>

#include "devices/process_identity.h"
#include "engine/named_thread.h"
#include "recording/endpoint_recording.h"
#include "recording/image_path.h"
#include "recording/process_recording.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

Value identity_value(const audio::ProcessIdentity& identity) {
  return Value::object({{"image_path", identity.image_path},
                        {"creation_time", identity.creation_time},
                        {"process_id", identity.process_id}});
}

// What both recording steps share. `stop_after_ns` is a duration counted from after the thread's
// start, not a point in time; when empty, the stop flag is never set and the session has to end by
// itself.
struct SessionRun {
  std::string root;
  std::uint32_t seconds = 0;
  std::optional<std::uint64_t> stop_after_ns;
};

Result<SessionRun> session_run_of(const Value& step) {
  auto root = text_member(step, "root");
  if (!root) return std::unexpected(root.error());
  const Value* seconds = step.find("seconds");
  // The bound keeps the cast below from wrapping: 4294967295 is accepted, while 4294967296 would
  // become 0 and is refused.
  if (!seconds || !seconds->as_u64() || *seconds->as_u64() > 0xFFFFFFFFu) return fail("步骤需要 \"seconds\"");
  SessionRun run{*root, static_cast<std::uint32_t>(*seconds->as_u64()), std::nullopt};
  // Seconds may be fractional: 1.5 becomes 1500000000 ns. A member that is no number counts as
  // absent.
  if (const Value* after = step.find("stop_after_seconds"); after && after->as_f64())
    run.stop_after_ns = static_cast<std::uint64_t>(*after->as_f64() * 1e9);
  return run;
}

// Runs `session` on its own named thread, as the recording command does, sets the
// stop flag once the given machine time has passed and answers what it returned.
Value run_session_thread(platform::Platform& p, const char* thread_name, const SessionRun& run,
                         std::function<audio::EngineResult<audio::SealedRecording>(const audio::StopFlag&)> session) {
  audio::StopFlag stop{false};
  // The callable is moved into the task, but `stop` is captured by reference and lives in this
  // frame. Returning before the join would leave the thread with a dangling flag.
  auto task = audio::NamedTask<audio::EngineResult<audio::SealedRecording>>::spawn(
      p.threads, p.waits, thread_name, 0, [&stop, session = std::move(session)] { return session(stop); });
  if (!task) return error_answer(audio::EngineError{platform::os_error_text(task.error()), "recording_thread"});
  // The wait takes an absolute deadline, so the duration is added to the clock's reading: at
  // 5000000000 ns, a stop after 1.5 s waits until 6500000000 ns. If the task finishes earlier, the
  // flag stays unset.
  if (run.stop_after_ns && !task->wait_finished_until(p.clock.monotonic_ns() + *run.stop_after_ns)) stop.store(true);
  auto ended = task->join();
  // Two layers of failure are told apart here: an error of the join itself gets the code
  // "recording_thread", while one returned by the session keeps its own code in the answer below.
  if (!ended) return error_answer(audio::EngineError{ended.error().what, "recording_thread"});
  return answer_of(*ended, audio::sealed_recording_value);
}

// The braces fill the members by position, so the order must follow the declaration of the
// services structs, including the nested one.
audio::SessionServices session_services(platform::Platform& p) {
  return {p.audio, p.waits, p.threads, p.processes, {p.files, p.random, p.clock, p.processes}};
}

// {pid, include_process_tree, acknowledge_process_audio, no_microphone,
//  expected_image_path?, expected_creation_time?}
Result<audio::ProcessRecordingRequest> process_request_of(const Value& request) {
  const Value* pid = request.find("pid");
  if (!pid || !pid->as_u64() || *pid->as_u64() > 0xFFFFFFFFu) return fail("\"record_process_loopback\" 需要 pid");
  // Absent acknowledgements do not fail the step. They go to the engine as false, which lets a
  // script exercise a request made without them.
  audio::ProcessRecordingRequest out{static_cast<std::uint32_t>(*pid->as_u64()),
                                     flag_member(request, "include_process_tree"),
                                     flag_member(request, "acknowledge_process_audio"),
                                     flag_member(request, "no_microphone"), std::nullopt, std::nullopt};
  // The expected identity is optional in both parts; a value of the wrong type is treated as not
  // given.
  if (const Value* path = request.find("expected_image_path"); path && path->as_string())
    out.expected_image_path = *path->as_string();
  if (const Value* created = request.find("expected_creation_time"); created && created->as_u64())
    out.expected_creation_time = *created->as_u64();
  return out;
}

}  // namespace

std::optional<Result<Value>> run_session_step(platform::Platform& p, const std::string& op, const Value& step) {
  if (op == "query_process_identity") {
    const Value* pid = step.find("pid");
    if (!pid || !pid->as_u64() || *pid->as_u64() > 0xFFFFFFFFu) return fail("\"query_process_identity\" 需要 pid");
    return answer_of(audio::query_process_identity(p.processes, static_cast<std::uint32_t>(*pid->as_u64())),
                     identity_value);
  }
  if (op == "same_process_image_path") {
    auto expected = text_member(step, "expected");
    auto actual = text_member(step, "actual");
    // When both texts are missing, the error names "expected".
    if (!expected || !actual) return std::unexpected(!expected ? expected.error() : actual.error());
    return value_answer(audio::same_process_image_path(*expected, *actual));
  }
  if (op == "record_process_loopback") {
    auto run = session_run_of(step);
    if (!run) return std::unexpected(run.error());
    const Value* request = step.find("request");
    if (!request || !request->is_object()) return fail("\"record_process_loopback\" 需要 request");
    auto source = process_request_of(*request);
    if (!source) return std::unexpected(source.error());
    // Capturing by reference works because `run`, `source` and `p` stay alive until the session's
    // thread has been joined.
    return run_session_thread(p, "audio-process-recording", *run, [&](const audio::StopFlag& stop) {
      return audio::record_process_loopback(session_services(p), *source, run->root, run->seconds, stop);
    });
  }
  if (op == "record_endpoint_mix") {
    auto run = session_run_of(step);
    if (!run) return std::unexpected(run.error());
    const Value* request = step.find("request");
    if (!request || !request->is_object()) return fail("\"record_endpoint_mix\" 需要 request");
    auto id = text_member(*request, "endpoint_id");
    if (!id) return std::unexpected(id.error());
    const audio::EndpointRecordingRequest source{*id, flag_member(*request, "acknowledge_all_endpoint_audio"),
                                                 flag_member(*request, "no_microphone")};
    return run_session_thread(p, "audio-endpoint-recording", *run, [&](const audio::StopFlag& stop) {
      return audio::record_endpoint_mix(session_services(p), source, run->root, run->seconds, stop);
    });
  }
  return std::nullopt;
}

}  // namespace kova::testing
