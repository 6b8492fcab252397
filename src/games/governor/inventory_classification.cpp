/*
 * Sorts the observed processes into candidates and two counts. The name and listing checks come
 * first, and an image path is read only for an instance that passes them and has no cached
 * verdict. The cache belongs to the caller and is pruned at the start to the instances observed in
 * this pass, so the same cache has to be handed in again for a verdict to be reused.
 */
#include "games/governor/inventory_classification.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.h"
#include "games/governor/process_names.h"

namespace kova::games::governor {
namespace {

// The backslashes at both ends make a marker match a whole folder name at any depth:
// d:\vanguard\a.exe is caught, d:\vanguard2\a.exe is not.
constexpr std::array<std::string_view, 5> kAntiCheatFolders = {"\\anti-cheat\\", "\\anticheat\\", "\\vanguard\\",
                                                               "\\easyanticheat\\", "\\faceit\\"};

std::string comparable_path(std::string_view path) {
  std::string p = normalize_process_image_path(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

bool eligible(std::uint32_t pid, const std::string& listed_name, const ClassificationSources& sources) {
  if (is_protected_process_name(listed_name)) return false;
  auto image = sources.image_path(pid);
  if (!image) return false;
  const std::string path = text::sanitize_utf8(*image);
  const auto file = windows_file_name(path);
  if (!file || normalize_process_image_path(*file) != listed_name) return false;
  const std::string p = comparable_path(path);
  if (auto windir = sources.windows_folder()) {
    const std::string w = comparable_path(*windir);
    // The character after the prefix must be a backslash. With c:\windows,
    // c:\windows\system32\a.exe is refused, while c:\windows.old\a.exe passes this test.
    if (p == w || (p.size() > w.size() && p.starts_with(w) && p[w.size()] == '\\')) return false;
  }
  return std::none_of(kAntiCheatFolders.begin(), kAntiCheatFolders.end(),
                      [&](std::string_view marker) { return p.find(marker) != std::string::npos; });
}

}  // namespace

ClassificationSources platform_classification_sources(platform::Platform& platform) {
  return {[&platform](std::uint32_t pid) { return storage::query_process_image_path(platform.processes, pid); },
          [&platform]() -> std::optional<std::string> {
            auto windir = platform.environment.get_var("WINDIR");
            if (!windir || !text::is_valid_utf8(*windir)) return std::nullopt;
            return windir;
          }};
}

InventoryClassification classify_process_inventory(EligibilityCache& cache, const ClassificationInputs& in,
                                                   const ClassificationSources& sources) {
  InstanceKeySet observed_keys;
  for (const ObservedProcess& o : in.observed) observed_keys.insert({o.creation_time, o.pid});
  // The key pairs the creation time with the pid, so a reused pid gets a new key and does not
  // inherit the verdict of the process before it.
  std::erase_if(cache, [&](const auto& entry) { return !observed_keys.contains(entry.first); });

  InventoryClassification out;
  for (const ObservedProcess& o : in.observed) {
    const std::string name = normalize_process_image_path(o.name);
    const ProcessInstanceKey key{o.creation_time, o.pid};
    // This comes before the name rules: an instance that is both failed and excluded adds one to
    // failed_count and nothing to ineligible_count.
    if (!in.failed_candidates.empty() && in.failed_candidates.contains(key)) {
      ++out.failed_count;
      continue;
    }
    if (in.excluded_names.contains(name) || in.game_names.contains(name)) {
      ++out.ineligible_count;
      continue;
    }
    // Pid and name must both match. A miss is counted but not cached, so the instance is looked up
    // again in the next listing.
    const auto listed = std::find_if(in.listing.begin(), in.listing.end(), [&](const storage::ProcessListEntry& e) {
      return e.pid == o.pid && normalize_process_image_path(e.exe_name) == name;
    });
    if (listed == in.listing.end()) {
      ++out.ineligible_count;
      continue;
    }
    auto verdict = cache.find(key);
    if (verdict == cache.end())
      verdict = cache.emplace(key, eligible(o.pid, normalize_process_image_path(listed->exe_name), sources)).first;
    if (verdict->second) {
      out.candidates.push_back({name, o.creation_time, o.pid});
    } else {
      ++out.ineligible_count;
    }
  }
  return out;
}

}  // namespace kova::games::governor
