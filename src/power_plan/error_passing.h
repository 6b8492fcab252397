#pragma once
// Passing a failed step's error on, shared by the library's operations.
#include <utility>

#include "core/result.h"

namespace kova::power_plan {

// The failed result's error, moved out.
template <class T>
std::unexpected<Error> error_of(Result<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// Success, or the result's error: for a caller that wants the outcome, not the value.
template <class T>
Result<void> status_of(const Result<T>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

}  // namespace kova::power_plan
