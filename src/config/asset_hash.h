#pragma once
// The hash of the embedded asset table's keys. The build tool that lays the table
// out and the provider that reads it must agree on it bit for bit, so it lives in
// one header that both include and depends on nothing but the standard library.
#include <cstdint>
#include <string_view>

namespace kova::config {

// 64-bit FNV-1a over the key, seeded, with a final avalanche so that nearby seeds
// give unrelated slots.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The seed of the second step for a bucket with displacement `d`.
constexpr std::uint64_t asset_slot_seed(std::uint64_t hash_key, std::uint32_t d) {
  return hash_key + (static_cast<std::uint64_t>(d) + 1) * 0x9e3779b97f4a7c15ull;
}

// Bucket of a key: the first step of the lookup.
constexpr std::size_t asset_bucket(std::string_view key, std::uint64_t hash_key, std::size_t buckets) {
  return static_cast<std::size_t>(asset_key_hash(key, hash_key) % buckets);
}

// Row of a key once its bucket's displacement is known.
constexpr std::size_t asset_slot(std::string_view key, std::uint64_t hash_key, std::uint32_t d, std::size_t rows) {
  return static_cast<std::size_t>(asset_key_hash(key, asset_slot_seed(hash_key, d)) % rows);
}

}  // namespace kova::config
