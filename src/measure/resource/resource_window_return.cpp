/*
 * Brings the main window back and measures how long the page takes to confirm it.
 * timed_window_return subscribes to the ready event, runs the window steps, sends the request and
 * polls a shared ReturnReadyWaiter, which the listener fills under its mutex. begin_window_return
 * runs this on the pool and stores the outcome in WindowReturnState; other callers can use the
 * timed call directly, and it then blocks their thread.
 */
#include "measure/resource/resource_window_return.h"

#include <algorithm>
#include <chrono>

#include "json/reader.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

// Polling step of 5 ms. It does not coarsen the latency, which the listener computes from the
// arrival time.
constexpr std::uint64_t kPollNs = 5'000'000;
constexpr const char* kNoMainWindow = "主窗口不可用";

std::string step_failure(const char* step, const std::string& text) { return std::string(step) + "失败：" + text; }

// The three window steps, each tried whatever the one before gave.
std::vector<std::string> bring_window_back(ResourceShell& shell) {
  std::vector<std::string> failures;
  // Looked up once for the three steps; a null window yields three failures, one per step.
  auto window = shell.main_window();
  using Step = platform::SysResult<void> (platform::shell::Window::*)();
  const std::pair<const char*, Step> steps[] = {{"显示窗口", &platform::shell::Window::show},
                                                {"还原窗口", &platform::shell::Window::unminimize},
                                                {"聚焦窗口", &platform::shell::Window::set_focus}};
  for (const auto& [name, step] : steps) {
    if (!window) {
      failures.push_back(step_failure(name, kNoMainWindow));
      continue;
    }
    if (auto done = ((*window).*step)(); !done) failures.push_back(step_failure(name, platform::os_error_text(done.error())));
  }
  return failures;
}

// The deadline counts from start_ns, not from this call: if the window steps took 400 ms, 2.6 s
// remain.
ReturnOutcome wait_for_ready(platform::Clock& clock, ReturnReadyWaiter& waiter, std::uint64_t start_ns) {
  const std::uint64_t deadline = start_ns + kReturnWindowNs;
  for (;;) {
    {
      // The inner scope releases the mutex before the sleep; held through it, the lock would keep
      // the listener from delivering.
      std::lock_guard lock(waiter.mutex);
      if (waiter.latency_ms) return *waiter.latency_ms;
    }
    const std::uint64_t now = clock.monotonic_ns();
    if (now >= deadline) return std::string(kReturnNotConfirmed);
    clock.sleep_for(std::chrono::nanoseconds(std::min(deadline - now, kPollNs)));
  }
}

}  // namespace

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

// Does no locking itself: the caller must hold waiter.mutex. Payloads that do not parse, carry
// another id or come late are dropped and leave the waiter armed.
void accept_return_ready(ReturnReadyWaiter& waiter, std::string_view payload, std::uint64_t arrival_ns) {
  auto value = json::parse(payload);
  if (!value) return;
  const auto id = value->as_u64();
  if (!id || *id != waiter.request_id) return;
  // Unsigned subtraction would wrap to a huge value if the arrival lay before the start, so that
  // case counts as 0.
  const std::uint64_t elapsed = arrival_ns > waiter.start_ns ? arrival_ns - waiter.start_ns : 0;
  if (elapsed > kReturnWindowNs) return;
  if (!waiter.armed) return;
  waiter.armed = false;
  // Whole milliseconds, cut: 1,999,999 ns gives 1.
  waiter.latency_ms = elapsed / 1'000'000;
}

TimedReturn timed_window_return(platform::Platform& platform, ResourceShell& shell, const std::string& request_event,
                                const std::string& ready_event, std::uint64_t request_id, std::uint64_t start_ns) {
  // Shared with the listener's closure, so the waiter lives as long as either side holds it.
  auto waiter = std::make_shared<ReturnReadyWaiter>();
  waiter->start_ns = start_ns;
  waiter->request_id = request_id;
  platform::shell::AppHandle& app = shell.app();
  // Subscribed before the request is sent; otherwise a quick answer could arrive with nobody
  // listening.
  const std::uint64_t listener =
      app.listen(ready_event, [waiter, clock = &platform.clock](const std::string& payload) {
        std::lock_guard lock(waiter->mutex);
        accept_return_ready(*waiter, payload, clock->monotonic_ns());
      });

  TimedReturn out;
  out.step_failures = bring_window_back(shell);
  shell.request_memory_target();
  if (!out.step_failures.empty()) {
    // With a failed window step no request goes out and nothing is waited for.
    out.timing = std::string(kReturnStepsFailed);
  } else {
    (void)app.emit("window-presentation", "true");
    if (auto sent = app.emit(request_event, std::to_string(request_id)); !sent)
      out.timing = "回窗确认请求失败：" + platform::os_error_text(sent.error());
    else
      out.timing = wait_for_ready(platform.clock, *waiter, start_ns);
  }
  app.unlisten(listener);
  return out;
}

void begin_window_return(platform::Platform& platform, const std::shared_ptr<ResourceShell>& shell,
                         const std::shared_ptr<WindowReturnState>& state) {
  // Taken before anything else, so queueing on the pool counts towards the latency.
  const std::uint64_t start_ns = platform.clock.monotonic_ns();
  const auto sequence = state->begin(platform.clock.unix_ms_or_zero());
  if (!sequence) {
    shell->show_main_window();
    return;
  }
  // The task holds shell and state by shared_ptr but platform by reference, so platform must
  // outlive it.
  platform.pool.submit([&platform, shell, state, sequence = *sequence, start_ns] {
    TimedReturn r = timed_window_return(platform, *shell, "window-return-request", "window-return-ready", sequence,
                                        start_ns);
    const ReturnOutcome result = r.step_failures.empty() ? r.timing : ReturnOutcome(join_texts(r.step_failures, "；"));
    // Stored before the completion event goes out, so a handler that then asks for the state can
    // find the result.
    state->complete(sequence, result);
    (void)shell->app().emit("window-return-complete", std::to_string(sequence));
  });
}

}  // namespace kova::measure
