#include "storage/sha256.h"

#include <algorithm>
#include <vector>

#include "platform/sys_error.h"

namespace kova::storage {
namespace {

constexpr std::size_t kStep = 65536;
// What one read of a hashed file takes.
constexpr std::size_t kFileStep = 1u << 20;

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
  // Read in steps: a large file (an executable, a recording) is never held whole.
  auto file = files.open_read_shared(path);
  if (!file) return fail(platform::os_error_text(file.error()));
  Sha256Stream stream;
  std::vector<char> step(kFileStep);
  for (;;) {
    auto got = files.read(*file, step);
    if (!got) {
      (void)files.close(*file);
      return fail(platform::os_error_text(got.error()));
    }
    if (*got == 0) break;
    stream.update(std::string_view(step.data(), *got));
  }
  (void)files.close(*file);
  return stream.final_upper_hex();
}

}  // namespace kova::storage
