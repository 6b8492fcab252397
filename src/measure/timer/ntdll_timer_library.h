#pragma once
// ntdll loaded by name with its two timer-resolution entry points, freed when the
// holder goes (a failed free is of no consequence to the caller).
#include <optional>

#include "measure/timer/timer_stage.h"
#include "platform/platform.h"

namespace kova::measure {

class NtdllTimerLibrary {
 public:
  // nullopt when the library or either entry point is missing.
  static std::optional<NtdllTimerLibrary> load(platform::Platform& platform);
  NtdllTimerLibrary(NtdllTimerLibrary&& other) noexcept;
  NtdllTimerLibrary& operator=(NtdllTimerLibrary&&) = delete;
  ~NtdllTimerLibrary();

  TimerFunctions& functions() { return functions_; }

 private:
  NtdllTimerLibrary(platform::Libraries& libraries, platform::LibraryHandle module,
                    TimerFunctions functions)
      : libraries_(&libraries), module_(module), functions_(functions) {}
  platform::Libraries* libraries_;
  platform::LibraryHandle module_;
  TimerFunctions functions_;
};

}  // namespace kova::measure
