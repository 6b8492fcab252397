#pragma once
// A command's answer from what its subsystem returned: the value's JSON form, null
// for an action that returns nothing, or the failure as it came.
#include <type_traits>

#include "core/result.h"
#include "json/record.h"
#include "json/value.h"

namespace kova::ipc {

template <class T>
Result<json::Value> answer(Result<T> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  if constexpr (std::is_void_v<T>) {
    return json::Value(nullptr);
  } else {
    return json::encode(*done);
  }
}

}  // namespace kova::ipc
