#include "update/staged_file.h"

#include <cstdint>
#include <vector>

#include "platform/sys_error.h"

namespace kova::update {
namespace {

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

Result<void> write_all(platform::FileSystem& files, platform::FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = files.write(file, bytes);
    if (!written) return fail(platform::os_error_text(written.error()));
    if (*written == 0) return fail("写入返回 0 字节");
    bytes.remove_prefix(*written);
  }
  return {};
}

std::string random_name_suffix(platform::Random& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  random.fill(bytes);
  std::string out;
  for (std::uint8_t b : bytes) out += kNameAlphabet[b % kNameAlphabet.size()];
  return out;
}

}  // namespace kova::update
