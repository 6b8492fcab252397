#include "platform/shell.h"

#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace kova::platform::shell {

void StateRegistry::put(std::type_index type, std::shared_ptr<void> state, std::string_view type_name) {
  std::lock_guard lock(mutex_);
  if (states_.contains(type)) {
    const std::string line = "state not managed twice: " + std::string(type_name) + " is already managed\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
  }
  states_.emplace(type, std::move(state));
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + text::excerpt(name) + " not found";
}

}  // namespace kova::platform::shell
