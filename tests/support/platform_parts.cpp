/*
 * Builds a Platform from an existing one with the clock and the thread starter optionally
 * replaced, and supplies a thread starter whose starts all fail. A test can pass a RefusingThreads
 * in PlatformParts to platform_with to see how code behaves when no thread can be started.
 */
#include "support/platform_parts.h"

namespace kova::testing {

platform::SysResult<std::unique_ptr<platform::Thread>> RefusingThreads::spawn(const std::string&, std::size_t,
                                                                              std::function<void()>) {
  // The function handed in is dropped without being run, so work given to it never happens on any
  // thread.
  return platform::sys_fail(platform::win32::kNotEnoughMemory);
}

platform::SysResult<void> RefusingThreads::spawn_detached(const std::string&, std::size_t, std::function<void()>) {
  return platform::sys_fail(platform::win32::kNotEnoughMemory);
}

platform::Platform platform_with(platform::Platform& p, const PlatformParts& parts) {
  // The list is positional: each entry has to stand where Platform expects that area, so a new
  // area goes in at the matching place. A null pointer in `parts` keeps the area of `p`.
  return platform::Platform{
      parts.clock ? *parts.clock : p.clock,
      p.environment,
      p.files,
      p.random,
      p.libraries,
      p.processes,
      p.windows,
      parts.threads ? *parts.threads : p.threads,
      p.pool,
      p.children,
      p.registry,
      p.security,
      p.priorities,
      p.ntdll_timer,
      p.system_programs,
      p.directories,
      p.devices,
      p.boot,
      p.timing,
      p.services,
      p.power,
      p.web_views,
      p.tray,
      p.window_icons,
      p.pipes,
      p.cpu_sets,
      p.ntdll_information,
      p.memory,
      p.gpu,
      p.pdh,
      p.dialogs,
      p.waitable_timers,
      p.shell_icons,
      p.process_counters,
      p.file_versions,
      p.trust,
      p.presentmon_api,
      p.event_tracing,
      p.http,
      p.window_messages,
      p.raw_input,
      p.native_windows,
      p.direct3d11,
      p.device_io,
      p.firmware,
      p.processor_identity,
      p.network_interfaces,
      p.waits,
      p.audio,
      p.data_protection,
      p.shell_execute,
      p.webview2_loader,
      p.task_scheduler};
}

}  // namespace kova::testing
