/*
 * Walks a request and its re-encoded reading side by side, gathers the paths found only in the
 * request and words them for a refusal.
 */
#include "platform/sim/machine/unread_members.h"

namespace kova::platform::sim {
namespace {

void collect(const json::Value& given, const json::Value& read_back, const std::string& at,
             std::vector<std::string>& out) {
  if (const json::Members* members = given.as_object()) {
    if (!read_back.is_object()) return;
    for (const json::Member& m : *members) {
      const std::string path = at.empty() ? m.key : at + "." + m.key;
      // A member missing from the reading is reported once, without its children; one found on
      // both sides is searched deeper, its path extended: "threads[0]" and "load" give
      // "threads[0].load".
      if (const json::Value* back = read_back.find(m.key)) {
        collect(m.value, *back, path, out);
      } else {
        out.push_back(path);
      }
    }
  } else if (const json::Array* items = given.as_array()) {
    const json::Array* back = read_back.as_array();
    // Items are paired by index, so lists of unequal length have no dependable pairs to compare.
    if (!back || back->size() != items->size()) return;
    for (std::size_t i = 0; i < items->size(); ++i)
      collect((*items)[i], (*back)[i], at + "[" + std::to_string(i) + "]", out);
  }
}

}  // namespace

std::vector<std::string> unread_members(const json::Value& given, const json::Value& read_back,
                                        const std::string& at) {
  std::vector<std::string> out;
  collect(given, read_back, at, out);
  return out;
}

std::string unknown_members_message(const std::vector<std::string>& paths) {
  // An empty list also takes the plural and names nothing, so check for one before calling.
  std::string text = paths.size() == 1 ? "unknown member " : "unknown members ";
  for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ", \"" : "\"") + paths[i] + "\"";
  return text;
}

}  // namespace kova::platform::sim
