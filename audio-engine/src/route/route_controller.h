#pragma once
// The route controller: starts the route thread "brumel-audio-route" and waits (at
// most 5 s) until its streams run, hands it new presets without waiting, reports its
// state and stops it. It never changes a Windows default device or any setting; all it
// makes lives in this process and ends with the thread. Its callers (the audio
// commands' workers) keep at most one handle and serialise their calls on it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "engine/named_thread.h"
#include "route/route_state.h"
#include "route/runtime_windows.h"

namespace kova::audio {

inline constexpr std::uint64_t kRouteStartTimeoutNs = 5'000'000'000;

// A running route. Dropped without stop_route, it still sets the stop flag and waits
// for the thread to end.
class RouteHandle {
 public:
  RouteHandle(RouteHandle&&) noexcept;
  RouteHandle& operator=(RouteHandle&&) = delete;
  ~RouteHandle();

 private:
  RouteHandle() = default;
  friend EngineResult<RouteHandle> start_route(const RouteSystem&, RouteConfig);
  friend EngineResult<RouteRuntimeState> stop_route(RouteHandle);
  friend EngineResult<void> update_route_preset(RouteHandle&, BasicDsp, std::optional<RealtimeReference>);
  friend EngineResult<RouteRuntimeState> route_runtime_status(RouteHandle&);
  friend bool route_thread_finished(RouteHandle&);
  friend PoisonableMutex& route_state_lock(RouteHandle&);

  std::shared_ptr<ChainHandoff> chains_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<SharedRouteState> state_;
  std::optional<NamedThread> thread_;
  std::uint32_t sample_rate_ = 0;
};

EngineResult<RouteHandle> start_route(const RouteSystem& system, RouteConfig config);
// Waits for the thread without a time limit; the state as it was left.
EngineResult<RouteRuntimeState> stop_route(RouteHandle handle);
// Builds the chain here and offers it without waiting: "route_control_busy" while two
// wait, "route_control_closed" once the thread has ended.
EngineResult<void> update_route_preset(RouteHandle& handle, BasicDsp dsp, std::optional<RealtimeReference> reference);
EngineResult<RouteRuntimeState> route_runtime_status(RouteHandle& handle);
// The thread has already ended while the handle still holds it.
bool route_thread_finished(RouteHandle& handle);

// Test access: the route state lock, to hold it as a reader would.
PoisonableMutex& route_state_lock(RouteHandle& handle);

// The thread body: the loop, then the end reported into the shared state.
void route_thread_main(const RouteSystem& system, const RouteConfig& config, const RouteLoopLinks& links);

}  // namespace kova::audio
