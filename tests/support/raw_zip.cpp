#include "support/raw_zip.h"

#include <zlib.h>

namespace kova::testing {
namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

std::string deflated(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string unicode_path_field(const std::string& header_name, const std::string& unicode_name) {
  std::string field;
  put16(field, 0x7075);
  put16(field, static_cast<std::uint32_t>(5 + unicode_name.size()));
  field += '\x01';
  put32(field, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(header_name.data()), static_cast<uInt>(header_name.size()))));
  field += unicode_name;
  return field;
}

std::string write_raw_zip(const std::vector<RawZipEntry>& entries, const RawZipLayout& layout) {
  std::string out;
  std::string directory;
  for (const RawZipEntry& entry : entries) {
    const std::string stored = entry.deflate ? deflated(entry.data) : entry.data;
    const std::uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                         static_cast<uInt>(entry.data.size())));
    const std::uint32_t size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    const std::uint16_t flags = (entry.encrypted ? 0x1 : 0) | 0x800;
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto common = [&](std::string& header) {
      put16(header, 20);  // version needed
      put16(header, flags);
      put16(header, method);
      put16(header, 0);
      put16(header, 0x21);  // time and date
      put32(header, crc);
      put32(header, static_cast<std::uint32_t>(stored.size()));
      put32(header, size);
      put16(header, static_cast<std::uint32_t>(entry.name.size()));
      put16(header, static_cast<std::uint32_t>(entry.extra.size()));
    };
    put32(out, 0x04034b50);
    common(out);
    out += entry.name;
    out += entry.extra;
    out += stored;

    put32(directory, 0x02014b50);
    put16(directory, entry.unix_mode ? (3u << 8) | 20 : 20);  // made by
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, entry.unix_mode ? *entry.unix_mode << 16 : (entry.name.ends_with('/') ? 0x10 : 0));
    put32(directory, offset);
    directory += entry.name;
    directory += entry.extra;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  if (layout.zip64_end) {
    const auto end64_offset = static_cast<std::uint32_t>(out.size());
    const auto put64 = [&](std::uint64_t value) {
      put32(out, static_cast<std::uint32_t>(value));
      put32(out, static_cast<std::uint32_t>(value >> 32));
    };
    put32(out, 0x06064b50);
    put64(44);  // the record's size after this field
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(entries.size());
    put64(entries.size());
    put64(directory.size());
    put64(directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(end64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, layout.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(out, layout.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(out, layout.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
  put32(out, layout.zip64_end ? 0xFFFFFFFF : directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace kova::testing
