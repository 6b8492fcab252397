/*
 * Brings Windows image paths to one spelling so that two of them can be compared as text.
 */
#include "recording/image_path.h"

#include <algorithm>
#include <cstddef>

#include "core/text.h"

namespace kova::audio {
namespace {

// Skips UTF-8 continuation bytes, so a two-byte letter counts once.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::optional<std::string> normalize_image_path(std::string_view path) {
  path = text::trim_unicode_space(path);
  while (!path.empty() && path.back() == '\0') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;

  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  // Slashes are already turned, so //?/ forms match too. The UNC prefix is tested first because it
  // also begins with the shorter one; \\?\UNC\srv\share becomes \\srv\share.
  if (text.starts_with("\\\\?\\UNC\\")) {
    text.replace(0, 8, "\\\\");
  } else if (text.starts_with("\\\\?\\") || text.starts_with("\\??\\")) {
    text.erase(0, 4);
  }
  // A drive root such as C:\ keeps its separator; C:\Games\ loses it.
  while (!text.empty() && text.back() == '\\' && character_count(text) > 3) text.pop_back();
  return text::ascii_lower(text);
}

bool same_process_image_path(std::string_view expected, std::string_view actual) {
  const auto expected_text = normalize_image_path(expected);
  // An expected path with nothing in it matches no process, not even one whose path is empty too.
  if (!expected_text) return false;
  const auto actual_text = normalize_image_path(actual);
  return actual_text && *actual_text == *expected_text;
}

}  // namespace kova::audio
