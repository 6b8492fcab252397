#pragma once
// One HTTP exchange of the loopback host as its routes see it: the request as it
// arrived (decoded path and query, headers in arrival order, repeats kept) and the
// response a route builds. Plain values: no server library shows through them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova::platform::shell {

struct HttpRequest {
  std::string method;
  // The path, percent-decoded, without its query.
  std::string path;
  // The query's name=value pairs, decoded, in order.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer_address;

  // Every value of header `name` (names compare without regard to case), in order.
  std::vector<std::string_view> header_values(std::string_view name) const;
  // The first value of header `name`; empty when absent.
  std::string_view header(std::string_view name) const;
  // The first query value named `name`.
  std::optional<std::string_view> param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The connection ends after this response (the request was refused before its
  // body was read, or the stream cannot be trusted any more).
  bool close = false;

  void set_header(std::string name, std::string value);
  void set_content(std::string content, std::string type);
  // The value set for `name`, empty when none.
  std::string_view header(std::string_view name) const;
};

// "%41b+c" -> "Ab+c" (`plus_is_space`: "Ab c", as forms write queries). nullopt for a
// "%" not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

// Splits a request target ("/a%20b?x=1&y") into the decoded path and query; nullopt
// when it is not an absolute path or does not decode.
struct RequestTarget {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
};
std::optional<RequestTarget> parse_target(std::string_view target);

}  // namespace kova::platform::shell
