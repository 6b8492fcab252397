#pragma once
// Everything the tweak page lists, in the order the user sees it: the implemented
// tweaks with the page's own texts, and well-known changes listed only to say that
// they do not help. The list's rows take their texts and flags from here, not from
// the tweaks' definitions.
#include <vector>

#include "tweaks/tweak.h"

namespace kova::tweaks {

struct TweakCatalogEntry {
  TweakDefinition definition;
  // A registered tweak has this id; false only for the debunked entries.
  bool implemented = true;
};

std::vector<TweakCatalogEntry> build_tweak_catalogue();

}  // namespace kova::tweaks
