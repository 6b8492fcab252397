#include "app/command_inputs.h"

namespace kova::app {
namespace {

// Drops trailing ASCII digits; false when there were none.
bool drop_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] >= '0' && text[text.size() - 1 - n] <= '9') ++n;
  text.remove_suffix(n);
  return n > 0;
}

bool drop_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// The argument object arrives whole; a position inside it means nothing to the page.
// One backward pass over the text: a message of any length costs no more than reading it.
std::string_view without_position(std::string_view message) {
  std::string_view rest = message;
  if (drop_digits(rest) && drop_suffix(rest, " column ") && drop_digits(rest) &&
      drop_suffix(rest, " at line "))
    return rest;
  return message;
}

}  // namespace

namespace input_text {

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(without_position(description));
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
      body_(raw_payload_                ? Result<json::Value>(json::Value())
            : call.payload.arguments ? Result<json::Value>(*call.payload.arguments)
                                     : json::parse(call.payload.data.empty() ? std::string_view("{}") : call.payload.data)) {}

Result<const json::Value*> CommandInputs::lookup(std::string_view key) {
  if (raw_payload_) return fail(input_text::bytes_payload(command_, key));
  if (!body_) return fail(input_text::invalid_args(command_, key, body_.error().message));
  return static_cast<const json::Value*>(body_->find(key));
}

}  // namespace kova::app
