#pragma once
// A command's blocking task that ends abnormally still answers: with the command's
// own prefix and the failure's text, never with a lost reply.
#include <exception>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kova::ipc {

inline std::string task_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

template <class F>
auto as_task(std::string_view prefix, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return fail(std::string(prefix) + task_failure_text(std::current_exception()));
  }
}

}  // namespace kova::ipc
