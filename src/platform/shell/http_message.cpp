/*
 * Gives routes access to a request's headers and query, edits a response's headers and body, and
 * turns a raw request target into decoded parts. parse_target cuts the target at its separators
 * first and only then runs percent_decode on each piece, so one bad escape fails the whole target.
 * Header names match without regard to case, query names exactly.
 */
#include "platform/shell/http_message.h"

#include "core/text.h"

namespace kova::platform::shell {

std::vector<std::string_view> HttpRequest::header_values(std::string_view name) const {
  // The views point into `headers`, so they last only while the request and its header strings
  // stay unchanged.
  std::vector<std::string_view> out;
  for (const auto& [key, value] : headers)
    if (text::equal_ignoring_ascii_case(key, name)) out.emplace_back(value);
  return out;
}

std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::equal_ignoring_ascii_case(key, name)) return value;
  return {};
}

std::optional<std::string_view> HttpRequest::param(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

void HttpResponse::set_header(std::string name, std::string value) {
  // Overwrites the first match and keeps its stored spelling of the name, so repeated calls leave
  // one entry.
  for (auto& [key, existing] : headers) {
    if (text::equal_ignoring_ascii_case(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::set_content(std::string content, std::string type) {
  body = std::move(content);
  content_type = std::move(type);
}

std::string_view HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::equal_ignoring_ascii_case(key, name)) return value;
  return {};
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  // Most paths and parameters hold nothing to decode.
  if (text.find_first_of(plus_is_space ? std::string_view("%+") : std::string_view("%")) == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 fails it, while "%41"
      // passes and gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = text::hex_digit(text[i + 1]);
      const int low = text::hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return out;
}

std::optional<RequestTarget> parse_target(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  const std::size_t question = target.find('?');
  RequestTarget out;
  // Here '+' stays a plus; only query names and values read it as a space.
  auto path = percent_decode(target.substr(0, question));
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  if (question == std::string_view::npos) return out;
  std::string_view rest = target.substr(question + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      // Only the first '=' splits: "a=b=c" gives "a" and "b=c", and "y" alone gives an empty
      // value.
      const std::size_t eq = pair.find('=');
      auto name = percent_decode(pair.substr(0, eq), true);
      auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      if (!name || !value) return std::nullopt;
      out.query.emplace_back(std::move(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace kova::platform::shell
