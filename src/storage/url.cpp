/*
 * Turns text into Url records and back, with a full route for special schemes and a much plainer
 * one for the rest. parse_url trims the text, cuts off the scheme and hands special URLs to
 * parse_special, which reads credentials, host and port and leaves what follows the authority to
 * finish; other schemes go to finish directly. resolve_url takes the same steps but starts from a
 * copy of the base where the reference is relative. The helpers pass string views into a cleaned
 * local string, which has to outlive them, while the Url owns its strings. A failed parse is
 * nullopt, not a partly filled Url.
 */
#include "storage/url.h"

#include <array>
#include <cstddef>
#include <vector>

namespace kova::storage {
namespace {

constexpr std::array<std::string_view, 6> kSpecialSchemes{"http", "https", "ws", "wss", "ftp", "file"};

// The match is exact, so the scheme must already be lower case, as split_scheme returns it.
bool is_special(std::string_view scheme) {
  for (std::string_view s : kSpecialSchemes)
    if (s == scheme) return true;
  return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A backslash separates only in special URLs; in others it is ordinary text.
bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns -1 for anything else, including the '\0' that parse_ipv6 reads past its end, so digit
// loops stop there by themselves.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading and trailing C0 controls and spaces go, and so does every tab and line break.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The scheme before the first ':' (lower-cased), and the rest after it.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view text) {
  // A scheme opens with a letter, and a character that cannot belong to one before the first colon
  // means there is none. So "/a:b" and "a/b:c" have no scheme, and resolve_url can take them as
  // relative paths.
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      std::string scheme;
      for (char s : text.substr(0, i)) scheme.push_back(lower(s));
      // The second half is a view into the caller's text and lives only as long as that does.
      return std::pair{scheme, text.substr(i + 1)};
    }
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

enum class EncodeSet { userinfo, path, query, special_query, fragment };

bool needs_encoding(unsigned char c, EncodeSet set) {
  // Controls, DEL and non-ASCII bytes are encoded in every set. '%' is in none of them, so escapes
  // already present pass through instead of turning into "%25".
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (set == EncodeSet::special_query && c == '\'');
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The nibble shift below needs an unsigned value: a negative char would index outside kHex.
    // Text is encoded byte by byte, so 0xC3 0xA9 becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (!needs_encoding(c, set)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hexadecimal digits after the '%'. Anything else is copied as it stands,
    // so "%4" and "%zz" survive, and parse_host then refuses them for the '%' left over.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // "0x7f" and "0177" both give 127, while "08" fails because 8 is no octal digit. A lone "0"
  // stays decimal, and "0x" with nothing behind it gives 0.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Tested after each digit so that value cannot wrap: at most about 2^40 enters the next step,
    // and 16 times that still fits 64 bits. The tighter limit for each part is checked in
    // parse_ipv4.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return value;
}

// Returns at least one part, an empty one for empty text, so callers may use back() unchecked.
// Neighbouring separators give empty parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decides whether a host has to be an IPv4 address, by its last label once a single trailing dot
// is ignored. "1.2.3.x" stays a name; "a.1" goes to parse_ipv4, which refuses it.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  // Digits alone are enough even if they form no valid number: "09" is sent to parse_ipv4 and
  // fails there rather than passing as a name.
  if (digits) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    if (part.empty()) return std::nullopt;
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all bytes the earlier ones leave over. "127.1" has two numbers, so rest is
  // 3, the 1 must be below 2^24, and 127 is shifted by 24 bits, giving 127.0.0.1.
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * rest))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// The text between the brackets, written back compressed ("[::1]").
std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  // Index of the first piece after the "::", once one was met. Pieces not written stay 0, which is
  // what the gap stands for.
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    i = 2;
    compress = ++piece;
  }
  while (i < input.size()) {
    // Keeps the writes below inside the array: a ninth group ends here.
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four digits are taken; a fifth is then neither ':' nor the end and fails below.
    while (length < 4 && hex_value(at(i)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // A dotted tail fills two pieces, so it can start at piece 6 at the latest. Its first digits
      // were just read as hexadecimal, so i goes back to read them again as decimal.
      if (length == 0 || piece > 6) return std::nullopt;
      i -= length;
      int seen = 0;
      while (i < input.size()) {
        int number = -1;
        if (seen > 0) {
          if (at(i) == '.' && seen < 4) ++i;
          else return std::nullopt;
        }
        if (!is_digit(at(i))) return std::nullopt;
        while (is_digit(at(i))) {
          const int digit = at(i) - '0';
          // A number that is already 0 takes no further digit, so a leading zero as in "01" is
          // refused.
          if (number == -1) number = digit;
          else if (number == 0) return std::nullopt;
          else number = number * 10 + digit;
          if (number > 255) return std::nullopt;
          ++i;
        }
        // Two decimal numbers share one piece: "1.2" becomes 1 * 0x100 + 2 = 0x0102. piece
        // therefore moves on only after the second and the fourth.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + number);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon at the end is an error. "1::" passes, because its second colon is still
      // unread here and is taken as the gap in the next round.
      if (i >= input.size()) return std::nullopt;
    } else if (i < input.size()) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The groups read after the gap move to the end, last one first. "::1" arrives with piece 2
    // and compress 1, so one swap carries the 1 from index 1 to index 7 and leaves a zero behind.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written "::".
  std::size_t best = 8, best_length = 1;
  // If no run qualifies, best stays 8, an index the writing loop never reaches.
  for (std::size_t k = 0; k < 8;) {
    std::size_t run = 0;
    while (k + run < 8 && pieces[k + run] == 0) ++run;
    if (run > best_length) {
      best = k;
      best_length = run;
    }
    k += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == best) {
      // A piece before the run has already written its own colon, so one more completes "::"; a
      // run at the start writes both.
      out += k == 0 ? "::" : ":";
      k += best_length - 1;
      continue;
    }
    std::string digits;
    // The empty() test makes a zero piece come out as "0" instead of nothing.
    for (unsigned v = pieces[k]; v > 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
    out += digits;
    if (k != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

bool forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  for (char f : std::string_view("#%/:<>?@[\\]^|"))
    if (c == static_cast<unsigned char>(f)) return true;
  return false;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes before the byte check, so an escaped delimiter such as "%2F" is refused just
  // like a plain one.
  const std::string decoded = percent_decode(input);
  std::string domain;
  for (char c : decoded) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // no IDNA here
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    domain.push_back(lower(c));
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  // The escaped spellings are four to six characters long, so other segments skip the folding.
  if (s.size() < 4 || s.size() > 6) return false;
  std::string folded;
  for (char c : s) folded.push_back(lower(c));
  return folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// Appends the segments of `path` (no leading slash) to `segments`, resolving dots.
void append_segments(std::vector<std::string>& segments, std::string_view path, bool special) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end to store the final part, so an empty path still gives one empty
  // part.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_slash(path[i], special)) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    if (is_double_dot(parts[k])) {
      // At the root there is nothing to drop, so extra ".." segments are ignored. As the last part
      // it leaves an empty segment, which keeps the trailing slash: "a/b/.." becomes "/a/".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(parts[k])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(parts[k], EncodeSet::path));
    }
  }
}

std::string join_segments(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// Takes a path written by join_segments apart again. Its segments are already encoded, and
// append_segments encodes only the parts it adds.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (std::string_view s : split(path, '/')) segments.emplace_back(s);
  return segments;
}

// Splits "path?query#fragment" and fills the URL's path (resolved onto `segments`),
// query and fragment.
void finish(Url& url, std::vector<std::string> segments, std::string_view rest) {
  std::string_view fragment_text;
  bool has_fragment = false;
  // The fragment is cut off before the query is looked for, since a '?' after the '#' belongs to
  // the fragment.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment_text = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    has_fragment = true;
  }
  std::string_view query_text;
  bool has_query = false;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query_text = rest.substr(q + 1);
    rest = rest.substr(0, q);
    has_query = true;
  }
  if (url.special) {
    // One leading slash is only the separator that join_segments writes back; left in, it would
    // add an empty segment.
    if (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
    if (!rest.empty() || segments.empty()) append_segments(segments, rest, true);
    url.path = join_segments(segments);
  } else {
    // An opaque path is not split, so its dots and slashes stay; only characters in the fragment
    // set are escaped.
    url.path = percent_encode(rest, EncodeSet::fragment);
  }
  if (has_query)
    url.query = percent_encode(query_text, url.special ? EncodeSet::special_query : EncodeSet::query);
  else
    url.query.reset();
  // resolve_url passes a copy of the base, so an old query or fragment has to be cleared, not just
  // left unset.
  url.fragment.reset();
  if (has_fragment) url.fragment = percent_encode(fragment_text, EncodeSet::fragment);
}

// The authority and everything after it of a special URL ("host:port/path?q#f").
std::optional<Url> parse_special(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  url.special = true;
  while (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
  // The delimiter that ends the authority stays in rest, so finish sees "/path", "?q" or "#f"
  // whole.
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end], true) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  // The last '@' ends the credentials; earlier ones belong to them and are written as "%40". The
  // first ':' inside separates name from password.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority, port_text;
  bool has_port = false;
  const auto close = authority.find(']');
  // The colons inside a bracketed IPv6 host are no port separator, so the search starts at the
  // closing bracket.
  const auto colon = authority.find(':', authority.starts_with('[') && close != std::string_view::npos ? close : 0);
  if (colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    has_port = true;
  }
  if (host_text.empty()) {
    if (url.scheme != "file" || !url.username.empty() || has_port) return std::nullopt;
  } else {
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = *host;
  }
  if (has_port && !port_text.empty()) {
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing inside the loop keeps port from overflowing on a long run of digits.
      if (port > 65535) return std::nullopt;
    }
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }
  finish(url, {}, rest);
  return url;
}

}  // namespace

std::string Url::serialize() const {
  std::string out = scheme + ":";
  // An opaque URL has no host, and slashes after its scheme are already part of path, so "//" is
  // not written twice.
  if (special || !host.empty()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  // split_scheme returns views into this string, so it must stay alive until the Url is built.
  const std::string input = clean_input(text);
  auto split = split_scheme(input);
  if (!split) return std::nullopt;
  auto& [scheme, rest] = *split;
  if (is_special(scheme)) return parse_special(std::move(scheme), rest);
  Url url;
  url.scheme = std::move(scheme);
  finish(url, {}, rest);
  return url;
}

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
  const std::string input = clean_input(reference);
  std::string_view rest = input;
  if (auto split = split_scheme(input)) {
    // With a special base, a reference repeating its scheme is still relative: "http:c" against an
    // http base goes on as "c". A different scheme makes the reference absolute.
    if (split->first != base.scheme || !base.special) return parse_url(input);
    rest = split->second;
  }
  if (!base.special) {
    // An opaque base has no segments to resolve against, so only a new fragment can be applied;
    // even an empty reference fails.
    if (!rest.starts_with('#')) return std::nullopt;
    Url url = base;
    url.fragment = percent_encode(rest.substr(1), EncodeSet::fragment);
    return url;
  }
  // Two slashes bring a new authority, so only the base's scheme is kept.
  if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true))
    return parse_special(base.scheme, rest);
  Url url = base;
  if (rest.empty()) {
    url.fragment.reset();
    return url;
  }
  if (is_slash(rest.front(), true)) {
    // Credentials, host and port stay the base's; the empty segment list makes the path start at
    // the root.
    finish(url, {}, rest);
  } else if (rest.front() == '?') {
    // The path stays; the query and the fragment are the reference's.
    const auto hash = rest.find('#');
    // The length is hash - 1 because the leading '?' is skipped: in "?a#b" hash is 2 and one
    // character is taken.
    url.query = percent_encode(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                               EncodeSet::special_query);
    url.fragment.reset();
    if (hash != std::string_view::npos) url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::fragment);
  } else if (rest.front() == '#') {
    url.fragment = percent_encode(rest.substr(1), EncodeSet::fragment);
  } else {
    std::vector<std::string> segments = split_path(base.path);
    // The base's last segment is replaced: "c" against "/a/b" resolves on {"a"} to "/a/c".
    if (!segments.empty()) segments.pop_back();
    finish(url, std::move(segments), rest);
  }
  return url;
}

}  // namespace kova::storage
