#include "app/desktop_start.h"

#include <cstdio>

namespace kova::app {

void run(platform::Platform&, const std::vector<std::string>&) {
  // The desktop shell is not part of this build yet: say so instead of exiting silently.
  std::fputs("kova: the desktop application is not available in this build; use a tool mode\n", stderr);
}

}  // namespace kova::app
