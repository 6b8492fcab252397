/*
 * Adds to a set the caller owns and hands the same set back, so names already in `out` stay and
 * the results of several calls can gather there.
 */
#include "games/governor/background_set_helpers.h"

namespace kova::games::governor {

NameSet& collect_deselected_names(const NameSet& previous, const NameSet& current, NameSet& out) {
  for (const std::string& name : previous)
    if (!current.contains(name)) out.insert(name);
  return out;
}

NameSet& collect_manageable_names(GamesContext& context, const NameSet& names, const NameSet& game_names,
                                  NameSet& out) {
  for (const std::string& name : names)
    if (is_manageable_background_process(context, name, game_names)) out.insert(name);
  return out;
}

}  // namespace kova::games::governor
