#pragma once
// Absolute URLs read by the WHATWG URL Standard's rules for the special schemes
// (http, https, ws, wss, ftp, file): scheme and host lower-cased, the default port
// dropped, backslashes taken as slashes, dot segments resolved, an empty path written
// as "/". Hosts are ASCII only (no IDNA: a non-ASCII host does not parse); IPv4 hosts
// in any number form come out dotted-decimal, IPv6 hosts compressed in brackets.
// Any other scheme parses as an opaque URL (everything after the ':' kept as is).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::storage {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::string host;  // empty for an opaque URL
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;  // "/..." for special schemes; the opaque text otherwise
  std::optional<std::string> query;  // without '?'
  std::optional<std::string> fragment;  // without '#'
  bool special = false;

  // The URL Standard's serialization.
  std::string serialize() const;
  bool operator==(const Url&) const = default;
};

// `text` as an absolute URL; nullopt when it does not parse.
std::optional<Url> parse_url(std::string_view text);
// `reference` resolved against `base`; nullopt when it does not resolve.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

}  // namespace kova::storage
