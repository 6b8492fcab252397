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

#include "platform/direct3d11.h"
#include "platform/native_windows.h"
#include "platform/platform.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

inline constexpr const char* kNotBuiltText = "此版本尚未提供此功能 (os error 120)";

class AbsentCpuSets final : public CpuSets {
 public:
  CpuSetInformation system_cpu_set_information(std::uint32_t) override {
    return CpuSetInformation{.error = kNotBuilt};
  }
  std::uint16_t active_processor_group_count() override;
  std::uint32_t active_processor_count(std::uint16_t group) override;
  CpuSetIdList process_default_cpu_sets(ProcessHandle, std::uint32_t) override {
    return CpuSetIdList{.error = kNotBuilt};
  }
  SysResult<void> set_process_default_cpu_sets(ProcessHandle,
                                               std::span<const std::uint32_t>) override {
    return not_built();
  }
  CpuSetIdList thread_selected_cpu_sets(ThreadHandle, std::uint32_t) override {
    return CpuSetIdList{.error = kNotBuilt};
  }
  SysResult<void> set_thread_selected_cpu_sets(ThreadHandle,
                                               std::span<const std::uint32_t>) override {
    return not_built();
  }
  SysResult<void> set_current_thread_selected_cpu_sets(std::span<const std::uint32_t>) override {
    return not_built();
  }
  SysResult<AffinityMasks> process_affinity_mask(ProcessHandle) override { return not_built(); }
  SysResult<void> set_process_affinity_mask(ProcessHandle, std::uint64_t) override {
    return not_built();
  }
  SysResult<GroupAffinity> thread_group_affinity(ThreadHandle) override { return not_built(); }
  SysResult<GroupAffinity> set_thread_group_affinity(ThreadHandle, GroupAffinity) override {
    return not_built();
  }
  SysResult<GroupAffinity> current_thread_group_affinity() override { return not_built(); }
  SysResult<GroupAffinity> set_current_thread_group_affinity(GroupAffinity) override {
    return not_built();
  }
};

class AbsentDesktopDialogs final : public DesktopDialogs {
 public:
  SysResult<std::optional<std::string>> show(const FileDialogRequest&) override {
    return not_built();
  }
  SysResult<void> reveal_in_file_manager(const std::string&) override { return not_built(); }
};

class AbsentDeviceIo final : public DeviceIo {
 public:
  SysResult<DeviceHandle> create_file(const std::string&, std::uint32_t, std::uint32_t,
                                      std::uint32_t, std::uint32_t) override {
    return not_built();
  }
  SysResult<std::uint32_t> device_io_control(DeviceHandle, std::uint32_t,
                                             std::span<const std::uint8_t>,
                                             std::span<std::uint8_t>) override {
    return not_built();
  }
  SysResult<void> close_handle(DeviceHandle) override { return not_built(); }
};

class AbsentDevices final : public Devices {
 public:
  CmResult<DevNode> locate_devnode(const std::string&) override {
    return std::unexpected(kNotBuiltConfigRet);
  }
  CmResult<DevNodeStatus> devnode_status(DevNode) override {
    return std::unexpected(kNotBuiltConfigRet);
  }
};

class AbsentDirect3D11 final : public Direct3D11 {
 public:
  DeviceAndSwapChain create_device_and_swap_chain(const DeviceCreation&) override {
    return DeviceAndSwapChain{.hresult = kNotBuiltHresult};
  }
};

class AbsentEventTracing final : public EventTracing {
 public:
  std::uint32_t start_trace(std::uint64_t&, std::u16string_view, std::span<std::uint8_t>) override {
    return kNotBuilt;
  }
  std::uint32_t control_trace(std::uint64_t, std::u16string_view, std::span<std::uint8_t>,
                              std::uint32_t) override {
    return kNotBuilt;
  }
  std::uint64_t open_trace(const TraceLogfile&) override { return kInvalidProcessTraceHandle; }
  std::uint32_t process_trace(std::uint64_t) override { return kNotBuilt; }
  std::uint32_t close_trace(std::uint64_t) override { return kNotBuilt; }
};

class AbsentFirmware final : public Firmware {
 public:
  FirmwareTableAnswer system_firmware_table(std::uint32_t, std::uint32_t,
                                            std::span<std::uint8_t>) override {
    return FirmwareTableAnswer{.last_error = kNotBuilt};
  }
};

class AbsentGpu final : public Gpu {
 public:
  GpuPriorityAnswer process_scheduling_priority_class(ProcessHandle) override {
    return GpuPriorityAnswer{.status = kNotBuiltStatus};
  }
  std::uint32_t set_process_scheduling_priority_class(ProcessHandle, std::int32_t) override {
    return kNotBuiltStatus;
  }
  D3d11Device create_d3d11_device() override { return D3d11Device{.hresult = kNotBuiltHresult}; }
  void release_d3d11_device(const D3d11Device&) override {}
};

class AbsentMemory final : public Memory {
 public:
  SysResult<std::uint32_t> process_memory_priority(ProcessHandle) override { return not_built(); }
  SysResult<void> set_process_memory_priority(ProcessHandle, std::uint32_t) override {
    return not_built();
  }
  SysResult<ProcessMemoryCounters> process_memory_info(ProcessHandle) override {
    return not_built();
  }
  SysResult<void> empty_working_set(ProcessHandle) override { return not_built(); }
  SysResult<void> set_process_working_set_size(ProcessHandle, std::uint64_t, std::uint64_t,
                                               std::uint32_t) override {
    return not_built();
  }
  SysResult<MemoryStatus> global_memory_status() override { return not_built(); }
  SysResult<PerformanceInformation> performance_info() override { return not_built(); }
};

class AbsentNativeWindows final : public NativeWindows {
 public:
  SysResult<std::uintptr_t> module_handle() override { return not_built(); }
  SysResult<std::uint16_t> register_class(const WindowClass&) override { return not_built(); }
  SysResult<WindowHandle> create_window(const WindowCreation&) override { return not_built(); }
  bool show_window(WindowHandle, int) override { return {}; }
  std::optional<WindowMessage> peek_message(WindowHandle) override { return {}; }
  std::intptr_t dispatch_message(const WindowMessage&) override { return {}; }
  std::intptr_t default_window_procedure(const WindowMessage&) override { return {}; }
  SysResult<void> destroy_window(WindowHandle) override { return not_built(); }
};

class AbsentNtdllInformation final : public NtdllInformation {
 public:
  NtQueryAnswer query_information_process(EntryPoint, ProcessHandle, std::uint32_t,
                                          std::uint32_t) override {
    return NtQueryAnswer{.status = kNotBuiltStatus};
  }
  std::uint32_t set_information_process(EntryPoint, ProcessHandle, std::uint32_t,
                                        std::span<const std::uint8_t>) override {
    return kNotBuiltStatus;
  }
  std::uint32_t set_system_information(EntryPoint, std::uint32_t,
                                       std::span<const std::uint8_t>) override {
    return kNotBuiltStatus;
  }
};

class AbsentPdh final : public Pdh {
 public:
  std::uint32_t open_query(PdhQuery&) override { return kNotBuilt; }
  std::uint32_t add_english_counter(PdhQuery, const std::string&, PdhCounter&) override {
    return kNotBuilt;
  }
  std::uint32_t collect_query_data(PdhQuery) override { return kNotBuilt; }
  PdhValue formatted_value(PdhCounter, std::uint32_t) override {
    return PdhValue{.status = kNotBuilt};
  }
  PdhArray formatted_array(PdhCounter, std::uint32_t, std::uint32_t) override {
    return PdhArray{.status = kNotBuilt};
  }
  std::uint32_t close_query(PdhQuery) override { return kNotBuilt; }
};

class AbsentPowerSchemes final : public PowerSchemes {
 public:
  std::uint32_t enumerate(const Guid*, const Guid*, PowerAccess, std::uint32_t, std::uint8_t*,
                          std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t get_active_scheme(Guid**) override { return kNotBuilt; }
  std::uint32_t set_active_scheme(const Guid*) override { return kNotBuilt; }
  std::uint32_t duplicate_scheme(const Guid*, Guid**) override { return kNotBuilt; }
  std::uint32_t delete_scheme(const Guid*) override { return kNotBuilt; }
  void* local_free(void*) override { return nullptr; }
  std::uint32_t read_friendly_name(const Guid*, const Guid*, const Guid*, std::uint8_t*,
                                   std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t write_friendly_name(const Guid*, const Guid*, const Guid*, const std::uint8_t*,
                                    std::uint32_t) override {
    return kNotBuilt;
  }
  std::uint32_t read_description(const Guid*, const Guid*, const Guid*, std::uint8_t*,
                                 std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_value_units_specifier(const Guid*, const Guid*, std::uint8_t*,
                                           std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_possible_friendly_name(const Guid*, const Guid*, std::uint32_t, std::uint8_t*,
                                            std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_possible_description(const Guid*, const Guid*, std::uint32_t, std::uint8_t*,
                                          std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_possible_value(const Guid*, const Guid*, std::uint32_t*, std::uint32_t,
                                    std::uint8_t*, std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_value_min(const Guid*, const Guid*, std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_value_max(const Guid*, const Guid*, std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_value_increment(const Guid*, const Guid*, std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_ac_value_index(const Guid*, const Guid*, const Guid*,
                                    std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t read_dc_value_index(const Guid*, const Guid*, const Guid*,
                                    std::uint32_t*) override {
    return kNotBuilt;
  }
  std::uint32_t write_ac_value_index(const Guid*, const Guid*, const Guid*,
                                     std::uint32_t) override {
    return kNotBuilt;
  }
  std::uint32_t write_dc_value_index(const Guid*, const Guid*, const Guid*,
                                     std::uint32_t) override {
    return kNotBuilt;
  }
  std::uint32_t read_setting_attributes(const Guid*, const Guid*) override { return kNotBuilt; }
  std::uint32_t write_setting_attributes(const Guid*, const Guid*, std::uint32_t) override {
    return kNotBuilt;
  }
  bool get_pwr_capabilities(PowerCapabilities*) override { return false; }
};

class AbsentPresentMonApi final : public PresentMonApi {
 public:
  std::int32_t open_session(EntryPoint, std::uint64_t&) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t get_api_version(EntryPoint, PresentMonVersionRecord&) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t close_session(EntryPoint, std::uint64_t) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t start_etl_logging(EntryPoint, std::uint64_t, std::uint32_t&, std::uint64_t,
                                 std::uint64_t) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t finish_etl_logging(EntryPoint, std::uint64_t, std::uint32_t,
                                  std::span<char>) override {
    return kNotBuiltPresentMonStatus;
  }
};

class AbsentPriorities final : public Priorities {
 public:
  SysResult<int> current_thread_priority() override { return not_built(); }
  SysResult<void> set_current_thread_priority(int) override { return not_built(); }
  SysResult<std::uint32_t> current_priority_class() override { return not_built(); }
  SysResult<void> set_current_priority_class(std::uint32_t) override { return not_built(); }
  SysResult<void> set_current_power_throttling(const PowerThrottlingState&) override {
    return not_built();
  }
  SysResult<std::uint32_t> priority_class(ProcessHandle) override { return not_built(); }
  SysResult<void> set_priority_class(ProcessHandle, std::uint32_t) override { return not_built(); }
  SysResult<int> thread_priority(ThreadHandle) override { return not_built(); }
  SysResult<void> set_thread_priority(ThreadHandle, int) override { return not_built(); }
};

class AbsentProcessCounters final : public ProcessCounters {
 public:
  SysResult<void> memory_info_ex2(ProcessHandle, ProcessMemoryCountersEx2&) override {
    return not_built();
  }
  SysResult<std::uint32_t> handle_count(ProcessHandle) override { return not_built(); }
  std::uint32_t active_processor_count() override;
};

class AbsentProcesses final : public Processes {
 public:
  SysResult<std::vector<ToolhelpProcessEntry>> snapshot() override { return not_built(); }
  SysResult<ProcessHandle> open_process(std::uint32_t, std::uint32_t) override {
    return not_built();
  }
  SysResult<ProcessTimes> process_times(ProcessHandle) override { return not_built(); }
  SysResult<IoCounters> io_counters(ProcessHandle) override { return not_built(); }
  SysResult<std::u16string> full_image_name(ProcessHandle, std::size_t) override {
    return not_built();
  }
  SysResult<std::uint32_t> exit_code(ProcessHandle) override { return not_built(); }
  SysResult<void> terminate(ProcessHandle, std::uint32_t) override { return not_built(); }
  SysResult<WaitOutcome> wait(ProcessHandle, std::uint32_t) override { return not_built(); }
  SysResult<void> close_handle(ProcessHandle) override { return not_built(); }
  SysResult<std::uint32_t> session_id(std::uint32_t) override { return not_built(); }
  std::uint32_t current_process_id() override;
  SysResult<SnapshotHandle> create_thread_snapshot() override { return not_built(); }
  SysResult<ToolhelpThreadEntry> first_thread(SnapshotHandle) override { return not_built(); }
  SysResult<ToolhelpThreadEntry> next_thread(SnapshotHandle) override { return not_built(); }
  SysResult<void> close_handle(SnapshotHandle) override { return not_built(); }
  SysResult<ThreadHandle> open_thread(std::uint32_t, std::uint32_t) override { return not_built(); }
  SysResult<ThreadTimes> thread_times(ThreadHandle) override { return not_built(); }
  SysResult<std::uint32_t> process_id_of_thread(ThreadHandle) override { return not_built(); }
  SysResult<void> close_handle(ThreadHandle) override { return not_built(); }
  std::uint32_t current_thread_id() override;
};

class AbsentRawInput final : public RawInput {
 public:
  SysResult<void> register_devices(std::span<const RawInputDevice>) override { return not_built(); }
  SysResult<std::uint32_t> get_data(std::uintptr_t, std::uint32_t, std::span<std::byte>,
                                    std::uint32_t&, std::uint32_t) override {
    return not_built();
  }
};

class AbsentServiceManager final : public ServiceManager {
 public:
  SysResult<ScHandle> open_manager(std::uint32_t) override { return not_built(); }
  SysResult<ScHandle> open_service(ScHandle, const std::string&, std::uint32_t) override {
    return not_built();
  }
  SysResult<void> close_handle(ScHandle) override { return not_built(); }
  SysResult<ServiceStatusProcess> query_status(ScHandle) override { return not_built(); }
  ServiceConfigSize query_config_size(ScHandle) override {
    return ServiceConfigSize{.result_code = kNotBuilt};
  }
  SysResult<ServiceConfig> query_config(ScHandle, std::uint32_t) override { return not_built(); }
  SysResult<bool> query_delayed_auto_start(ScHandle) override { return not_built(); }
  SysResult<void> change_start_type(ScHandle, std::uint32_t) override { return not_built(); }
  SysResult<void> change_delayed_auto_start(ScHandle, bool) override { return not_built(); }
  SysResult<void> start_service(ScHandle) override { return not_built(); }
  SysResult<void> stop_service(ScHandle) override { return not_built(); }
};

class AbsentShellIcons final : public ShellIcons {
 public:
  SysResult<IconHandle> file_icon(const std::string&) override { return not_built(); }
  SysResult<IconBitmaps> icon_info(IconHandle) override { return not_built(); }
  SysResult<BitmapSize> bitmap_size(BitmapHandle) override { return not_built(); }
  SysResult<DeviceContext> screen_dc() override { return not_built(); }
  void release_dc(DeviceContext) override {}
  int dib_bits_32(DeviceContext, BitmapHandle, std::int32_t, std::int32_t,
                  std::span<std::uint8_t>) override {
    return {};
  }
  SysResult<void> delete_object(BitmapHandle) override { return not_built(); }
  SysResult<void> destroy_icon(IconHandle) override { return not_built(); }
  SysResult<std::vector<std::uint8_t>> icon_png(const std::string&, int) override {
    return not_built();
  }
};

class AbsentTrust final : public Trust {
 public:
  std::int32_t verify_file(const std::string&) override {
    return static_cast<std::int32_t>(kNotBuiltHresult);
  }
};

class AbsentUserWindows final : public UserWindows {
 public:
  std::optional<WindowHandle> foreground_window() override { return {}; }
  std::uint32_t window_process_id(WindowHandle) override { return {}; }
  bool is_window_visible(WindowHandle) override { return {}; }
  SysResult<void> enum_windows(const std::function<bool(WindowHandle)>&) override {
    return not_built();
  }
};

class AbsentWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string&) override { return {}; }
};

class AbsentWindowIcons final : public WindowIcons {
 public:
  std::uint32_t dpi_for_window(WindowHandle) override { return {}; }
  int system_metric_for_dpi(SystemMetric, std::uint32_t) override { return {}; }
  SysResult<ModuleHandle> current_module() override { return not_built(); }
  SysResult<IconHandle> load_icon(ModuleHandle, std::uint32_t, int, int) override {
    return not_built();
  }
  SysResult<void> destroy_icon(IconHandle) override { return not_built(); }
  IconHandle send_set_icon(WindowHandle, IconSlot, IconHandle) override { return {}; }
};

class AbsentWindowMessages final : public WindowMessages {
 public:
  SysResult<std::uint16_t> register_class(const WindowClassSpec&) override { return not_built(); }
  SysResult<WindowHandle> create_window(const WindowCreateSpec&) override { return not_built(); }
  SysResult<void> destroy_window(WindowHandle) override { return not_built(); }
  SysResult<std::uintptr_t> set_timer(WindowHandle, std::uintptr_t, std::uint32_t) override {
    return not_built();
  }
  SysResult<void> kill_timer(WindowHandle, std::uintptr_t) override { return not_built(); }
  std::int32_t get_message(WindowMessage&, WindowHandle) override { return -1; }
  std::int64_t dispatch_message(const WindowMessage&) override { return {}; }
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
