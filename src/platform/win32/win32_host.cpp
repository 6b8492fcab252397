#include "platform/win32/win32_host.h"

#include "platform/posix/task_pool.h"
#include "platform/win32/absent_areas.h"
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

struct Win32Host::Areas {
  Win32Clock clock;
  Win32Environment environment;
  Win32FileSystem files;
  Win32Random random;
  Win32Libraries libraries;
  AbsentProcesses processes;
  AbsentUserWindows windows;
  Win32Threads threads;
  // Its threads start with the first task, so a tool-mode start pays nothing.
  posix::ThreadTaskPool pool{threads};
  Win32ChildPrograms children;
  Win32Registry registry;
  Win32Security security;
  AbsentPriorities priorities;
  Win32NtdllTimer ntdll_timer;
  Win32SystemPrograms system_programs{children};
  Win32Directories directories;
  AbsentDevices devices;
  Win32Boot boot;
  Win32PerformanceTiming timing;
  AbsentServiceManager services;
  AbsentPowerSchemes power;
  AbsentWebViews web_views;
  Win32Tray tray;
  AbsentWindowIcons window_icons;
  Win32Pipes pipes;
  AbsentCpuSets cpu_sets;
  AbsentNtdllInformation ntdll_information;
  AbsentMemory memory;
  AbsentGpu gpu;
  AbsentPdh pdh;
  AbsentDesktopDialogs dialogs;
  Win32WaitableTimers waitable_timers;
  AbsentShellIcons shell_icons;
  AbsentProcessCounters process_counters;
  Win32FileVersions file_versions;
  AbsentTrust trust;
  AbsentPresentMonApi presentmon_api;
  AbsentEventTracing event_tracing;
  WinHttpClient http;
  AbsentWindowMessages window_messages;
  AbsentRawInput raw_input;
  AbsentNativeWindows native_windows;
  AbsentDirect3D11 direct3d11;
  AbsentDeviceIo device_io;
  AbsentFirmware firmware;
  Win32ProcessorIdentity processor_identity;
  AbsentWaits waits;
  AbsentCoreAudio audio;
};

Win32Host::Win32Host() : areas_(std::make_unique<Areas>()) {
  Areas& a = *areas_;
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
                               a.waits,
                               a.audio});
}

Win32Tray& Win32Host::tray() { return areas_->tray; }

Win32Host::~Win32Host() {
  areas_->pool.shutdown();
  platform_.reset();
}

}  // namespace kova::platform::win32
