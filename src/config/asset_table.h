#pragma once
// The embedded front end: a read-only table of one Brotli stream per file of the
// front-end folder, laid out by the build as a perfect hash over the keys.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kova::config {

struct AssetRow {
  // "/index.html", "/assets/app-icon.png": exact and case-sensitive.
  std::string_view key;
  // One stored stream (Brotli: window of at most 22 bits); the plain length is not
  // stored.
  std::span<const std::uint8_t> data;
};

// Rows in slot order; a key's slot is found through its bucket's displacement
// (config/asset_hash.h). An empty table holds nothing.
struct AssetTable {
  std::span<const AssetRow> rows;
  std::uint64_t hash_key = 0;
  std::span<const std::uint32_t> displacements;
};

// The row stored under exactly `key`, or nullptr.
const AssetRow* find_asset_row(const AssetTable& table, std::string_view key);

// The plain bytes of one Brotli stream; nullopt when it does not decode to its end
// (damaged, cut short, or followed by stray bytes).
std::optional<std::string> decompress_asset(std::span<const std::uint8_t> stream);

// The plain bytes of a row (its Brotli stream decompressed); nullopt when they do
// not decode.
std::optional<std::string> asset_bytes(const AssetRow& row);

// The table compiled into the executable from the front-end folder.
AssetTable embedded_asset_table();

}  // namespace kova::config
