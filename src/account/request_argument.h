#pragma once
// The record under the "request" key of a command's arguments, by the one JSON reader.
#include "core/result.h"
#include "json/record.h"

namespace kova::account {

template <class T>
Result<T> read_request_argument(const json::Value& arguments) {
  const json::Value* request = arguments.as_object() ? arguments.find("request") : nullptr;
  if (!request) return fail("missing field `request`");
  return json::decode<T>(*request);
}

}  // namespace kova::account
