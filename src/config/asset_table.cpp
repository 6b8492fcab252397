#include "config/asset_table.h"

#include "config/asset_hash.h"

namespace kova::config {

const AssetRow* find_asset_row(const AssetTable& table, std::string_view key) {
  if (table.rows.empty() || table.displacements.empty()) return nullptr;
  const std::size_t bucket = asset_bucket(key, table.hash_key, table.displacements.size());
  const std::size_t slot =
      asset_slot(key, table.hash_key, table.displacements[bucket], table.rows.size());
  const AssetRow& row = table.rows[slot];
  return row.key == key ? &row : nullptr;
}

}  // namespace kova::config
