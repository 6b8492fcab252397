#pragma once
// The checks a PresentMon package passes before it is kept or installed: its size
// within the pinned ceiling, its pinned SHA-256 digest and its Authenticode signature.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "measure/presentmon/presentmon_package_pin.h"
#include "platform/files.h"
#include "platform/held_file.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

using platform::HeldFile;

// Checks the package held open at `path` as `file`, read from where the handle stands
// (its start); the path is where Authenticode reads it. Answers its size.
Result<std::uint64_t> check_held_presentmon_package(platform::Platform& platform, const PresentMonPackagePin& pin,
                                                    platform::FileHandle file, const std::string& path);
// Opens the file at `path`, checks it and lets it go; answers its size.
Result<std::uint64_t> verify_presentmon_package(platform::Platform& platform, const PresentMonPackagePin& pin,
                                                const std::string& path);

}  // namespace kova::measure
