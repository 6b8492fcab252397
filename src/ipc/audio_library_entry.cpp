/*
 * Finds where the library lives and looks one recording id up there: the location that
 * `library_location` gathers is what `resolve_library_entry` searches.
 */
#include "ipc/audio_library_entry.h"

namespace kova::ipc {

Result<LibraryLocation> library_location(AudioState& state) {
  // The data folder is asked for first, so its error is the one answered when the roots are
  // unavailable as well.
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto roots = recording_root_for_library(state);
  if (!roots) return std::unexpected(roots.error());
  return LibraryLocation{std::move(*data_dir), std::move(*roots)};
}

Result<audio::LibraryEntry> resolve_library_entry(platform::Platform& p, const LibraryLocation& location,
                                                  const audio::Uuid& id) {
  auto entry = audio::resolve_recording({p.files, p.directories}, location.data_dir.text(), location.roots, id);
  if (!entry) return fail(format_prefixed_error(entry.error()));
  return std::move(*entry);
}

}  // namespace kova::ipc
