#include "platform/shell/outside_links.h"

#include <array>

#include "core/text.h"

namespace kova::platform::shell {

bool opens_outside(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, colon), rest = uri.substr(colon + 1);
  for (std::string_view known : kSchemes) {
    if (!text::equal_ignoring_ascii_case(scheme, known)) continue;
    // A web address names a host; a mail or telephone address has something after its colon.
    if (known.starts_with("http")) return rest.starts_with("//") && rest.size() > 2;
    return !rest.empty();
  }
  return false;
}

}  // namespace kova::platform::shell
