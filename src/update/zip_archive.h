#pragma once
// A ZIP archive read in place from bytes in memory, and the directory record of one
// entry: the pieces every package check of the updaters shares.
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kova::update {

struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;

// The archive over the bytes in place (nothing copied); nullptr when they are no ZIP.
ZipArchive open_zip_archive(std::string_view bytes);

struct ZipEntryInfo {
  std::string name;
  std::uint64_t size = 0;
  bool directory = false;
};

// The entry's raw name and uncompressed size; nullopt when its record cannot be read,
// it is encrypted, or it is neither stored nor deflated.
std::optional<ZipEntryInfo> zip_entry_info(zip_t* archive, zip_uint64_t index);

}  // namespace kova::update
