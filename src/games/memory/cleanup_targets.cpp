/*
 * Narrows the running processes down to those a memory cleanup may act on, then measures and sorts
 * them. select_memory_targets gathers the facts shared by the whole selection first, takes the
 * process list, and passes each entry through candidate_of, where tests on names and pids run
 * before queries about the process itself. Unreadable rules, library or process list fail the
 * whole selection, while a failed query about one process drops only that process.
 * measure_cleanup_candidates adds working sets to the result, and order_cleanup_candidates sorts
 * what was measured. Nothing is kept between calls.
 */
#include "games/memory/cleanup_targets.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "core/text.h"
#include "games/games_context.h"
#include "games/governor/background_rules.h"
#include "games/governor/process_names.h"
#include "games/library/game_library.h"
#include "games/memory/memory_snapshots.h"
#include "games/runtime/journal_files.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {


// Matched against path_text output, so entries must be lower case with "\" separators. The
// separators at both ends make a fragment match whole folder names: "c:\anticheat\x.exe" matches,
// "c:\anticheattools\x.exe" does not.
constexpr std::array<std::string_view, 4> kAntiCheatPathFragments = {"\\vanguard\\", "\\anticheat\\",
                                                                     "\\anti-cheat\\", "\\faceit\\"};
constexpr std::array<std::string_view, 3> kProcessLassoFolderFragments = {"\\processlasso64\\", "\\process lasso\\",
                                                                          "\\bitsum\\process lasso\\"};
constexpr std::array<std::string_view, 4> kProcessLassoFileNames = {"bitsumsessionagent.exe", "processgovernor.exe",
                                                                    "processlasso.exe", "lassoinsights.exe"};
// Entries must be in normalize_process_name form, because listed compares them exactly. Being in
// this list exempts a process from the visible-window test and puts it ahead of others with an
// equal working set.
constexpr std::array<std::string_view, 9> kBrowserProcessNames = {
    "arc.exe", "brave.exe", "opera.exe", "msedge.exe", "chrome.exe", "firefox.exe", "vivaldi.exe", "chromium.exe",
    "opera_gx.exe"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

// The comparison text of a folder or image path: the name form with "/" as "\".
std::string path_text(std::string_view path) {
  std::string out = normalize_process_name(text::sanitize_utf8(path));
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Needs both a known folder and a known file name, so another program in that folder stays
// eligible, as does a like-named file elsewhere.
bool in_process_lasso_install(std::string_view path) {
  if (!contains_any(path, kProcessLassoFolderFragments)) return false;
  return std::any_of(kProcessLassoFileNames.begin(), kProcessLassoFileNames.end(), [&](std::string_view name) {
    // The character before the name must be a separator, so "\processlasso.exe" matches and
    // "\myprocesslasso.exe" does not. The size test has to come first: with a path no longer than
    // the name, the unsigned index would wrap around.
    return path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '\\';
  });
}

// What one selection reads once before it looks at the processes.
struct SelectionFacts {
  std::unordered_set<std::string> excluded;
  std::uint32_t own_pid = 0;
  // For this and the other optional facts, empty means the value could not be read. candidate_of
  // then skips the matching test instead of dropping every process.
  std::optional<std::string> own_image_key;
  std::optional<std::uint32_t> own_session;
  storage::InteractiveProcesses interactive;
  std::unordered_set<std::string> library_keys;
  std::optional<std::string> windows_folder;
};

Result<SelectionFacts> gather_facts(GamesContext& context) {
  auto& platform = context.platform;
  SelectionFacts facts;
  auto rules = governor::load_background_rules(context);
  if (!rules) return std::unexpected(rules.error());
  // A successful load may still hold no rules, and then nothing is excluded. Only rules whose
  // action is "excluded" count here. Their names get the same normalisation as the keys in
  // candidate_of, which the exact set lookup depends on.
  if (*rules)
    for (const auto& rule : (*rules)->rules)
      if (rule.action == "excluded") facts.excluded.insert(normalize_process_name(rule.process_name));
  facts.own_pid = platform.processes.current_process_id();
  if (auto own = storage::query_process_image_path(platform.processes, facts.own_pid))
    facts.own_image_key = image_path_key(platform.files, *own);
  if (auto session = storage::process_session_id(platform.processes, facts.own_pid)) facts.own_session = *session;
  facts.interactive = storage::interactive_process_ids(platform.windows);
  // A library that cannot be read may hide a running game: nothing is selected then.
  auto library = load_game_library(context);
  if (!library) return std::unexpected(library.error());
  // Library names carry no extension while process-list names do, so a game stored as "Hades" is
  // kept here as "hades.exe".
  for (const auto& game : *library) facts.library_keys.insert(normalize_process_name(game.process_name + ".exe"));
  if (auto windir = platform.environment.get_var("WINDIR"); windir && text::is_valid_utf8(*windir))
    facts.windows_folder = path_text(*windir);
  return facts;
}

// The tests that need no open of the process, cheapest first.
bool dropped_by_name(const SelectionFacts& facts, const storage::ProcessListEntry& entry, const std::string& key) {
  // Pids below 5 go whatever their name, which covers the Windows idle process (0) and System (4).
  if (entry.pid < 5 || entry.pid == facts.own_pid) return true;
  if (facts.excluded.contains(key) || facts.library_keys.contains(key)) return true;
  if (listed(governor::kProtectedProcessNames, key)) return true;
  // The foreground owner is dropped even when it is a browser. A visible window elsewhere drops
  // only non-browsers, so a chrome.exe window in the background stays eligible while a notepad.exe
  // one does not.
  if (facts.interactive.foreground_pid == entry.pid) return true;
  return facts.interactive.visible_pids.contains(entry.pid) && !listed(kBrowserProcessNames, key);
}

std::optional<MemoryCleanupCandidate> candidate_of(platform::Platform& platform, const SelectionFacts& facts,
                                                   const storage::ProcessListEntry& entry) {
  const std::string key = normalize_process_name(entry.exe_name);
  if (dropped_by_name(facts, entry, key)) return std::nullopt;
  // Once our own session is known, a process whose session cannot be read is treated like one of
  // another session and dropped.
  if (facts.own_session) {
    auto session = storage::process_session_id(platform.processes, entry.pid);
    if (!session || *session != *facts.own_session) return std::nullopt;
  }
  auto image = storage::query_process_image_path(platform.processes, entry.pid);
  if (!image) return std::nullopt;
  // Compares image paths rather than pids, which catches a second instance of this program;
  // dropped_by_name only knows our own pid.
  if (facts.own_image_key && image_path_key(platform.files, *image) == *facts.own_image_key) return std::nullopt;
  const std::string path = path_text(*image);
  // The appended separator limits the prefix to the folder itself: with "c:\windows",
  // "c:\windows\explorer.exe" is dropped but "c:\windowsapps\x.exe" is not.
  if (facts.windows_folder &&
      (path == *facts.windows_folder || path.starts_with(*facts.windows_folder + "\\")))
    return std::nullopt;
  if (contains_any(path, kAntiCheatPathFragments) || in_process_lasso_install(path)) return std::nullopt;
  // A pid can be reused once its process ends, so a candidate must carry its creation time to name
  // one exact instance. Without it the process is not offered.
  auto created = storage::process_creation_time(platform.processes, entry.pid);
  if (!created) return std::nullopt;
  return MemoryCleanupCandidate{entry.pid, entry.exe_name, *image, *created};
}

}  // namespace

std::string normalize_process_name(std::string_view text) {
  return governor::normalize_process_text(text, governor::LongPathPrefix::keep);
}

std::string image_path_key(platform::FileSystem& files, std::string_view path) {
  return runtime::normalize_path_for_compare(files, path);
}

bool is_browser_process(std::string_view name) { return listed(kBrowserProcessNames, normalize_process_name(name)); }

Result<std::vector<storage::ProcessListEntry>> listed_processes(platform::Processes& processes) {
  auto listed = storage::list_processes_checked(processes);
  if (!listed) return fail(std::string(storage::kProcessListFailed) + listed.error().message);
  return listed;
}

Result<bool> is_library_game_running(GamesContext& context) {
  auto library = load_game_library(context);
  if (!library) return std::unexpected(library.error());
  // With no games the answer needs no process list, so a listing failure cannot turn it into an
  // error.
  if (library->empty()) return false;
  auto processes = listed_processes(context.platform.processes);
  if (!processes) return std::unexpected(processes.error());
  for (const auto& game : *library) {
    const std::string exe = game.process_name + ".exe";
    for (const auto& p : *processes)
      if (text::equal_ignoring_ascii_case(p.exe_name, exe)) return true;
  }
  return false;
}

Result<std::vector<MemoryCleanupCandidate>> select_memory_targets(GamesContext& context) {
  auto facts = gather_facts(context);
  if (!facts) return std::unexpected(facts.error());
  auto processes = listed_processes(context.platform.processes);
  if (!processes) return std::unexpected(processes.error());
  std::vector<MemoryCleanupCandidate> out;
  for (const auto& entry : *processes)
    if (auto candidate = candidate_of(context.platform, *facts, entry)) out.push_back(std::move(*candidate));
  return out;
}

std::vector<MeasuredCleanupCandidate> measure_cleanup_candidates(platform::Platform& platform,
                                                                 std::vector<MemoryCleanupCandidate> candidates) {
  std::vector<MeasuredCleanupCandidate> out;
  out.reserve(candidates.size());
  for (auto& c : candidates) {
    // A failed measurement is recorded as 0 instead of removing the candidate, which places it
    // behind every candidate with a larger measured working set when sorted.
    auto snapshot = snapshot_memory_target(platform, c.pid, c.process_name, c.creation_time, c.exe_path);
    // Worked out before the next statement moves the candidate, and its name with it, into the
    // result.
    const bool browser = is_browser_process(c.process_name);
    out.push_back({snapshot ? snapshot->working_set_bytes : 0, browser, std::move(c)});
  }
  return out;
}

std::vector<MeasuredCleanupCandidate> order_cleanup_candidates(std::vector<MeasuredCleanupCandidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MeasuredCleanupCandidate& a, const MeasuredCleanupCandidate& b) {
                     // Each key decides only when the one before is equal. With 500 MB, 200 MB and
                     // 200 MB, the 500 MB process leads, and of the other two "firefox.exe"
                     // precedes "app.exe" because it is a browser. Full ties keep their incoming
                     // order.
                     if (a.working_set_bytes != b.working_set_bytes) return a.working_set_bytes > b.working_set_bytes;
                     if (a.is_browser != b.is_browser) return a.is_browser;
                     return text::ascii_lower(a.candidate.process_name) < text::ascii_lower(b.candidate.process_name);
                   });
  return candidates;
}

}  // namespace kova::games::memory
