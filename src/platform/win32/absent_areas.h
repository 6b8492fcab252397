#pragma once
// The areas this build has no Win32 implementation of yet. Each call answers as the
// system answers a call it does not implement (ERROR_CALL_NOT_IMPLEMENTED, or its
// NTSTATUS / HRESULT / CONFIGRET counterpart where the call speaks those), so the
// system meets it on its normal error path; a call that has no failure channel
// answers what the system answers when it has nothing (no window, size 0). The few
// calls that are plain facts of the running process are real here.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/platform.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

inline constexpr const char* kNotBuiltText = "此版本尚未提供此功能 (os error 120)";

class AbsentNetworkInterfaces final : public NetworkInterfaces {
 public:
  InterfaceTableAnswer interface_table() override { return InterfaceTableAnswer{.status = kNotBuilt}; }
};

class AbsentWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string&) override { return {}; }
};

// Kernel events are not built; a monitor is the standard library's lock and condition,
// which is what the system's own would be.
class AbsentWaits final : public Waits {
 public:
  SysResult<EventHandle> create_event(bool, bool) override { return not_built(); }
  SysResult<void> set_event(EventHandle) override { return not_built(); }
  SysResult<void> reset_event(EventHandle) override { return not_built(); }
  SysResult<void> close_handle(EventHandle) override { return not_built(); }
  WaitAnswer wait_for_single_object(EventHandle, std::uint32_t) override {
    return WaitAnswer{kWaitFailed, kNotBuilt};
  }
  WaitAnswer wait_for_multiple_objects(std::span<const EventHandle>, std::uint32_t) override {
    return WaitAnswer{kWaitFailed, kNotBuilt};
  }
  std::unique_ptr<Monitor> create_monitor(const std::string&) override {
    return std::make_unique<StandardMonitor>();
  }
  std::unique_ptr<ClockMembership> join_clock(const std::string&) override {
    return std::make_unique<ClockMembership>();
  }

 private:
  class StandardMonitor final : public Monitor {
   public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    void wait() override {
      std::unique_lock held(mutex_, std::adopt_lock);
      condition_.wait(held);
      held.release();
    }
    bool wait_until(std::uint64_t deadline_ns) override {
      std::unique_lock held(mutex_, std::adopt_lock);
      const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
      const bool notified = condition_.wait_until(held, deadline) == std::cv_status::no_timeout;
      held.release();
      return notified;
    }
    void notify_all() override { condition_.notify_all(); }

   private:
    std::mutex mutex_;
    std::condition_variable condition_;
  };
};

class AbsentCoreAudio final : public CoreAudio {
 public:
  HResult co_initialize_multithreaded() override { return kNotBuiltHresult; }
  void co_uninitialize() override {}
  HResult create_device_enumerator(std::unique_ptr<MMDeviceEnumerator>&) override {
    return kNotBuiltHresult;
  }
  std::uint32_t rtl_get_version(std::uint32_t, OsVersion&) override { return kNotBuiltStatus; }
};

}  // namespace kova::platform::win32
