#pragma once
// The single-instance part of building a desktop application, whichever transport
// serves its pages: the first start holds the instance, a second one hands its
// arguments and working folder to the first and ends the process with 0. A start that
// finds the instance held by a Kova that says it is ending, or does not answer, waits
// for it to end, then starts; when it is still there after the wait, the start says
// where the user looks whether it is still ending or not answering, and ends the
// process with kInstanceStillEndingExitCode.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell/shell_core.h"
#include "platform/shell/single_instance.h"

namespace kova::platform::shell {

// A start that waited in vain for a running Kova to end (or answer) leaves with this.
inline constexpr int kInstanceStillEndingExitCode = 75;

struct InstanceSettings {
  // Where the instance's socket lives (see LoopbackOptions::instance_folder).
  std::string folder;
  // The working folder a second start reports; empty takes the current one.
  std::string working_folder;
  std::function<void(int code)> end_process;
  // How long a start waits for a running instance that no longer listens to end.
  std::chrono::milliseconds end_wait = kInstanceEndWait;
  // Where the user hears that the start waited in vain (a message box on Windows);
  // empty: standard error.
  std::function<void(const std::string&)> notice;
};

// What the user is told when a running Kova that said it is ending did not end within
// the wait, and when one neither answered nor ended (it hangs).
std::string instance_still_ending_text(std::chrono::milliseconds waited);
std::string instance_not_answering_text(std::chrono::milliseconds waited);

// nullptr when the application has no single-instance plugin.
Result<std::unique_ptr<SingleInstance>> claim_single_instance(const Hooks& hooks, const AppConfig& config,
                                                              const std::vector<std::string>& args,
                                                              const InstanceSettings& settings);

// Second starts reach the core from now on, except while it is on its way out: they
// are told so and wait for this process to end.
void serve_second_starts(SingleInstance& instance, const std::shared_ptr<ShellCore>& core);

}  // namespace kova::platform::shell
