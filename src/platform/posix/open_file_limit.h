#pragma once
// The process's limit of open descriptors. The common soft limit (1,024) is far below
// what a desktop that serves pages, pipes and a machine store may need under load,
// while the hard limit is what the system allows: a long-running process starts by
// raising the one to the other.
#include <cstdint>

namespace kova::platform::posix {

// Raises the soft limit to the hard one (where the system lets it) and answers the
// soft limit now in force; 0 when it cannot be read.
std::uint64_t raise_open_file_limit();

}  // namespace kova::platform::posix
