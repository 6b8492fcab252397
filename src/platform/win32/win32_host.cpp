/*
 * Builds one object of each Win32 area and passes them all to the Platform that platform() hands
 * out. The areas sit together in one heap block that the host owns, so their addresses stay the
 * same for as long as the host lives. A few areas are built from others, which fixes their order
 * inside that block. On the way down the task pool is stopped first, the Platform goes next and
 * the areas go last. The accessors give out some of the same objects under their concrete types.
 */
#include "platform/win32/win32_host.h"

#include "platform/posix/task_pool.h"
#include "platform/win32/desktop/hosted_web_views.h"
#include "platform/win32/desktop/win32_webview2_loader.h"
#include "platform/win32/audio/win32_core_audio.h"
#include "platform/win32/counters/win32_pdh.h"
#include "platform/win32/desktop/win32_desktop_dialogs.h"
#include "platform/win32/desktop/win32_desktop_windows.h"
#include "platform/win32/desktop/win32_native_windows.h"
#include "platform/win32/desktop/win32_shell_execute.h"
#include "platform/win32/desktop/win32_shell_icons.h"
#include "platform/win32/devices/win32_devices.h"
#include "platform/win32/event_trace/win32_event_tracing.h"
#include "platform/win32/gpu/win32_direct3d11.h"
#include "platform/win32/gpu/win32_gpu.h"
#include "platform/win32/kernel_devices/win32_kernel_devices.h"
#include "platform/win32/network/win32_network_interfaces.h"
#include "platform/win32/security/win32_data_protection.h"
#include "platform/win32/placement/win32_placement.h"
#include "platform/win32/power/win32_power.h"
#include "platform/win32/presentmon/win32_presentmon_api.h"
#include "platform/win32/processes/win32_ntdll_information.h"
#include "platform/win32/processes/win32_priorities.h"
#include "platform/win32/processes/win32_process_counters.h"
#include "platform/win32/processes/win32_processes.h"
#include "platform/win32/services/win32_services.h"
#include "platform/win32/services/win32_task_scheduler.h"
#include "platform/win32/trust/win32_trust.h"
#include "platform/win32/waits/win32_waits.h"
#include "platform/win32/win32_children.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_directories.h"
#include "platform/win32/win32_environment.h"
#include "platform/win32/win32_file_versions.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_http_client.h"
#include "platform/win32/win32_libraries.h"
#include "platform/win32/win32_pipes.h"
#include "platform/win32/win32_processor_identity.h"
#include "platform/win32/win32_random.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_security.h"
#include "platform/win32/win32_threads.h"
#include "platform/win32/win32_timers.h"
#include "platform/win32/win32_tray.h"

namespace kova::platform::win32 {

// Members are constructed from top to bottom and destroyed from bottom to top, so a member that
// takes another in its braces must stand below it. Moved above, it would receive an object whose
// constructor has not run. Keeping the definition here spares those who include the header all the
// area headers.
struct Win32Host::Areas {
  Win32Clock clock;
  Win32Environment environment;
  Win32FileSystem files;
  Win32Random random;
  Win32Libraries libraries;
  Win32Processes processes;
  Win32UserWindows windows;
  // Must stay above pool, which is constructed with it; the reverse order of destruction then lets
  // pool go while threads still exists.
  Win32Threads threads;
  // Its threads start with the first task, so a tool-mode start pays nothing.
  posix::ThreadTaskPool pool{threads};
  Win32ChildPrograms children;
  Win32Registry registry;
  Win32Security security;
  Win32Priorities priorities;
  Win32NtdllTimer ntdll_timer;
  // Takes children, declared a few lines up, so the two may not swap places.
  Win32SystemPrograms system_programs{children};
  Win32Directories directories;
  Win32Devices devices;
  Win32Boot boot;
  Win32PerformanceTiming timing;
  Win32ServiceManager services;
  Win32PowerSchemes power;
  HostedWebViews web_views;
  Win32Tray tray;
  Win32WindowIcons window_icons;
  Win32Pipes pipes;
  Win32CpuSets cpu_sets;
  Win32NtdllInformation ntdll_information;
  Win32Memory memory;
  Win32Gpu gpu;
  Win32Pdh pdh;
  Win32DesktopDialogs dialogs;
  Win32WaitableTimers waitable_timers;
  Win32ShellIcons shell_icons;
  Win32ProcessCounters process_counters;
  Win32FileVersions file_versions;
  Win32Trust trust;
  Win32PresentMonApi presentmon_api;
  Win32EventTracing event_tracing;
  WinHttpClient http;
  Win32WindowMessages window_messages;
  Win32RawInput raw_input;
  Win32NativeWindows native_windows;
  Win32Direct3D11 direct3d11;
  Win32DeviceIo device_io;
  Win32Firmware firmware;
  Win32ProcessorIdentity processor_identity;
  Win32NetworkInterfaces network_interfaces;
  // Takes clock, the first member, which is therefore built before this one and destroyed after
  // it.
  Win32Waits waits{clock};
  Win32CoreAudio audio;
  Win32DataProtection data_protection;
  Win32ShellExecutor shell_execute;
  Win32WebView2Loader webview2_loader;
  Win32TaskScheduler task_scheduler;
};

// The initializer list fills areas_ before the body runs, so every area is fully constructed when
// the Platform is put together. If building the Platform throws, areas_ is already a finished
// member and is cleaned up with its contents.
Win32Host::Win32Host() : areas_(std::make_unique<Areas>()) {
  Areas& a = *areas_;
  // Arguments are matched by position, in the same order as the members of Areas. A new area has
  // to be added there and here, at the place where Platform expects it.
  platform_.reset(new Platform{a.clock,
                               a.environment,
                               a.files,
                               a.random,
                               a.libraries,
                               a.processes,
                               a.windows,
                               a.threads,
                               a.pool,
                               a.children,
                               a.registry,
                               a.security,
                               a.priorities,
                               a.ntdll_timer,
                               a.system_programs,
                               a.directories,
                               a.devices,
                               a.boot,
                               a.timing,
                               a.services,
                               a.power,
                               a.web_views,
                               a.tray,
                               a.window_icons,
                               a.pipes,
                               a.cpu_sets,
                               a.ntdll_information,
                               a.memory,
                               a.gpu,
                               a.pdh,
                               a.dialogs,
                               a.waitable_timers,
                               a.shell_icons,
                               a.process_counters,
                               a.file_versions,
                               a.trust,
                               a.presentmon_api,
                               a.event_tracing,
                               a.http,
                               a.window_messages,
                               a.raw_input,
                               a.native_windows,
                               a.direct3d11,
                               a.device_io,
                               a.firmware,
                               a.processor_identity,
                               a.network_interfaces,
                               a.waits,
                               a.audio,
                               a.data_protection,
                               a.shell_execute, a.webview2_loader, a.task_scheduler});
}

// The very object the Platform was given, not a second one; the reference ends with the host.
Win32Tray& Win32Host::tray() { return areas_->tray; }
HostedWebViews& Win32Host::web_views() { return areas_->web_views; }
Win32WebView2Loader& Win32Host::webview2_loader() { return areas_->webview2_loader; }

// Defined in this file because destroying areas_ needs the complete Areas type, which the header
// only declares.
Win32Host::~Win32Host() {
  // Comes first, while the Platform and all areas still exist, so whatever the pool does while
  // stopping can still reach them.
  areas_->pool.shutdown();
  // Drops the Platform before the areas it was built from; areas_ follows by itself once this body
  // ends.
  platform_.reset();
}

}  // namespace kova::platform::win32
