#include "app/command_line.h"
#include "app/entry_point.h"

namespace kova::app {

Result<void> run_runtime_sidecar_mode(platform::Platform&, const std::vector<std::string>&) {
  return fail(kModeNotAvailableMessage);
}

}  // namespace kova::app
