#pragma once
// Names on the machine resolve without regard to case, as NTFS resolves them: a
// host path below the machine's root whose exact spelling is missing takes, at each
// level, an entry whose name differs only in the case of ASCII letters.
#include <string>
#include <string_view>

namespace kova::platform::sim {

// `host_path` as it is when it exists (or lies outside `root`), else with each level
// below `root` spelled as the folder spells it where such an entry exists; the levels
// from the first one missing on stay as given.
std::string resolve_case_blind(std::string_view root, std::string host_path);

}  // namespace kova::platform::sim
