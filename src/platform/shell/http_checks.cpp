#include "platform/shell/http_checks.h"

#include <charconv>

namespace kova::platform::shell {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "a.b.c.d" with each part a decimal 0-255 and a == 127.
bool is_loopback_ipv4(std::string_view text) {
  int parts = 0;
  unsigned first = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool is_port_text(std::string_view text, std::uint16_t port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && text[0] != '0' && value == port;
}

bool is_read(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool proves(std::string_view candidate, const HostIdentity& host) {
  return !host.token.empty() && same_token(candidate, host.token);
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  if (address == "::1" || address == "0:0:0:0:0:0:0:1") return true;
  for (std::string_view mapped : {"::ffff:", "::FFFF:", "0:0:0:0:0:ffff:"}) {
    if (address.starts_with(mapped)) return is_loopback_ipv4(address.substr(mapped.size()));
  }
  return is_loopback_ipv4(address);
}

bool is_own_host(std::string_view host, std::uint16_t port) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  if (name != "127.0.0.1" && !equals_ignoring_case(name, "localhost")) return false;
  return is_port_text(host.substr(colon + 1), port);
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (!origin.starts_with(scheme)) return false;
  const std::string_view rest = origin.substr(scheme.size());
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = rest.substr(0, colon);
  if (name != "127.0.0.1" && name != "localhost") return false;
  return is_port_text(rest.substr(colon + 1), port);
}

bool is_allowed_fetch_site(std::string_view sec_fetch_site) {
  return sec_fetch_site == "same-origin" || sec_fetch_site == "none";
}

bool same_token(std::string_view a, std::string_view b) {
  // Every byte of the longer string is looked at; the length difference counts too.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::optional<std::string> asset_path_of(std::string_view url_path) {
  if (!url_path.starts_with('/')) return std::nullopt;
  url_path.remove_prefix(1);
  if (url_path.empty()) return "index.html";
  // "/main.js/" is "main.js": the asset service drops one trailing slash.
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  if (url_path.empty()) return std::nullopt;
  if (url_path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return std::nullopt;
  for (std::string_view rest = url_path;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(url_path);
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

Verdict verify_request(const RequestFacts& request, const HostIdentity& host) {
  if (!is_loopback_address(request.peer_address)) return {Refusal::Peer};
  if (request.hosts.size() != 1 || !is_own_host(request.hosts.first(), host.port))
    return {Refusal::Host};
  if (request.origins.size() > 1) return {Refusal::Origin};
  if (request.origins.size() == 1 && !is_own_origin(request.origins.first(), host.port))
    return {Refusal::Origin};
  if (request.fetch_sites.size() > 1) return {Refusal::FetchSite};
  // The launch address is opened from a file of the user's own that forwards to it (no
  // address on a command line), a navigation the browser calls cross-site: its
  // single-use token, which nobody else can read, is what proves it.
  const bool launch_opening = request.query_is_launch && request.token_headers.size() == 0 &&
                              is_read(request.method) && request.path == "/";
  if (request.fetch_sites.size() == 1 && !launch_opening && !is_allowed_fetch_site(request.fetch_sites.first()))
    return {Refusal::FetchSite};

  if (request.token_headers.size() > 1) return {Refusal::Token};
  if (request.token_headers.size() == 1) {
    if (proves(request.token_headers.first(), host)) return {Refusal::None, TokenProof::Header};
    return {Refusal::Token};
  }
  if (!is_read(request.method)) return {Refusal::Token};
  if (request.query_token && request.path == "/") {
    if (proves(*request.query_token, host)) return {Refusal::None, TokenProof::Query};
    // The host compares the launch address's token, which it may renew meanwhile, and
    // lets it open the page once.
    if (request.query_is_launch) return {Refusal::None, TokenProof::Launch};
    return {request.token_headers.size() == 0 ? Refusal::StaleAddress : Refusal::Token};
  }
  if (request.front_end_file) return {Refusal::None, TokenProof::None};
  return {Refusal::Token};
}

std::string_view refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::None:
      return "allowed";
    case Refusal::Peer:
      return "forbidden: not a loopback peer";
    case Refusal::Host:
      return "forbidden: unknown host";
    case Refusal::Origin:
      return "forbidden: foreign origin";
    case Refusal::FetchSite:
      return "forbidden: cross-site request";
    case Refusal::Token:
      return "forbidden: missing or wrong token";
    case Refusal::StaleAddress:
      return "forbidden: this address is not the running Kova's (a later start replaced it, or it is mistyped)";
  }
  return "forbidden";
}

}  // namespace kova::platform::shell
