/*
 * Decodes the built-in identity text once into a list that lives as long as the process, then
 * searches it row by row, so a returned pointer stays valid and a failed search gives null.
 */
#include "power_plan/setting_catalogue.h"

#include <cstdio>
#include <cstdlib>

namespace kova::power_plan {

const std::vector<Identity>& checked_in_setting_identities() {
  static const std::vector<Identity> identities = [] {
    auto parsed = json::decode_text<std::vector<Identity>>(checked_in_setting_identities_text());
    if (!parsed) {
      std::fputs("checked-in power setting identities\n", stderr);
      std::abort();
    }
    return std::move(*parsed);
  }();
  return identities;
}

const Identity* find_identity(std::string_view subgroup, std::string_view guid) {
  for (const auto& row : checked_in_setting_identities())
    if (row.subgroup == subgroup && row.guid == guid) return &row;
  return nullptr;
}

}  // namespace kova::power_plan
