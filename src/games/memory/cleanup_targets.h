#pragma once
// Which running processes a memory cleanup may touch, and in which order: never the
// system, the shell, security or anti-cheat software, launchers, overlays, vendor
// tools, process governors or database servers; never a library game, an excluded
// process, the owner of the foreground window, a windowed program that is not a
// browser, a process of another session, of the Windows folder or of an anti-cheat
// folder, nor another instance of this program. The rest is taken largest working
// set first. Everything here only reads the system.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::platform {
class FileSystem;
struct Platform;
}  // namespace kova::platform
namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

struct MemoryCleanupCandidate {
  std::uint32_t pid = 0;
  std::string process_name;  // as the process list gives it
  std::string exe_path;
  std::uint64_t creation_time = 0;  // FILETIME

  bool operator==(const MemoryCleanupCandidate&) const = default;
};

struct MeasuredCleanupCandidate {
  std::uint64_t working_set_bytes = 0;  // 0 when the measurement failed
  bool is_browser = false;
  MemoryCleanupCandidate candidate;

  bool operator==(const MeasuredCleanupCandidate&) const = default;
};

// The comparison form of a process name: invisible characters removed, white space
// and quotes trimmed, A-Z lower-cased.
std::string normalize_process_name(std::string_view text);
// The comparison form of an executable path: its final path when the file system
// resolves it, "\\?\" removed, "/" as "\", A-Z lower-cased.
std::string image_path_key(platform::FileSystem& files, std::string_view path);
bool is_browser_process(std::string_view name);
// Whether a process runs under a library game's executable name. A library that
// cannot be read, or a process list that cannot be taken, may hide a running game:
// that is the failure, never "no game".
Result<bool> is_library_game_running(GamesContext& context);

// The candidates in process-list order; fails when the background rules or the game
// library cannot be read or the process list cannot be taken.
Result<std::vector<MemoryCleanupCandidate>> select_memory_targets(GamesContext& context);
// Measures each candidate; one that cannot be measured stays with working set 0.
std::vector<MeasuredCleanupCandidate> measure_cleanup_candidates(platform::Platform& platform,
                                                                 std::vector<MemoryCleanupCandidate> candidates);
// Largest working set first, then browsers, then by lower-cased name; a stable sort.
std::vector<MeasuredCleanupCandidate> order_cleanup_candidates(std::vector<MeasuredCleanupCandidate> candidates);

}  // namespace kova::games::memory
