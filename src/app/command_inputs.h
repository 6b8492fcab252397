#pragma once
// Reading a command's inputs: arguments by key from the call's JSON object and
// managed states by type. The first input that cannot be read answers the call;
// the texts name the command and the key.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/shell.h"

namespace kova::app {

namespace input_text {
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view description);
std::string state_not_managed(std::string_view command, std::string_view key);
}  // namespace input_text

class CommandInputs {
 public:
  CommandInputs(platform::shell::AppHandle& app, const platform::shell::CommandCall& call);

  platform::shell::AppHandle& app() { return app_; }
  const std::string& command() const { return command_; }

  template <class T>
  Result<T> required(std::string_view key) {
    auto raw = lookup(key);
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return fail(input_text::missing_key(command_, key));
    return decode_arg<T>(key, **raw);
  }

  // A missing key or null gives nullopt.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) {
    auto raw = lookup(key);
    if (!raw) return std::unexpected(raw.error());
    if (!*raw || (*raw)->is_null()) return std::optional<T>();
    auto value = decode_arg<T>(key, **raw);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view key) {
    auto found = app_.state<T>();
    if (!found) return fail(input_text::state_not_managed(command_, key));
    return found;
  }

  // Keeps `held` until the call has been answered: an operation guard whose end lets a
  // kept quit go on is given back only once the page has the command's true answer.
  void keep_until_answered(std::shared_ptr<void> held) { kept_.push_back(std::move(held)); }

 private:
  // The value under `key` (nullptr when absent), or the failure of a bytes payload
  // or an unreadable body.
  Result<const json::Value*> lookup(std::string_view key);
  template <class T>
  Result<T> decode_arg(std::string_view key, const json::Value& value) {
    auto decoded = json::decode<T>(value);
    if (!decoded) return fail(input_text::invalid_args(command_, key, decoded.error().message));
    return decoded;
  }

  platform::shell::AppHandle& app_;
  std::string command_;
  bool raw_payload_ = false;
  Result<json::Value> body_;
  // Let go when the inputs end, which the dispatcher orders after the answer.
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace kova::app
