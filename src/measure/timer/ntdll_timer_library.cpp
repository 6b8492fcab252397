#include "measure/timer/ntdll_timer_library.h"

namespace kova::measure {

std::optional<NtdllTimerLibrary> NtdllTimerLibrary::load(platform::Platform& platform) {
  auto module = platform.libraries.load_library("ntdll.dll");
  if (!module) return std::nullopt;
  auto query = platform.libraries.get_proc_address(*module, "NtQueryTimerResolution");
  auto set = platform.libraries.get_proc_address(*module, "NtSetTimerResolution");
  if (!query || !set) {
    (void)platform.libraries.free_library(*module);
    return std::nullopt;
  }
  return NtdllTimerLibrary(platform.libraries, *module,
                           TimerFunctions{platform.ntdll_timer, *query, *set});
}

NtdllTimerLibrary::NtdllTimerLibrary(NtdllTimerLibrary&& other) noexcept
    : libraries_(other.libraries_), module_(other.module_), functions_(other.functions_) {
  other.libraries_ = nullptr;
}

NtdllTimerLibrary::~NtdllTimerLibrary() {
  if (libraries_) (void)libraries_->free_library(module_);
}

}  // namespace kova::measure
