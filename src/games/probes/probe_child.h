#pragma once
// The disposable child a probe proves a setting on: a PowerShell sleeper started by
// the system PowerShell's absolute path, opened with the limited query and set
// rights, and always ended (terminated, waited for, its handles closed).
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/platform.h"

namespace kova::games::probes {

class ProbeChild {
 public:
  ProbeChild(platform::Processes& processes, platform::StartedProcess started)
      : processes_(&processes), started_(started) {}
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;
  ~ProbeChild();
  std::uint32_t pid() const { return started_.pid; }

 private:
  platform::Processes* processes_;
  platform::StartedProcess started_;
};

// A limited handle of the child, closed on every path (a failing close is ignored).
class ChildHandle {
 public:
  ChildHandle(platform::Processes& processes, platform::ProcessHandle handle) : processes_(&processes), handle_(handle) {}
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;
  ~ChildHandle();
  platform::ProcessHandle get() const { return handle_; }

 private:
  platform::Processes* processes_;
  platform::ProcessHandle handle_;
};

// What the probe child runs: a PowerShell that only waits, long enough for every probe.
inline constexpr const char* kProbeChildScript = "Start-Sleep -Seconds 30";

// `failed` comes before the system's text of a failed start or open.
Result<std::unique_ptr<ProbeChild>> spawn_probe_child(platform::Platform& p, std::uint32_t creation_flags,
                                                      std::string_view failed);
Result<std::unique_ptr<ChildHandle>> open_probe_child(platform::Platform& p, std::uint32_t pid,
                                                      std::string_view failed);

}  // namespace kova::games::probes
