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

// A command that runs for seconds and that every page follows, whichever page asked for
// it: the command of that name, and when `request` is set only a call whose "request"
// argument is that text or an object whose "action" is.
struct FollowedWork {
  std::string_view command;
  std::string_view request;
};
// The long work every page follows, as app/long_work.h lists it.
std::vector<FollowedWork> followed_long_work();

// The event every page hears about long work: {"command", "work", "phase": "started" or
// "ended", "ok" (ended only)}; "work" is the request when the entry names one, else the
// command.
inline constexpr std::string_view kLongWorkEvent = "long-work";

class Dispatcher {
 public:
  Dispatcher(std::vector<CommandSpec> commands, platform::TaskPool& pool,
             std::vector<FollowedWork> long_work = followed_long_work());

  // True when a command took the call (it is answered now or later); false leaves
  // the call to the shell, which answers "Command <name> not found".
  bool invoke_handler(platform::shell::AppHandle& app, platform::shell::CommandCall& call);

  const CommandSpec* find(std::string_view name) const;

 private:
  // The entry `call` runs as, if it is long work.
  const FollowedWork* long_work_of(const platform::shell::CommandCall& call) const;

  std::vector<CommandSpec> commands_;
  platform::TaskPool& pool_;
  std::vector<FollowedWork> long_work_;
};

// Program commands come only from the main window's page on the local origin.
bool is_trusted_caller(const platform::shell::CommandCall& call);

}  // namespace kova::app
