#pragma once
// A ZIP archive read in place from bytes in memory, and the directory record of one
// entry: the pieces every package check of the updaters shares.
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::update {

struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;

// The archive over the bytes in place (nothing copied); nullptr when they are no ZIP.
// Its directory and local headers are checked against each other; two entries of one
// name are left to the caller, which refuses them in its own words.
ZipArchive open_zip_archive(std::string_view bytes);

struct ZipEntryInfo {
  std::string name;
  std::uint64_t size = 0;
  bool directory = false;
};

// The entry's raw name and uncompressed size; nullopt when its record cannot be read,
// it is encrypted, or it is neither stored nor deflated.
std::optional<ZipEntryInfo> zip_entry_info(zip_t* archive, zip_uint64_t index);

// The name of each entry of `archive` (opened over `bytes`) with its full length, as
// its central directory holds it: the reader turns a NUL in a name into a blank, and
// these names keep the NUL. An entry whose Unicode path field the reader took is named
// by that field. nullopt when the directory does not read as the reader read it.
std::optional<std::vector<std::string>> zip_directory_names(std::string_view bytes, zip_t* archive);

}  // namespace kova::update
