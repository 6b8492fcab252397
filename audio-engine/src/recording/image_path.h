#pragma once
// Whether two texts name the same process image. Windows reports one image under
// several spellings (forward slashes, the "\\?\" and "\??\" prefixes, a verbatim UNC
// form, drive letters in either case, trailing separators), so a recording compares
// comparison texts, never the raw paths.
#include <optional>
#include <string>
#include <string_view>

namespace kova::audio {

// The comparison text of an image path (UTF-8), or nothing when only white space and
// NULs are left. ASCII letters fold to lower case; every other character stays.
std::optional<std::string> normalize_image_path(std::string_view path);

// True when `actual` names the image `expected` names; an `expected` without a
// comparison text never matches, and neither does such an `actual`.
bool same_process_image_path(std::string_view expected, std::string_view actual);

}  // namespace kova::audio
