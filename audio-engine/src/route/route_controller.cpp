/*
 * Runs the life cycle of the real-time route thread behind a RouteHandle. start_route builds the
 * stop flag, state and chain queue, shares them with the new thread, and returns a handle only
 * after a good startup answer. From then on the caller works through those shared objects: presets
 * go in through the queue, retired chains are freed on the caller's side, and the state is read as
 * a copy. Both stop_route and the destructor set the stop flag before they join.
 */
#include "route/route_controller.h"

#include "route/chain_handoff.h"
#include "route/endpoint_validation.h"

namespace kova::audio {
namespace {

// What the route thread holds for its whole life.
struct RouteThreadHold {
  // The route loop gets references to these members, so the thread's closure has to keep the whole
  // struct alive until route_thread_main returns.
  RouteConfig config;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SharedRouteState> state;
  std::shared_ptr<ChainHandoff> chains;
  StartupSender startup;
};

std::unexpected<EngineError> start_timeout(const char* reason) {
  return engine_fail("route_start_timeout", std::string("实时音频链路启动超时：") + reason);
}


}  // namespace

RouteHandle::RouteHandle(RouteHandle&& other) noexcept
    : chains_(std::move(other.chains_)),
      stop_(std::move(other.stop_)),
      state_(std::move(other.state_)),
      thread_(std::move(other.thread_)),
      sample_rate_(other.sample_rate_) {
  // A moved-from optional still counts as engaged; without the reset, the old handle's destructor
  // would go on to use its emptied stop pointer.
  other.thread_.reset();
}

RouteHandle::~RouteHandle() {
  if (!thread_) return;
  stop_->store(true, std::memory_order_release);
  (void)thread_->join();
}

void route_thread_main(const RouteSystem& system, const RouteConfig& config, const RouteLoopLinks& links) {
  auto ended = run_route_loop(system, config, links);
  if (!ended) {
    // Never waits: a start that already took its answer, or gave up, is not held.
    EngineResult<void> report = std::unexpected(ended.error());
    (void)links.startup.try_send(report);
    route_exit_report(links.state, ended.error());
  } else {
    report_route_state(links.state, "stopped", "bypass");
  }
  links.chains.receiver_closed.store(true, std::memory_order_release);
  links.startup.close();
}

EngineResult<RouteHandle> start_route(const RouteSystem& system, RouteConfig config) {
  if (auto ok = check_distinct_endpoints(config.source_endpoint_id, config.output_endpoint_id); !ok)
    return std::unexpected(ok.error());
  RouteHandle handle;
  handle.stop_ = std::make_shared<std::atomic<bool>>(false);
  handle.state_ = std::make_shared<SharedRouteState>(config);
  handle.chains_ = std::make_shared<ChainHandoff>();
  handle.sample_rate_ = config.sample_rate;
  auto [sender, receiver] = make_bounded_channel<EngineResult<void>>(system.waits, 1, "brumel-audio-route startup");
  auto hold = std::make_shared<RouteThreadHold>(
      RouteThreadHold{std::move(config), handle.stop_, handle.state_, handle.chains_, std::move(sender)});
  auto thread = NamedThread::spawn(system.threads, system.waits, "brumel-audio-route", 0, [system, hold] {
    route_thread_main(system, hold->config, RouteLoopLinks{*hold->stop, *hold->state, hold->startup, *hold->chains});
  });
  // From here this side no longer shares the hold, and with it the sending half, so it does not
  // keep the startup channel open itself.
  hold.reset();
  if (!thread) return engine_fail("route_thread", platform::os_error_text(thread.error()));
  auto answer = receiver.recv_until(system.clock.monotonic_ns() + kRouteStartTimeoutNs);
  receiver.close();
  // The outer result says whether an answer arrived, the inner one whether the route started. The
  // handle receives the thread only when both are good, so after a failed start its destructor
  // does not join a second time.
  if (answer && *answer) {
    handle.thread_.emplace(std::move(*thread));
    return handle;
  }
  // A failed start: the thread is asked to stop and waited for, whatever its end.
  handle.stop_->store(true, std::memory_order_release);
  (void)thread->join();
  if (answer) return std::unexpected(answer->error());
  return start_timeout(answer.error() == ReceiveError::timed_out ? "timed out waiting on channel"
                                                                  : "channel is empty and sending half is closed");
}

EngineResult<RouteRuntimeState> stop_route(RouteHandle handle) {
  handle.stop_->store(true, std::memory_order_release);
  // Takes the thread out of the handle so that the handle's destructor finds nothing left to join.
  std::optional<NamedThread> thread = std::move(handle.thread_);
  handle.thread_.reset();
  if (thread) {
    if (!thread->join()) return engine_fail("route_thread", "实时音频线程异常退出");
  }
  // Comes after the join, so that chains the thread retired just before it ended are freed too.
  handle.chains_->free_retired();
  return handle.state_->copy();
}

EngineResult<void> update_route_preset(RouteHandle& handle, BasicDsp dsp, std::optional<RealtimeReference> reference) {
  handle.chains_->free_retired();
  auto chain = build_dsp_chain(dsp, reference, handle.sample_rate_);
  if (!chain) return std::unexpected(chain.error());
  if (handle.chains_->receiver_closed.load(std::memory_order_acquire))
    return engine_fail("route_control_closed", "实时音频线程已退出，不能更新预设");
  auto box = std::make_unique<DspChain>(std::move(*chain));
  // The queue takes a raw pointer. If the push is refused, box still owns the chain and frees it;
  // once accepted, ownership has passed on and box must let go, or the chain would be freed twice.
  if (!handle.chains_->incoming.push(box.get()))
    return engine_fail("route_control_busy", "实时链路正在应用上一次预设，请稍后再试");
  (void)box.release();
  return {};
}

EngineResult<RouteRuntimeState> route_runtime_status(RouteHandle& handle) {
  handle.chains_->free_retired();
  return handle.state_->copy();
}

PoisonableMutex& route_state_lock(RouteHandle& handle) { return handle.state_->lock(); }

bool route_thread_finished(RouteHandle& handle) {
  handle.chains_->free_retired();
  return handle.thread_ && handle.thread_->finished();
}

}  // namespace kova::audio
