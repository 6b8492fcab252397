#pragma once
// Small asset tables built in the test: each file compressed like the build does,
// laid out by the same perfect hash, optionally with damaged streams.
#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

#include "config/asset_layout.h"
#include "config/asset_table.h"

namespace kova::config::testing {

inline std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Owns the bytes the table's spans point into; not copyable for that reason.
class FixtureTable {
 public:
  // key -> stored bytes as given (use brotli() for a sound row).
  explicit FixtureTable(std::map<std::string, std::string> stored) : stored_(std::move(stored)) {
    std::vector<std::string> keys;
    for (const auto& [key, bytes] : stored_) keys.push_back(key);
    layout_ = lay_out_assets(keys, 1);
    rows_.resize(keys.size());
    std::size_t i = 0;
    for (const auto& [key, bytes] : stored_) {
      rows_[layout_.slot_of[i++]] = AssetRow{key, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}};
    }
  }
  FixtureTable(const FixtureTable&) = delete;
  FixtureTable& operator=(const FixtureTable&) = delete;

  AssetTable table() const { return {rows_, layout_.hash_key, layout_.displacements}; }

 private:
  std::map<std::string, std::string> stored_;
  AssetLayout layout_;
  std::vector<AssetRow> rows_;
};

// Every key stored soundly, its plain content being "<key> body".
inline std::map<std::string, std::string> sound_rows(const std::vector<std::string>& keys) {
  std::map<std::string, std::string> rows;
  for (const std::string& key : keys) rows[key] = brotli(key + " body");
  return rows;
}

}  // namespace kova::config::testing
