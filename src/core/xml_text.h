#pragma once
// The little XML the system writes and reads back itself (documents Windows tools
// take and give, such as a scheduled task's definition): text escaped for element
// content and attribute values, the content of a named element, and UTF-16 LE
// documents with their byte order mark. No general parser: elements are found by
// name, without regard to namespaces, comments or CDATA.
#include <optional>
#include <string>
#include <string_view>

namespace kova::text {

// `s` with &, <, >, " and ' as entity references: safe in element content and in
// attribute values of either quote.
std::string xml_escaped(std::string_view s);

// The raw content of the first element named `name` (`<name>` or `<name attr="...">`
// up to its `</name>`); std::nullopt when there is none. An empty element (`<name/>`)
// has empty content.
std::optional<std::string_view> xml_element(std::string_view document, std::string_view name);

// That content as text: entity and character references decoded, white space at both
// ends removed. std::nullopt when the element is missing or holds a reference that
// cannot be decoded.
std::optional<std::string> xml_element_text(std::string_view document, std::string_view name);

// UTF-8 text as the bytes of a UTF-16 LE file, its byte order mark first.
std::string utf16le_document(std::string_view utf8);

// A document's bytes as UTF-8: UTF-16 LE when they start with its byte order mark or
// their second byte is zero (ASCII markup in UTF-16 LE without a mark), else the bytes
// as they are.
std::string document_text(std::string_view bytes);

}  // namespace kova::text
