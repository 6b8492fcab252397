#include "app/dispatcher.h"

#include <exception>
#include <optional>

#include "app/long_work.h"
#include "json/reader.h"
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

// The "request" of a call's JSON arguments as text: itself, or its "action".
std::string request_of(const platform::shell::CommandPayload& payload) {
  if (payload.kind != platform::shell::CommandPayload::Kind::Json) return {};
  const auto args = json::parse(payload.data);
  if (!args) return {};
  const json::Value* request = args->find("request");
  if (!request) return {};
  if (const std::string* text = request->as_string()) return *text;
  const json::Value* action = request->find("action");
  const std::string* text = action ? action->as_string() : nullptr;
  return text ? *text : std::string();
}

// Tells every page that long work started or ended. A page that cannot be told misses
// nothing it cannot read: each follows the work's own status once told.
void tell_pages(platform::shell::AppHandle& app, const FollowedWork& work, std::string_view phase,
                std::optional<bool> ok = std::nullopt) {
  auto payload = json::Value::object({{"command", std::string(work.command)},
                                      {"work", std::string(work.request.empty() ? work.command : work.request)},
                                      {"phase", std::string(phase)}});
  if (ok) payload.push("ok", json::Value(*ok));
  (void)app.emit(kLongWorkEvent, json::write_compact(payload));
}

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

std::vector<FollowedWork> followed_long_work() {
  std::vector<FollowedWork> followed;
  for (const LongWork& work : kLongWork) {
    if (!work.pages_follow || work.kind != LongWorkKind::command) continue;
    // "command action", or the command alone.
    const auto space = work.name.find(' ');
    if (space == std::string_view::npos) followed.push_back({work.name, {}});
    else followed.push_back({work.name.substr(0, space), work.name.substr(space + 1)});
  }
  return followed;
}

Dispatcher::Dispatcher(std::vector<CommandSpec> commands, platform::TaskPool& pool, std::vector<FollowedWork> long_work)
    : commands_(std::move(commands)), pool_(pool), long_work_(std::move(long_work)) {}

const FollowedWork* Dispatcher::long_work_of(const platform::shell::CommandCall& call) const {
  const FollowedWork* named = nullptr;
  for (const auto& work : long_work_)
    if (work.command == call.name) named = &work;
  if (!named) return nullptr;
  const std::string request = request_of(call.payload);
  for (const auto& work : long_work_)
    if (work.command == call.name && (work.request.empty() || work.request == request)) return &work;
  return nullptr;
}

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
  // Long work is said to every page before it runs and once it has ended, so a page
  // other than the asking one shows it running and then reads its outcome.
  const FollowedWork* work = long_work_of(call);
  if (work) tell_pages(app, *work, "started");
  if (spec->mode == CommandMode::Sync) {
    CommandInputs inputs(app, call);
    const auto result = run_guarded(*spec, inputs);
    if (work) tell_pages(app, *work, "ended", result.has_value());
    answer.answer(result);
    return true;
  }
  // The task owns the answer; a task the pool drops still answers as it is destroyed.
  auto owned = std::make_shared<AnswerOnce>(std::move(answer));
  // The pages hear the end before the caller has its answer: once answered, the caller
  // may let this dispatcher and its list go.
  std::optional<FollowedWork> told;
  if (work) told = *work;
  pool_.submit([spec, &app, call, owned, told] {
    CommandInputs inputs(app, call);
    const auto result = run_guarded(*spec, inputs);
    if (told) tell_pages(app, *told, "ended", result.has_value());
    owned->answer(result);
  });
  return true;
}

}  // namespace kova::app
