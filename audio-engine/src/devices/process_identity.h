#pragma once
// Who a process is: its id, its creation time and the full Win32 path of its image,
// read through a handle opened with the limited query right only. A process
// restarted under the same path has a new creation time, so the three together
// prove that a recording still captures the process the user chose.
#include <cstddef>
#include <cstdint>

#include "engine/engine_error.h"
#include "platform/processes.h"
#include "recording/recording.h"

namespace kova::audio {

// QueryFullProcessImageNameW's buffer, in UTF-16 units.
inline constexpr std::size_t kImagePathUnits = 32'768;

// "process_query_denied" (the open), "process_query_failed" (the times) or
// "process_path_unavailable" (the path), each with the system's text. Unpaired
// surrogates in the path become U+FFFD.
EngineResult<ProcessIdentity> query_process_identity(platform::Processes& processes,
                                                     std::uint32_t process_id);

}  // namespace kova::audio
