/*
 * Removes what ended writers left behind, in two steps: collect the entries whose names carry a
 * writer, then ask about all those writers at once through ended and remove only the names it
 * returns. remove_ended_temporaries descends to a given depth and deletes single files, while
 * remove_ended_entries stays in one folder and removes whole trees. Both work inside an
 * OwnedFolder held for the whole sweep. An entry that has already gone counts as removed, and a
 * failed removal is remembered while the loop goes on.
 */
#include "engine/owned_sweep.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/owned_paths.h"
#include "storage/temporary_sweep.h"

namespace kova::audio {
namespace {

using platform::SysResult;

// A candidate only: the writer is read out of the entry's name, and whether it has ended is not
// known yet.
struct Leftover {
  std::string name;
  storage::WriterIdentity writer;
};

// Keeps the first failure; the others are the same kind of trouble.
void keep_first(EngineResult<void>& outcome, const SysResult<void>& step) {
  if (!step && outcome) outcome = engine_fail(engine_error_from_io(step.error()));
}

// The leftovers whose writer has ended; a process list that cannot be taken ends none.
EngineResult<std::vector<std::string>> ended(platform::Processes& processes,
                                             const std::vector<Leftover>& leftovers) {
  std::vector<std::string> out;
  // With no candidates the processes are not asked about at all, so a failing process list cannot
  // fail an empty sweep.
  if (leftovers.empty()) return out;
  // Built in the order of `leftovers`, because the answers are matched by index: if only the
  // second of three writers has ended, only leftovers[1].name is returned.
  std::vector<storage::WriterIdentity> writers;
  for (const auto& leftover : leftovers) writers.push_back(leftover.writer);
  auto gone = storage::ended_writers(processes, writers);
  if (!gone) return engine_fail("io_error", gone.error().message);
  for (std::size_t i = 0; i < leftovers.size(); ++i)
    if ((*gone)[i]) out.push_back(leftovers[i].name);
  return out;
}

EngineResult<void> sweep_temporaries(platform::FileSystem& files, platform::Processes& processes,
                                     OwnedFolder& folder, int depth) {
  auto listed = folder.list();
  if (!listed) return engine_fail(engine_error_from_io(listed.error()));
  EngineResult<void> outcome;
  std::vector<Leftover> leftovers;
  for (const auto& entry : *listed) {
    if (entry.is_directory) {
      // Depth 0 sweeps this folder's files and enters no folder below; depth 1 also sweeps the
      // folders directly in it.
      if (depth <= 0) continue;
      auto below = folder.child(entry.name);
      // Gone since the listing, or put in place as a link: nothing of it is entered.
      if (!below) continue;
      // A failure further down does not stop this folder's own files from being swept. `below` is
      // closed at the end of each round, so siblings are not held together.
      if (auto swept = sweep_temporaries(files, processes, *below, depth - 1); !swept && outcome)
        outcome = swept;
    } else if (const auto writer = storage::temporary_writer(entry.name)) {
      leftovers.push_back({entry.name, *writer});
    }
  }
  auto names = ended(processes, leftovers);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    auto removed = folder.remove(name);
    if (!removed && !platform::is_not_found(removed.error())) keep_first(outcome, removed);
  }
  return outcome;
}

// The entry `name` of `folder` with all it holds: files and links as themselves,
// folders emptied through a hold of their own and then removed.
SysResult<void> remove_entry_tree(OwnedFolder& folder, const std::string& name) {
  auto there = folder.attributes(name);
  if (!there) return std::unexpected(there.error());
  // Has to come before the folder case: a junction is a directory too, and descending it would
  // empty its target.
  if (there->names_another_entry()) return folder.remove_link(name);
  if (!there->is_directory()) return folder.remove(name);
  {
    // Lives in its own block so that its handle is closed before remove_folder below; held without
    // delete sharing, it would block that removal.
    auto below = folder.child(name);
    if (!below) return std::unexpected(below.error());
    auto listed = below->list();
    if (!listed) return std::unexpected(listed.error());
    // Stops at the first real failure, since a folder that keeps an entry cannot be removed
    // anyway. Entries already removed stay removed.
    for (const auto& entry : *listed)
      if (auto removed = remove_entry_tree(*below, entry.name);
          !removed && !platform::is_not_found(removed.error()))
        return removed;
  }
  return folder.remove_folder(name);
}

}  // namespace

EngineResult<void> remove_ended_temporaries(platform::FileSystem& files,
                                            platform::Processes& processes,
                                            const CheckedPath& folder, int depth) {
  auto held = OwnedFolder::hold(files, folder);
  if (!held) {
    if (platform::is_not_found(held.error())) return {};
    return engine_fail(engine_error_from_io(held.error()));
  }
  return sweep_temporaries(files, processes, *held, depth);
}

EngineResult<void> remove_ended_entries(platform::FileSystem& files, platform::Processes& processes,
                                        const CheckedPath& folder,
                                        std::span<const std::string_view> prefixes) {
  auto held = OwnedFolder::hold(files, folder);
  if (!held) {
    if (platform::is_not_found(held.error())) return {};
    return engine_fail(engine_error_from_io(held.error()));
  }
  auto listed = held->list();
  if (!listed) return engine_fail(engine_error_from_io(listed.error()));
  std::vector<Leftover> leftovers;
  for (const auto& entry : *listed)
    for (const auto prefix : prefixes)
      if (auto writer = storage::tagged_writer(entry.name, prefix)) {
        leftovers.push_back({entry.name, *writer});
        // One match is enough: an entry that fits two prefixes would otherwise be listed, and
        // removed, twice.
        break;
      }
  auto names = ended(processes, leftovers);
  if (!names) return std::unexpected(names.error());
  EngineResult<void> outcome;
  for (const auto& name : *names) {
    auto removed = remove_entry_tree(*held, name);
    // A program still runs from it: a later start takes the rest.
    if (!removed && removed.error().code == platform::win32::kSharingViolation) continue;
    // Other failures are noted and the loop continues, so one stubborn entry does not keep the
    // rest.
    if (!removed && !platform::is_not_found(removed.error())) keep_first(outcome, removed);
  }
  return outcome;
}

}  // namespace kova::audio
