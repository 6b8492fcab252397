/*
 * Reads the descriptor limit, tries to lift it, and reports the outcome.
 */
#include "platform/posix/open_file_limit.h"

#include <sys/resource.h>

namespace kova::platform::posix {

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // A refused raise leaves `limit` as it was read, so the old soft value is reported.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace kova::platform::posix
