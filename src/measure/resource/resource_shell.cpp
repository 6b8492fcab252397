/*
 * Looks up the main window afresh by label on each call.
 */
#include "measure/resource/resource_shell.h"

namespace kova::measure {

std::shared_ptr<platform::shell::Window> ResourceShell::main_window() { return app().get_window("main"); }

}  // namespace kova::measure
