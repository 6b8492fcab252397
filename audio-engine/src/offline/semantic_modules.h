#pragma once
// The code a separation worker may import from its component. The worker puts one of
// the component's folders ahead of the interpreter's own module path (the component
// folder for CLAPSep, its "author" folder for AudioSep), so every file the module
// search could load through that folder runs inside the worker: each must be one of
// the kind's pinned modules with its digest, or the worker is not started. The worker
// program checks the same again right before it puts the folder on its path.
#include <span>
#include <string>

#include "engine/engine_error.h"
#include "offline/semantic_pins.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace kova::audio {

// A folder name the module search may descend into: an identifier, taking any byte
// beyond ASCII as one that may belong to an identifier.
bool importable_folder_name(std::string_view name);
// A file name the module search or the interpreter's start may load: source,
// compiled, extension and path-configuration files (any letter case).
bool importable_file_name(std::string_view name);

// Fails with `refusal` when a file the module search could load through `folder` is
// not pinned, or differs from its pin, or cannot be read, and when a folder on the
// way is a link (what it holds could change without the folder changing) or lies
// deeper than any component's.
EngineResult<void> check_module_pins(platform::FileSystem& files, platform::Directories& directories,
                                     const std::string& folder, std::span<const SemanticModulePin> pins,
                                     const EngineError& refusal);

}  // namespace kova::audio
