#pragma once
// A ZIP writer that writes what it is told, hostile archives included: any entry name
// (backslashes, dot segments), a Unix mode (symbolic links), declared sizes that lie,
// the encryption flag, any compression method number. Deflate compresses for real.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::testing {

struct RawZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  // Written in the headers instead of the real uncompressed size.
  std::optional<std::uint32_t> declared_size;
  // Instead of 0 (stored) or 8 (deflate), e.g. 12 for bzip2.
  std::optional<std::uint16_t> method;
  bool encrypted = false;
  // "made by" Unix with this mode in the external attributes (0120777: a symbolic link).
  std::optional<std::uint32_t> unix_mode;
  // Extra fields, written as given in the local and the central header.
  std::string extra;
};

// A Unicode path extra field (0x7075) giving `unicode_name` for an entry whose header
// holds `header_name`.
std::string unicode_path_field(const std::string& header_name, const std::string& unicode_name);

struct RawZipLayout {
  // The directory found through a ZIP64 end record, the plain one's fields at their
  // maximum.
  bool zip64_end = false;
};

std::string write_raw_zip(const std::vector<RawZipEntry>& entries, const RawZipLayout& layout = {});

}  // namespace kova::testing
