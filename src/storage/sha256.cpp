#include "storage/sha256.h"

#include <algorithm>

#include "platform/sys_error.h"

namespace kova::storage {
namespace {

constexpr std::size_t kStep = 65536;

}  // namespace

std::string sha256_upper_hex(std::string_view bytes) {
  Sha256Stream stream;
  for (std::size_t at = 0; at < bytes.size(); at += kStep) stream.update(bytes.substr(at, kStep));
  return stream.final_upper_hex();
}

std::string sha256_digest_upper_hex(std::span<const unsigned char> digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * digest.size());
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

Result<std::string> sha256_file_upper_hex(platform::FileSystem& files, const std::string& path) {
  auto content = files.read_file(path);
  if (!content) return fail(platform::os_error_text(content.error()));
  return sha256_upper_hex(*content);
}

}  // namespace kova::storage
