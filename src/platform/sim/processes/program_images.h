#pragma once
// The files the machine's programs run from. On Windows a process runs from an image
// file that exists when it starts, so a process of the machine started from an image
// path on the machine's drive has that file there: a plain unsigned image without
// resources, written only where no file is. A path off the drive is left alone.
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

// The image of `process` under the machine's `root`, through the host's files (the
// machine's armed faults are for its programs' calls, not for this).
void place_program_image(FileSystem& host_files, std::string_view root, const SimProcess& process);
// The image goes away, as a program's file deleted after it started.
void remove_program_image(FileSystem& host_files, std::string_view root, const SimProcess& process);
// The images of every running process of a machine, as a machine seeded from a
// profile starts with them.
void place_program_images(FileSystem& host_files, std::string_view root, const MachineState& state);

}  // namespace kova::platform::sim
