#pragma once
// Lays keys out as a minimal perfect hash (hash and displace): the build tool uses it
// to write the embedded table, tests to build small tables of their own.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_hash.h"

namespace kova::config {

struct AssetLayout {
  std::uint64_t hash_key = 0;
  std::vector<std::uint32_t> displacements;
  // slot_of[i]: the row of keys[i].
  std::vector<std::size_t> slot_of;
};

// One try with a given hash key: the fullest buckets first, each takes the smallest
// displacement that sends all its keys to free rows. nullopt when a bucket finds none.
inline std::optional<AssetLayout> try_asset_layout(const std::vector<std::string>& keys, std::uint64_t hash_key) {
  const std::size_t rows = keys.size();
  const std::size_t buckets = std::max<std::size_t>(1, (rows + 1) / 2);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < rows; ++i) members[asset_bucket(keys[i], hash_key, buckets)].push_back(i);
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
  AssetLayout layout{hash_key, std::vector<std::uint32_t>(buckets, 0), std::vector<std::size_t>(rows, 0)};
  std::vector<bool> taken(rows, false);
  for (const std::size_t bucket : order) {
    if (members[bucket].empty()) continue;
    bool placed = false;
    for (std::uint32_t d = 0; d < 100'000 && !placed; ++d) {
      std::vector<std::size_t> slots;
      for (const std::size_t i : members[bucket]) {
        const std::size_t slot = asset_slot(keys[i], hash_key, d, rows);
        if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) break;
        slots.push_back(slot);
      }
      if (slots.size() != members[bucket].size()) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        taken[slots[k]] = true;
        layout.slot_of[members[bucket][k]] = slots[k];
      }
      layout.displacements[bucket] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

// Distinct keys always get a layout: another hash key is tried until one fits.
inline AssetLayout lay_out_assets(const std::vector<std::string>& keys, std::uint64_t first_hash_key) {
  for (std::uint64_t key = first_hash_key;; ++key)
    if (auto layout = try_asset_layout(keys, key)) return *layout;
}

}  // namespace kova::config
