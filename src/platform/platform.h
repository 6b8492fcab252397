#pragma once
// The platform handed to every subsystem: references to its areas, never a global.
// A subsystem takes `Platform&` and reaches Windows (or the simulated machine) only
// through these.
#include "platform/boot.h"
#include "platform/children.h"
#include "platform/clock.h"
#include "platform/cpu_sets.h"
#include "platform/desktop_dialogs.h"
#include "platform/devices.h"
#include "platform/directories.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/gpu.h"
#include "platform/libraries.h"
#include "platform/memory.h"
#include "platform/ntdll_information.h"
#include "platform/ntdll_timer.h"
#include "platform/pdh.h"
#include "platform/performance_timing.h"
#include "platform/pipes.h"
#include "platform/power.h"
#include "platform/priorities.h"
#include "platform/process_counters.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/shell_icons.h"
#include "platform/task_pool.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/user_windows.h"
#include "platform/waitable_timers.h"
#include "platform/web_view.h"
#include "platform/window_icons.h"
#include "platform/version_info.h"
#include "platform/trust.h"
#include "platform/presentmon_api.h"
#include "platform/event_trace.h"
#include "platform/http.h"
#include "platform/window_messages.h"
#include "platform/raw_input.h"
#include "platform/device_io.h"
#include "platform/firmware.h"
#include "platform/processor_identity.h"
#include "platform/network_interfaces.h"
#include "platform/waits.h"
#include "platform/audio.h"
#include "platform/data_protection.h"
#include "platform/shell_execute.h"
#include "platform/webview2_loader.h"
#include "platform/task_scheduler.h"

namespace kova::platform {

class NativeWindows;
class Direct3D11;

struct Platform {
  Clock& clock;
  Environment& environment;
  FileSystem& files;
  Random& random;
  Libraries& libraries;
  Processes& processes;
  UserWindows& windows;
  Threads& threads;
  TaskPool& pool;
  ChildPrograms& children;
  Registry& registry;
  Security& security;
  Priorities& priorities;
  NtdllTimer& ntdll_timer;
  SystemPrograms& system_programs;
  Directories& directories;
  Devices& devices;
  Boot& boot;
  PerformanceTiming& timing;
  ServiceManager& services;
  PowerSchemes& power;
  WebViews& web_views;
  Tray& tray;
  WindowIcons& window_icons;
  Pipes& pipes;
  CpuSets& cpu_sets;
  NtdllInformation& ntdll_information;
  Memory& memory;
  Gpu& gpu;
  Pdh& pdh;
  DesktopDialogs& dialogs;
  WaitableTimers& waitable_timers;
  ShellIcons& shell_icons;
  ProcessCounters& process_counters;
  FileVersions& file_versions;
  Trust& trust;
  PresentMonApi& presentmon_api;
  EventTracing& event_tracing;
  HttpClient& http;
  WindowMessages& window_messages;
  RawInput& raw_input;
  NativeWindows& native_windows;
  Direct3D11& direct3d11;
  DeviceIo& device_io;
  Firmware& firmware;
  ProcessorIdentity& processor_identity;
  NetworkInterfaces& network_interfaces;
  Waits& waits;
  CoreAudio& audio;
  DataProtection& data_protection;
  ShellExecutor& shell_execute;
  WebView2Loader& webview2_loader;
  TaskScheduler& task_scheduler;
};

}  // namespace kova::platform
