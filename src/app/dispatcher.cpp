#include "app/dispatcher.h"

#include <exception>

#include "json/writer.h"

namespace kova::app {
namespace {

std::string json_string(std::string_view text) { return json::write_compact(json::Value(text)); }

// Holds the call's one answer. A task that ends without answering (it threw, or a
// path forgot to answer) still answers, with a failure.
class AnswerOnce {
 public:
  // `command` is the table's own name of the command, which outlives every call.
  AnswerOnce(std::shared_ptr<platform::shell::Reply> reply, std::string_view command)
      : reply_(std::move(reply)), command_(command) {}
  AnswerOnce(AnswerOnce&& other) noexcept
      : reply_(std::move(other.reply_)), command_(std::move(other.command_)), answered_(other.answered_) {
    other.answered_ = true;
  }
  ~AnswerOnce() {
    if (!answered_ && reply_) reply_->reject(json_string("命令 " + std::string(command_) + " 未能完成"));
  }
  void answer(const Result<json::Value>& result) {
    if (answered_ || !reply_) return;
    answered_ = true;
    if (result) reply_->resolve(json::write_compact(*result));
    else reply_->reject(json_string(result.error().message));
  }

 private:
  std::shared_ptr<platform::shell::Reply> reply_;
  std::string_view command_;
  bool answered_ = false;
};

Result<json::Value> run_guarded(const CommandSpec& spec, CommandInputs& inputs) {
  try {
    return spec.run(inputs);
  } catch (const std::exception& e) {
    return fail("命令 " + std::string(spec.name) + " 执行失败：" + e.what());
  } catch (...) {
    return fail("命令 " + std::string(spec.name) + " 执行失败");
  }
}

}  // namespace

std::string command_not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool is_trusted_caller(const platform::shell::CommandCall& call) {
  if (call.window_label != "main") return false;
  const std::string_view origin = call.origin;
  for (std::string_view local : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!origin.starts_with(local)) continue;
    const std::string_view port = origin.substr(local.size());
    return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

Dispatcher::Dispatcher(std::vector<CommandSpec> commands, platform::TaskPool& pool)
    : commands_(std::move(commands)), pool_(pool) {}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

bool Dispatcher::invoke_handler(platform::shell::AppHandle& app, platform::shell::CommandCall& call) {
  const CommandSpec* spec = find(call.name);
  if (!spec) return false;
  AnswerOnce answer(call.reply, spec->name);
  if (!is_trusted_caller(call)) {
    answer.answer(fail(command_not_allowed_text(call.name)));
    return true;
  }
  // The inputs outlive the answer: what a command keeps until answered goes after it.
  if (spec->mode == CommandMode::Sync) {
    CommandInputs inputs(app, call);
    answer.answer(run_guarded(*spec, inputs));
    return true;
  }
  // The task owns the answer; a task the pool drops still answers as it is destroyed.
  auto owned = std::make_shared<AnswerOnce>(std::move(answer));
  pool_.submit([spec, &app, call, owned] {
    CommandInputs inputs(app, call);
    owned->answer(run_guarded(*spec, inputs));
  });
  return true;
}

}  // namespace kova::app
