#include "games/game_id.h"

namespace kova::games {

bool game_id_names_file(std::string_view id) {
  if (id.empty() || id == "." || id == "..") {
    return false;
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte < 0x20 || byte == 0x7f || byte == '\\' || byte == '/' || byte == ':') {
      return false;
    }
    // U+0080..U+009F are written 0xC2 0x80..0x9F.
    if (byte == 0xc2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace kova::games
