#pragma once
// The command dispatcher: the shell hands every command call of the page to
// `invoke_handler`, which finds the command by its exact name, reads its inputs in
// order, runs it (synchronously on the delivering thread, or as a task on the
// blocking pool) and answers exactly once.
#include <functional>
#include <string_view>
#include <vector>

#include "app/command_inputs.h"
#include "json/value.h"
#include "platform/shell.h"
#include "platform/task_pool.h"

namespace kova::app {

enum class CommandMode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  // Reads the inputs through `inputs` and runs the owning subsystem's operation; the
  // value is the answer (null for an operation without result).
  std::function<Result<json::Value>(CommandInputs& inputs)> run;
};

// "Command <name> not allowed by ACL".
std::string command_not_allowed_text(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(std::vector<CommandSpec> commands, platform::TaskPool& pool);

  // True when a command took the call (it is answered now or later); false leaves
  // the call to the shell, which answers "Command <name> not found".
  bool invoke_handler(platform::shell::AppHandle& app, platform::shell::CommandCall& call);

  const CommandSpec* find(std::string_view name) const;

 private:
  std::vector<CommandSpec> commands_;
  platform::TaskPool& pool_;
};

// Program commands come only from the main window's page on the local origin.
bool is_trusted_caller(const platform::shell::CommandCall& call);

}  // namespace kova::app
