/*
 * Wraps the platform interfaces in forwarding objects that raise a per-thread depth for the length
 * of a call, so a hook on allocation or locking can read the depth and ignore what happens while
 * it is above zero. WatchedRouteSystem is the entry point: it puts a wrapper around four of the
 * route's areas and offers them as an ordinary RouteSystem. Objects handed out along the main path
 * are wrapped in turn, from enumerator to device to audio client to its capture, render and clock
 * interfaces, so the marking follows the engine down. Arguments and results pass through
 * unchanged.
 */
#pragma once
// The route's platform areas with every call marked on the calling thread, so that a
// test can tell what the engine's own code does (allocations, locks) from what the
// machine does inside a call — Windows itself allocates and locks inside its calls.
#include <memory>

#include "route/runtime_windows.h"

namespace kova::testing {

// How deep the calling thread is inside platform calls.
inline thread_local int t_platform_depth = 0;

// A scope guard, so the depth drops again on any way out, an exception included. Counting instead
// of setting a flag keeps nested calls right: 0, 1, 2, 1, and the outer call is still marked after
// the inner one ends.
struct InsidePlatform {
  InsidePlatform() { ++t_platform_depth; }
  ~InsidePlatform() { --t_platform_depth; }
};

// The guard is built before the call is evaluated and destroyed after the return value exists, so
// the whole call is covered. It expands to two statements and ends in a return, so it has to be
// the entire body of a method.
#define KOVA_WATCHED(call) \
  InsidePlatform inside_;  \
  return call

// Like the other wrappers made by wrapped(), it owns its inner object and calls it without a null
// check; wrapped() creates one only around a non-null pointer.
class WatchedAudioClock final : public platform::AudioClock {
 public:
  explicit WatchedAudioClock(std::unique_ptr<platform::AudioClock> in) : in_(std::move(in)) {}
  platform::HResult get_frequency(std::uint64_t& f) override { KOVA_WATCHED(in_->get_frequency(f)); }
  platform::HResult get_position(std::uint64_t& p, std::uint64_t& q) override { KOVA_WATCHED(in_->get_position(p, q)); }

 private:
  std::unique_ptr<platform::AudioClock> in_;
};

class WatchedRenderClient final : public platform::AudioRenderClient {
 public:
  explicit WatchedRenderClient(std::unique_ptr<platform::AudioRenderClient> in) : in_(std::move(in)) {}
  // The pointer is the inner client's own buffer and the depth is back down on return, so filling
  // the buffer counts as the engine's work, not the platform's.
  platform::HResult get_buffer(std::uint32_t n, std::uint8_t*& d) override { KOVA_WATCHED(in_->get_buffer(n, d)); }
  platform::HResult release_buffer(std::uint32_t n, std::uint32_t f) override { KOVA_WATCHED(in_->release_buffer(n, f)); }

 private:
  std::unique_ptr<platform::AudioRenderClient> in_;
};

class WatchedCaptureClient final : public platform::AudioCaptureClient {
 public:
  explicit WatchedCaptureClient(std::unique_ptr<platform::AudioCaptureClient> in) : in_(std::move(in)) {}
  // Likewise, reading the packet between this call and release_buffer counts as the engine's work.
  platform::HResult get_buffer(platform::CapturePacketView& p) override { KOVA_WATCHED(in_->get_buffer(p)); }
  platform::HResult release_buffer(std::uint32_t n) override { KOVA_WATCHED(in_->release_buffer(n)); }
  platform::HResult get_next_packet_size(std::uint32_t& n) override { KOVA_WATCHED(in_->get_next_packet_size(n)); }

 private:
  std::unique_ptr<platform::AudioCaptureClient> in_;
};

// Moves a freshly obtained object into its wrapper. On a failed result, or a success without an
// object, out stays as the caller had it, and the result is passed on either way. inner is taken
// by reference because callers fill it in the neighbouring argument: the body runs after that
// call, so it sees the filled pointer whatever the order of evaluation. Watched must be named by
// the caller; Inner is deduced.
template <class Watched, class Inner>
platform::HResult wrapped(platform::HResult h, std::unique_ptr<Inner>& inner, std::unique_ptr<Inner>& out) {
  if (platform::hr_succeeded(h) && inner) out = std::make_unique<Watched>(std::move(inner));
  return h;
}

class WatchedAudioClient final : public platform::AudioClient {
 public:
  explicit WatchedAudioClient(std::unique_ptr<platform::AudioClient> in) : in_(std::move(in)) {}
  platform::HResult initialize(std::uint32_t m, std::uint32_t f, std::int64_t b, std::int64_t p,
                               const platform::WaveFormat& w) override {
    KOVA_WATCHED(in_->initialize(m, f, b, p, w));
  }
  platform::HResult get_buffer_size(std::uint32_t& n) override { KOVA_WATCHED(in_->get_buffer_size(n)); }
  platform::HResult get_current_padding(std::uint32_t& n) override { KOVA_WATCHED(in_->get_current_padding(n)); }
  platform::HResult get_mix_format(platform::WaveFormat& w) override { KOVA_WATCHED(in_->get_mix_format(w)); }
  platform::HResult get_device_period(std::int64_t& d, std::int64_t& m) override {
    KOVA_WATCHED(in_->get_device_period(d, m));
  }
  platform::HResult start() override { KOVA_WATCHED(in_->start()); }
  platform::HResult stop() override { KOVA_WATCHED(in_->stop()); }
  platform::HResult set_event_handle(platform::EventHandle e) override { KOVA_WATCHED(in_->set_event_handle(e)); }
  platform::HResult get_capture_client(std::unique_ptr<platform::AudioCaptureClient>& c) override {
    // Written out instead of using the macro because there is more than one statement. The guard
    // lasts to the end of the method, so the wrapper's own allocation in wrapped() is marked too
    // and is not charged to the engine.
    InsidePlatform inside;
    std::unique_ptr<platform::AudioCaptureClient> inner;
    return wrapped<WatchedCaptureClient>(in_->get_capture_client(inner), inner, c);
  }
  platform::HResult get_render_client(std::unique_ptr<platform::AudioRenderClient>& c) override {
    InsidePlatform inside;
    std::unique_ptr<platform::AudioRenderClient> inner;
    return wrapped<WatchedRenderClient>(in_->get_render_client(inner), inner, c);
  }
  platform::HResult get_clock(std::unique_ptr<platform::AudioClock>& c) override {
    InsidePlatform inside;
    std::unique_ptr<platform::AudioClock> inner;
    return wrapped<WatchedAudioClock>(in_->get_clock(inner), inner, c);
  }

 private:
  std::unique_ptr<platform::AudioClient> in_;
};

class WatchedDevice final : public platform::MMDevice {
 public:
  explicit WatchedDevice(std::unique_ptr<platform::MMDevice> in) : in_(std::move(in)) {}
  platform::HResult get_id(std::string& id) override { KOVA_WATCHED(in_->get_id(id)); }
  platform::HResult get_friendly_name(std::string& n) override { KOVA_WATCHED(in_->get_friendly_name(n)); }
  platform::HResult get_state(std::uint32_t& s) override { KOVA_WATCHED(in_->get_state(s)); }
  platform::HResult get_data_flow(platform::DataFlow& f) override { KOVA_WATCHED(in_->get_data_flow(f)); }
  // The client is wrapped before it is handed over, which is what keeps its later calls marked.
  platform::HResult activate_audio_client(std::unique_ptr<platform::AudioClient>& c) override {
    InsidePlatform inside;
    std::unique_ptr<platform::AudioClient> inner;
    return wrapped<WatchedAudioClient>(in_->activate_audio_client(inner), inner, c);
  }

 private:
  std::unique_ptr<platform::MMDevice> in_;
};

class WatchedEnumerator final : public platform::MMDeviceEnumerator {
 public:
  explicit WatchedEnumerator(std::unique_ptr<platform::MMDeviceEnumerator> in) : in_(std::move(in)) {}
  // The collection is handed on as the platform gives it: the enumeration is marked, while later
  // calls on the collection do not raise the depth. Devices obtained by default role or by id
  // below do come back wrapped.
  platform::HResult enum_audio_endpoints(platform::DataFlow f, std::uint32_t m,
                                         std::unique_ptr<platform::MMDeviceCollection>& d) override {
    KOVA_WATCHED(in_->enum_audio_endpoints(f, m, d));
  }
  platform::HResult get_default_audio_endpoint(platform::DataFlow f, platform::DeviceRole r,
                                               std::unique_ptr<platform::MMDevice>& d) override {
    InsidePlatform inside;
    std::unique_ptr<platform::MMDevice> inner;
    return wrapped<WatchedDevice>(in_->get_default_audio_endpoint(f, r, inner), inner, d);
  }
  platform::HResult get_device(const std::string& id, std::unique_ptr<platform::MMDevice>& d) override {
    InsidePlatform inside;
    std::unique_ptr<platform::MMDevice> inner;
    return wrapped<WatchedDevice>(in_->get_device(id, inner), inner, d);
  }

 private:
  std::unique_ptr<platform::MMDeviceEnumerator> in_;
};

// Holds a reference, as do the wrappers for waits, clock and counter below, so the wrapped object
// must outlive this one.
class WatchedCoreAudio final : public platform::CoreAudio {
 public:
  explicit WatchedCoreAudio(platform::CoreAudio& in) : in_(in) {}
  platform::HResult co_initialize_multithreaded() override { KOVA_WATCHED(in_.co_initialize_multithreaded()); }
  void co_uninitialize() override {
    InsidePlatform inside;
    in_.co_uninitialize();
  }
  platform::HResult create_device_enumerator(std::unique_ptr<platform::MMDeviceEnumerator>& e) override {
    InsidePlatform inside;
    std::unique_ptr<platform::MMDeviceEnumerator> inner;
    return wrapped<WatchedEnumerator>(in_.create_device_enumerator(inner), inner, e);
  }
  std::uint32_t rtl_get_version(std::uint32_t s, platform::OsVersion& v) override { KOVA_WATCHED(in_.rtl_get_version(s, v)); }
  // Depth belongs to the calling thread. A completion handler run inside this call on the same
  // thread counts as platform work; one run on another thread is not marked by it. The operation
  // object is passed on unwrapped.
  platform::HResult activate_audio_interface_async(const std::string& path, const platform::ActivationParamsBlob& params,
                                                   std::shared_ptr<platform::ActivationCompletionHandler> handler,
                                                   std::unique_ptr<platform::AudioInterfaceActivation>& op) override {
    KOVA_WATCHED(in_.activate_audio_interface_async(path, params, std::move(handler), op));
  }

 private:
  platform::CoreAudio& in_;
};

class WatchedWaits final : public platform::Waits {
 public:
  explicit WatchedWaits(platform::Waits& in) : in_(in) {}
  platform::SysResult<platform::EventHandle> create_event(bool m, bool s) override { KOVA_WATCHED(in_.create_event(m, s)); }
  platform::SysResult<void> set_event(platform::EventHandle e) override { KOVA_WATCHED(in_.set_event(e)); }
  platform::SysResult<void> reset_event(platform::EventHandle e) override { KOVA_WATCHED(in_.reset_event(e)); }
  platform::SysResult<void> close_handle(platform::EventHandle e) override { KOVA_WATCHED(in_.close_handle(e)); }
  // Time spent blocked counts as inside the platform, so locks or allocations the wait makes on
  // this thread are left out of the engine's account.
  platform::WaitAnswer wait_for_single_object(platform::EventHandle e, std::uint32_t t) override {
    KOVA_WATCHED(in_.wait_for_single_object(e, t));
  }
  platform::WaitAnswer wait_for_multiple_objects(std::span<const platform::EventHandle> e, std::uint32_t t) override {
    KOVA_WATCHED(in_.wait_for_multiple_objects(e, t));
  }
  // Creation is marked, but the monitor is returned unwrapped, and so is the membership from
  // join_clock; calls on them leave the depth alone.
  std::unique_ptr<platform::Monitor> create_monitor(const std::string& n) override { KOVA_WATCHED(in_.create_monitor(n)); }
  std::unique_ptr<platform::ClockMembership> join_clock(const std::string& n) override { KOVA_WATCHED(in_.join_clock(n)); }

 private:
  platform::Waits& in_;
};

class WatchedClock final : public platform::Clock {
 public:
  explicit WatchedClock(platform::Clock& in) : in_(in) {}
  std::uint64_t precise_filetime() override { KOVA_WATCHED(in_.precise_filetime()); }
  std::uint64_t monotonic_ns() override { KOVA_WATCHED(in_.monotonic_ns()); }
  void sleep_for(std::chrono::nanoseconds d) override {
    InsidePlatform inside;
    in_.sleep_for(d);
  }
  // The lock is released and retaken by the inner clock within the marked call, so that locking is
  // not charged to the engine. The same goes for the predicate when it is run on this thread
  // during the call.
  bool wait_until(std::unique_lock<std::mutex>& l, std::condition_variable& c, std::uint64_t d,
                  const std::function<bool()>& r) override {
    KOVA_WATCHED(in_.wait_until(l, c, d, r));
  }

 private:
  platform::Clock& in_;
};

class WatchedCounter final : public platform::PerformanceTiming {
 public:
  explicit WatchedCounter(platform::PerformanceTiming& in) : in_(in) {}
  platform::SysResult<std::int64_t> query_performance_frequency() override { KOVA_WATCHED(in_.query_performance_frequency()); }
  platform::SysResult<std::int64_t> query_performance_counter() override { KOVA_WATCHED(in_.query_performance_counter()); }
  void sleep(std::uint32_t ms) override {
    InsidePlatform inside;
    in_.sleep(ms);
  }

 private:
  platform::PerformanceTiming& in_;
};

#undef KOVA_WATCHED

// The route's areas, watched.
struct WatchedRouteSystem {
  // Threads come from the caller, not from s, and are passed through without a wrapper, so a test
  // can supply its own.
  explicit WatchedRouteSystem(const audio::RouteSystem& s, platform::Threads& threads)
      : audio(s.audio), waits(s.waits), clock(s.clock), counter(s.counter),
        system{audio, waits, threads, clock, counter} {}
  // The four wrappers must stay declared before system: members are built in declaration order,
  // and system is built from them. As system refers to these very members, a copy of this struct
  // would still point at the wrappers of the one it was copied from.
  WatchedCoreAudio audio;
  WatchedWaits waits;
  WatchedClock clock;
  WatchedCounter counter;
  audio::RouteSystem system;
};

}  // namespace kova::testing
