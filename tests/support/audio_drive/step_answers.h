#pragma once
// The audio stand-in's answer forms, shared by its step files: {"value": ...} or
// {"error": {"code", "message"}}, and the text members a step names.
#include <string>
#include <type_traits>
#include <vector>

#include "core/result.h"
#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::testing {

inline json::Value value_answer(json::Value value) {
  return json::Value::object({{"value", std::move(value)}});
}
inline json::Value error_answer(const audio::EngineError& error) {
  return json::Value::object({{"error", audio::engine_error_json(error)}});
}
template <class T, class Show>
json::Value answer_of(const audio::EngineResult<T>& result, Show show) {
  if (!result) return error_answer(result.error());
  if constexpr (std::is_void_v<T>) {
    return value_answer(nullptr);
  } else {
    return value_answer(show(*result));
  }
}

inline Result<std::string> text_member(const json::Value& step, const char* name) {
  const json::Value* v = step.find(name);
  if (!v || !v->as_string()) return fail(std::string("步骤缺少文本 \"") + name + "\"");
  return *v->as_string();
}

// A boolean member that is true; absent or anything else is false.
inline bool flag_member(const json::Value& step, const char* name) {
  const json::Value* v = step.find(name);
  return v && v->as_bool().value_or(false);
}

// A list of path texts named `name` ("roots").
inline Result<std::vector<std::string>> paths_member(const json::Value& step, const char* name) {
  const json::Value* list = step.find(name);
  if (!list || !list->is_array()) return fail(std::string("步骤需要 \"") + name + "\" 路径列表");
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string* path = list->at(i)->as_string();
    if (!path) return fail(std::string("\"") + name + "\" 只能列出路径");
    paths.push_back(*path);
  }
  return paths;
}

}  // namespace kova::testing
