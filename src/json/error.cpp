#include "json/error.h"

#include <charconv>

namespace kova::json {

std::string error_into_message(const Error& error) { return error.message; }

std::string message_at(std::string_view message, TextPoint at) {
  std::string text(message);
  if (!at.known()) return text;
  char buf[24];
  text.append(" at line ");
  text.append(buf, std::to_chars(buf, buf + sizeof buf, at.line).ptr);
  text.append(" column ");
  text.append(buf, std::to_chars(buf, buf + sizeof buf, at.column).ptr);
  return text;
}

}  // namespace kova::json
