#pragma once
// The single-instance part of building a desktop application, whichever transport
// serves its pages: the first start holds the instance, a second one hands its
// arguments and working folder to the first and ends the process with 0.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell/shell_core.h"
#include "platform/shell/single_instance.h"

namespace kova::platform::shell {

struct InstanceSettings {
  // Where the instance's socket lives (see LoopbackOptions::instance_folder).
  std::string folder;
  // The working folder a second start reports; empty takes the current one.
  std::string working_folder;
  std::function<void(int code)> end_process;
};

// nullptr when the application has no single-instance plugin.
Result<std::unique_ptr<SingleInstance>> claim_single_instance(const Hooks& hooks, const AppConfig& config,
                                                              const std::vector<std::string>& args,
                                                              const InstanceSettings& settings);

// Second starts reach the core from now on.
void serve_second_starts(SingleInstance& instance, const std::shared_ptr<ShellCore>& core);

}  // namespace kova::platform::shell
