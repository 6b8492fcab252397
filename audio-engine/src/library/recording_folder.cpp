/*
 * Reads which of the known files a recording folder holds, removes such a folder, and works out
 * the start time with which a delete request for an unlisted folder would be accepted. Both the
 * reading and the removal go through a held folder, by entry name. The offered time has to satisfy
 * the same day and metadata checks that the delete makes later, so the two must change together.
 */
#include "library/recording_folder.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "engine/owned_paths.h"
#include "platform/win_path.h"

namespace kova::audio {
namespace {

constexpr std::string_view kDayPrefix = "utc-day-";

// The start of the day a "utc-day-<number>" folder names, in Unix milliseconds.
std::optional<std::uint64_t> day_start_unix_ms(const CheckedPath& day) {
  const auto parsed = platform::win_path::parse(day.text());
  if (parsed.components.empty()) return std::nullopt;
  const std::string_view name = parsed.components.back();
  if (!name.starts_with(kDayPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kDayPrefix.size());
  std::uint64_t number = 0;
  // The whole rest of the name must be digits: "utc-day-" and "utc-day-12x" are both refused. The
  // limit, 213'503'982'334 days, keeps the multiplication below from overflowing.
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (failed != std::errc() || end != digits.data() + digits.size() ||
      number > std::numeric_limits<std::uint64_t>::max() / kRecordingDayMilliseconds)
    return std::nullopt;
  return number * kRecordingDayMilliseconds;
}

}  // namespace

bool is_recording_metadata_name(std::string_view name) {
  return name == "metadata.json" || name == "metadata.json.previous";
}

EngineResult<RecordingFolderFiles> read_recording_folder_files(LibraryServices services, const CheckedPath& folder) {
  auto held = OwnedFolder::hold(services.files, folder);
  if (!held) return engine_fail(engine_error_from_io(held.error()));
  auto listed = held->list();
  if (!listed) return engine_fail(engine_error_from_io(listed.error()));
  RecordingFolderFiles files;
  for (const auto& entry : *listed) {
    const bool known =
        std::find(kRecordingFileNames.begin(), kRecordingFileNames.end(), entry.name) != kRecordingFileNames.end();
    // A foreign entry only clears the flag; the loop goes on so the other two flags still describe
    // the full folder.
    if (entry.is_directory || !known) {
      files.only_own = false;
      continue;
    }
    auto own = held->attributes(entry.name);
    if (!own) return engine_fail(engine_error_from_io(own.error()));
    // A link or directory under a known name still sets the flags below, so read them together
    // with `only_own`.
    if (own->is_directory() || own->is_reparse_point()) files.only_own = false;
    if (entry.name == "metadata.json") files.has_metadata = true;
    if (!is_recording_metadata_name(entry.name)) files.has_sound = true;
  }
  return files;
}

EngineResult<void> remove_recording_folder(LibraryServices services, const CheckedPath& folder) {
  {
    // Its files go by name in the folder held, never through a link put in its place.
    auto held = OwnedFolder::hold(services.files, folder);
    if (!held) return engine_fail(engine_error_from_io(held.error()));
    for (std::string_view name : kRecordingFileNames) {
      auto deleted = held->remove(name);
      // A missing name is fine, so a removal that stopped part-way can be run again. Any other
      // failure stops before the names after it, and "metadata.json" is the last.
      if (!deleted && !platform::is_not_found(deleted.error()))
        return engine_fail(engine_error_from_io(deleted.error()));
    }
  }
  // Let go first: a folder held open is no folder to remove.
  if (auto removed = remove_owned_folder(services.files, folder); !removed)
    return engine_fail(engine_error_from_io(removed.error()));
  return {};
}

// Every failure to read becomes nullopt, so no offer is made on a guess.
std::optional<std::uint64_t> recording_delete_offer(LibraryServices services, const CheckedPath& day,
                                                    const CheckedPath& folder, const Uuid& id) {
  auto held = read_recording_folder_files(services, folder);
  if (!held || !held->only_own || (held->has_metadata && held->has_sound)) return std::nullopt;
  const auto day_start = day_start_unix_ms(day);
  if (!day_start) return std::nullopt;
  // Without "metadata.json" only the day can be checked, so its first millisecond will do:
  // "utc-day-19675" gives 1'699'920'000'000.
  if (!held->has_metadata) return day_start;
  // The metadata the delete checks the request against.
  auto metadata = read_recording_metadata(services.files, folder.text(), id);
  // Compared by day, not by millisecond: a start of 1'700'000'000'000 fits the day above, as both
  // divide to 19675. A start on another day would fail the delete's check of the folder name.
  if (!metadata || metadata->started_unix_ms / kRecordingDayMilliseconds != *day_start / kRecordingDayMilliseconds) return std::nullopt;
  return metadata->started_unix_ms;
}

}  // namespace kova::audio
