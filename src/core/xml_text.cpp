#include "core/xml_text.h"

#include <cstdint>

#include "core/text.h"

namespace kova::text {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

void append_scalar(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The scalar a character reference's digits ("#38", "#x26") name; nullopt for none.
std::optional<char32_t> character_reference(std::string_view digits) {
  const bool hex = digits.starts_with("#x");
  digits.remove_prefix(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    const int d = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Where the start tag of an element named `name` begins at or after `from`.
std::size_t find_start_tag(std::string_view document, std::string_view name, std::size_t from) {
  for (;;) {
    const std::size_t at = document.find('<', from);
    if (at == std::string_view::npos) return at;
    const std::size_t after = at + 1 + name.size();
    if (document.substr(at + 1, name.size()) == name && after < document.size() &&
        (document[after] == '>' || document[after] == '/' || is_xml_space(document[after])))
      return at;
    from = at + 1;
  }
}

}  // namespace

std::string xml_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string_view> xml_element(std::string_view document, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::size_t start = find_start_tag(document, name, 0);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t tag_end = document.find('>', start);
  if (tag_end == std::string_view::npos) return std::nullopt;
  if (document[tag_end - 1] == '/') return std::string_view();
  const std::string end_tag = "</" + std::string(name);
  for (std::size_t from = tag_end + 1;;) {
    const std::size_t end = document.find(end_tag, from);
    if (end == std::string_view::npos) return std::nullopt;
    const std::size_t after = end + end_tag.size();
    if (after < document.size() && (document[after] == '>' || is_xml_space(document[after])))
      return document.substr(tag_end + 1, end - tag_end - 1);
    from = end + 1;
  }
}

std::optional<std::string> xml_element_text(std::string_view document, std::string_view name) {
  const auto content = xml_element(document, name);
  if (!content) return std::nullopt;
  const std::string_view raw = trim_xml_space(*content);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (auto cp = entity.starts_with('#') ? character_reference(entity) : std::nullopt) append_scalar(out, *cp);
    else return std::nullopt;
    i = semicolon;
  }
  return out;
}

std::string utf16le_document(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  std::string out = "\xFF\xFE";
  out.reserve(2 + units.size() * 2);
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string document_text(std::string_view bytes) {
  const bool marked = bytes.starts_with("\xFF\xFE");
  const bool unmarked_utf16 = bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0;
  if (!marked && !unmarked_utf16) return std::string(bytes);
  if (marked) bytes.remove_prefix(2);
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return utf16_to_utf8(units);
}

}  // namespace kova::text
