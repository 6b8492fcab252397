#pragma once
// A library recording as the offline commands find it: the engine data folder, the
// controlled recording roots and the entry itself, each failure in the text the
// commands answer.
#include <string>
#include <vector>

#include "core/result.h"
#include "documents/uuid_text.h"
#include "ipc/audio_state.h"
#include "library/library.h"

namespace kova::ipc {

struct LibraryLocation {
  audio::CheckedPath data_dir;
  std::vector<std::string> roots;
};

// The data folder ("音频数据目录不可用") and the roots (their stored load message).
Result<LibraryLocation> library_location(AudioState& state);
// The entry, its engine error as code: message.
Result<audio::LibraryEntry> resolve_library_entry(platform::Platform& platform, const LibraryLocation& location,
                                                  const audio::Uuid& id);

}  // namespace kova::ipc
