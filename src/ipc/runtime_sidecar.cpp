#include "ipc/runtime_sidecar.h"

#include <chrono>
#include <exception>
#include <variant>

#include "app/command_line.h"
#include "app/sidecar_switches.h"
#include "ipc/task_failure.h"
#include "games/game_id.h"
#include "json/reader.h"
#include "measure/trace/long_frame_system_trace.h"

namespace kova::ipc {
namespace {

namespace sidecar = games::sidecar;
using Slot = std::optional<RuntimeSidecarHandle>;

// The report has the whole capture to arrive, and a minute more for the sidecar to
// start, find the game and send it; an orphaned sidecar cannot keep a caller waiting.
constexpr std::chrono::seconds kResultMargin{60};

// After its report a sidecar ends by itself at once; one that does not within this
// time is ended.
constexpr std::chrono::seconds kEndAfterReport{5};
constexpr std::chrono::milliseconds kEndPoll{50};

// A process that has exited already counts as ended; failures are ignored.
void end_child(platform::StartedChild& child) {
  (void)child.terminate(1);
  (void)child.wait(platform::kTerminatedChildWait);
}

// Waits on `clock` for the child to end by itself, at most `limit`, then ends it.
void end_child_within(platform::Clock& clock, platform::StartedChild& child, std::chrono::milliseconds limit) {
  const std::uint64_t give_up = clock.monotonic_ns() + static_cast<std::uint64_t>(
                                                           std::chrono::nanoseconds(limit).count());
  for (;;) {
    auto code = child.exit_code();
    if (!code || code->has_value()) break;
    if (clock.monotonic_ns() >= give_up) break;
    clock.sleep_for(kEndPoll);
  }
  end_child(child);
}

// Ends the sidecar, and the system trace it may have left running.
void end_sidecar(RuntimeSidecarHandle& handle) {
  end_child(*handle.child);
  if (handle.system_trace) measure::stop_orphaned_long_frame_trace(*handle.system_trace);
}

// Why a sidecar ended before it opened its pipe. It ends so at once when an earlier
// sidecar still holds the claim (an ended one's process may take a moment to go), and
// the claim is looked at without being taken: a claim made here is let go at once.
std::string ended_at_once_text(platform::Platform& platform, platform::StartedChild& child) {
  auto claim = sidecar::create_sidecar_mutex(platform.pipes, platform.security);
  if (claim) {
    (void)platform.pipes.close_mutex(claim->handle);
    if (claim->already_existed) return kEarlierSidecarEnding;
  }
  auto code = child.exit_code();
  const std::uint32_t exit_code = code && *code ? **code : 0;
  return "Runtime 侧车启动后即退出，退出码 " + std::to_string(exit_code);
}

// Whether the arguments ask for the measurement that runs the system trace.
bool runs_system_trace(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == app::kSidecarKindSwitch && args[i + 1] == "diagnostic") return true;
  return false;
}

}  // namespace

Result<bool> runtime_sidecar_start(platform::Platform& platform, const std::vector<std::string>& extra_args,
                                   RuntimeSidecarState& state) {
  auto recorded = state.with_slot([](Slot& slot) { return slot.has_value(); });
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) return false;

  auto executable = platform.children.current_executable();
  if (!executable) return fail(platform::win32_hresult_text(executable.error()));
  platform::ChildRequest request;
  request.program = *executable;
  // One argument each: no value can become a switch of the child.
  request.args.push_back(app::kRuntimeSidecarSwitch);
  request.args.insert(request.args.end(), extra_args.begin(), extra_args.end());
  request.tied_to_starter = true;
  auto child = platform.children.start(request, platform::kCreateNoWindow);
  if (!child) return fail("Runtime 侧车启动失败: " + platform::win32_hresult_text(child.error()));

  // This runs on the blocking pool already; the lock is not held meanwhile.
  sidecar::IpcResult<std::unique_ptr<sidecar::SidecarClient>> client = std::unexpected(sidecar::ConnectTimeout{});
  platform::StartedChild& started = **child;
  const auto ended = [&started] {
    auto code = started.exit_code();
    return code && code->has_value();
  };
  try {
    client = sidecar::connect_sidecar_pipe(platform.pipes, platform.clock, started.pid(), ended);
  } catch (...) {
    end_child(started);
    return fail("Runtime 侧车连接任务失败: " + task_failure_text(std::current_exception()));
  }
  if (!client) {
    end_child(started);
    if (std::holds_alternative<sidecar::ServerEnded>(client.error())) return fail(ended_at_once_text(platform, started));
    return fail("Runtime 侧车握手失败: " + sidecar::format_runtime_ipc_error(client.error()));
  }

  RuntimeSidecarHandle handle{std::move(*child), std::move(*client),
                              runs_system_trace(extra_args) ? &platform.event_tracing : nullptr};
  auto stored = state.with_slot([&handle](Slot& slot) {
    if (slot) {
      // Another start finished first: this one's child goes again.
      handle.client->close();
      end_child(*handle.child);
      return false;
    }
    slot = std::move(handle);
    return true;
  });
  // A broken lock drops the handle without ending the child: it finds its pipe closed.
  return stored;
}

Result<json::Value> receive_sidecar_result(platform::Clock& clock, RuntimeSidecarHandle handle,
                                           std::uint8_t seconds, std::stop_token stop) {
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(seconds) + kResultMargin);
  sidecar::IpcResult<std::string> payload = std::unexpected(sidecar::ConnectTimeout{});
  {
    // Ending the child breaks its pipe, which ends the read. The callback is gone
    // before anything else here touches the child.
    platform::StartedChild& child = *handle.child;
    const std::stop_callback at_stop(stop, [&child] { (void)child.terminate(1); });
    payload = sidecar::receive_sidecar_report(*handle.client, limit);
  }
  if (stop.stop_requested()) {
    end_sidecar(handle);
    return fail(kSidecarStopped);
  }
  if (!payload) {
    end_sidecar(handle);
    const auto* security = std::get_if<sidecar::SecurityError>(&payload.error());
    if (security && security->code == platform::win32::kTimeout) return fail("Runtime 侧车结果接收超时");
    return fail("Runtime 侧车结果接收失败: " + sidecar::format_runtime_ipc_error(payload.error()));
  }
  handle.client->close();
  end_child_within(clock, *handle.child, kEndAfterReport);
  auto parsed = json::parse(*payload);
  if (!parsed) return fail("Runtime 侧车结果格式无效: " + parsed.error().message);
  return parsed;
}

Result<json::Value> sidecar_report_of(const json::Value& result) {
  const json::Value* ok = result.find("ok");
  if (ok && ok->as_bool() == false) {
    const json::Value* error = result.find("error");
    if (error && error->as_string()) return fail(*error->as_string());
    return fail("Runtime 侧车采集失败");
  }
  // Anything but a false "ok" counts as a success that must carry its report.
  const json::Value* report = result.find("report");
  if (!report) return fail("Runtime 侧车未返回诊断结果");
  return *report;
}

Result<json::Value> run_sidecar_result(platform::Platform& platform, std::string_view kind,
                                       const std::string& game_id, std::uint8_t seconds, RuntimeSidecarState& state,
                                       std::stop_token ending) {
  // The id travels on the child's command line: only a plain name may go there.
  if (!games::game_id_names_file(game_id)) return fail(std::string(games::kInvalidGameIdFileName));
  const std::vector<std::string> extra{app::kSidecarKindSwitch,     std::string(kind), "--runtime-sidecar-game",
                                       game_id,                      "--runtime-sidecar-duration",
                                       std::to_string(seconds)};
  auto started = runtime_sidecar_start(platform, extra, state);
  if (!started) return std::unexpected(started.error());
  if (!*started) return fail(kSidecarBusy);

  // From here the stop ends this measurement; lent before the sidecar leaves the slot,
  // so a stop in between still finds one of the two.
  std::stop_source measurement;
  auto lent = state.with_measurement([&measurement](std::stop_source*& measuring) { measuring = &measurement; });
  if (!lent) return std::unexpected(lent.error());
  const std::stop_callback at_ending(ending, [&measurement] { measurement.request_stop(); });
  Result<json::Value> result = fail("");
  auto taken = state.with_slot([](Slot& slot) {
    Slot out = std::move(slot);
    slot.reset();
    return out;
  });
  if (!taken) {
    result = std::unexpected(taken.error());
  } else if (!*taken) {
    result = fail(measurement.stop_requested() ? kSidecarStopped : "Runtime 侧车句柄丢失");
  } else {
    try {
      result = receive_sidecar_result(platform.clock, std::move(**taken), seconds, measurement.get_token());
    } catch (...) {
      result = fail("Runtime 侧车结果任务失败: " + task_failure_text(std::current_exception()));
    }
  }
  // A broken lock leaves the source lent: nothing reaches it through that lock again.
  (void)state.with_measurement([](std::stop_source*& measuring) { measuring = nullptr; });
  return result;
}

Result<json::Value> run_sidecar_measurement(platform::Platform& platform, std::string_view kind,
                                            const std::string& game_id, std::uint8_t seconds,
                                            RuntimeSidecarState& state, std::stop_token ending) {
  auto result = run_sidecar_result(platform, kind, game_id, seconds, state, std::move(ending));
  if (!result) return result;
  return sidecar_report_of(*result);
}

Result<bool> runtime_sidecar_status(RuntimeSidecarState& state) {
  auto answer = state.with_slot([](Slot& slot) -> Result<bool> {
    if (!slot) return false;
    auto exited = slot->child->exit_code();
    if (!exited) return fail("读取 Runtime 侧车状态失败: " + platform::win32_hresult_text(exited.error()));
    if (!*exited) return true;
    slot.reset();
    return false;
  });
  if (!answer) return std::unexpected(answer.error());
  return *answer;
}

Result<bool> runtime_sidecar_stop(RuntimeSidecarState& state) {
  auto recorded = state.with_slot([](Slot& slot) {
    Slot taken = std::move(slot);
    slot.reset();
    return taken;
  });
  if (!recorded) return std::unexpected(recorded.error());
  // Ended outside the state's lock: the wait for its end holds no other caller.
  if (*recorded) {
    // An idle sidecar's read fails now and it starts to end; it is ended anyway.
    (*recorded)->client->close();
    end_sidecar(**recorded);
  }
  // The measurement ends its own sidecar (and its trace) once its wait sees the stop.
  auto measuring = state.with_measurement([](std::stop_source*& running) {
    if (!running || running->stop_requested()) return false;
    running->request_stop();
    return true;
  });
  if (!measuring) return std::unexpected(measuring.error());
  return recorded->has_value() || *measuring;
}

}  // namespace kova::ipc
