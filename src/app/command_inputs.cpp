#include "app/command_inputs.h"

#include <regex>

namespace kova::app {
namespace input_text {

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view description) {
  // The argument object arrives whole; a position inside it means nothing to the page.
  static const std::regex position(R"( at line \d+ column \d+$)");
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::regex_replace(std::string(description), position, "");
}

std::string state_not_managed(std::string_view command, std::string_view key) {
  return "state `" + std::string(key) + "` of command `" + std::string(command) +
         "` is not managed: it must be registered with the shell before the command is used";
}

}  // namespace input_text

CommandInputs::CommandInputs(platform::shell::AppHandle& app, const platform::shell::CommandCall& call)
    : app_(app),
      command_(call.name),
      raw_payload_(call.payload.kind == platform::shell::CommandPayload::Kind::Raw),
      body_(raw_payload_ ? Result<json::Value>(json::Value())
                         : json::parse(call.payload.data.empty() ? std::string_view("{}") : call.payload.data)) {}

Result<const json::Value*> CommandInputs::lookup(std::string_view key) {
  if (raw_payload_) return fail(input_text::bytes_payload(command_, key));
  if (!body_) return fail(input_text::invalid_args(command_, key, body_.error().message));
  return static_cast<const json::Value*>(body_->find(key));
}

}  // namespace kova::app
