#pragma once
// The desktop shell as resource sessions see it (measure::ResourceShell): the main
// window, its presentation and memory target, the tray, the start-up recovery and
// the local data folder.
#include <memory>

#include "measure/resource/resource_shell.h"
#include "platform/platform.h"

namespace kova::app {

std::shared_ptr<measure::ResourceShell> make_resource_shell(platform::shell::AppHandle& app,
                                                            platform::Platform& platform);

}  // namespace kova::app
