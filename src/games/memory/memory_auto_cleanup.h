#pragma once
// The automatic memory cleanup: while a library game has run stably, one check every
// few seconds starts an automatic cleanup run (never a purge of the global caches)
// when memory is short, held back by its interval, its cooldown and guards against
// busy paging and disks. Its decisions are kept for the status.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

struct MemoryOptimizationSettings;
struct MemorySystemSnapshot;

inline constexpr const char* kAutoCleanupWaitingForGame = "自动清理等待库内游戏运行";

// Powers of 1024 written "MB" below 1 GiB and "GB" from there, one decimal.
std::string format_byte_size(std::uint64_t bytes);

// Why a due check does not clean: no memory pressure, or busy paging or disks (each
// guard strict, the pressure limits inclusive). Nothing when it should clean.
std::optional<std::string> memory_pressure_hold_back(const MemorySystemSnapshot& system,
                                                     const MemoryOptimizationSettings& settings);

// One check; never fails. `error_line` takes the diagnostics of an unreadable
// settings document and of a failed automatic run. A run that `stop` (the process's
// ending) ended between targets is no failure: it leaves no line and no mark.
void memory_auto_cleanup_tick(GamesContext& context, const std::function<void(std::string_view)>& error_line,
                              const std::stop_token& stop = {});

}  // namespace kova::games::memory
