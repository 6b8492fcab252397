#include "platform/shell/core_shell.h"

#include <cstdio>

namespace kova::platform::shell {

std::shared_ptr<ShellCore> CoreBuilder::make_core(AppConfig config) {
  return std::make_shared<ShellCore>(args_, std::move(config), hooks_, *states_);
}

Result<std::unique_ptr<App>> CoreBuilder::build(AppConfig config) {
  return std::unique_ptr<App>(new CoreApp(states_, make_core(std::move(config))));
}

int CoreApp::run(RunEventHook on_run_event) {
  auto code = core_->run(on_run_event);
  return code ? *code : 1;
}

std::unique_ptr<AppBuilder> CoreShell::create_builder(const std::vector<std::string>& args) {
  return std::make_unique<CoreBuilder>(args);
}

}  // namespace kova::platform::shell
