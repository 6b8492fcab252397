/*
 * Decides whether a package file is accepted by three tests in turn: size, digest, signature. The
 * first failure ends the check with its message. One entry works on a handle the caller already
 * holds, the other opens the file and hands it to the first.
 */
#include "measure/presentmon/presentmon_package_check.h"

#include <vector>

#include "measure/presentmon/authenticode.h"
#include "platform/platform.h"
#include "storage/sha256.h"

namespace kova::measure {
namespace {

using platform::os_error_text;

// The digest is taken in reads of this size.
constexpr std::size_t kHashStep = 1024 * 1024;

}  // namespace

Result<std::uint64_t> check_held_presentmon_package(platform::Platform& platform, const PresentMonPackagePin& pin,
                                                    platform::FileHandle file, const std::string& path) {
  auto meta = platform.files.handle_metadata(file);
  if (!meta) return fail(os_error_text(meta.error()));
  // The ceiling itself passes: at 268435456, a file one byte larger is refused before any of it is
  // read.
  if (meta->size > pin.size_ceiling)
    return fail("文件大小超出上限: " + std::to_string(meta->size) + " / " + std::to_string(pin.size_ceiling) + " 字节");
  storage::Sha256Stream digest;
  std::vector<char> buffer(kHashStep);
  for (;;) {
    auto n = platform.files.read(file, buffer);
    if (!n) return fail(os_error_text(n.error()));
    if (*n == 0) break;
    // Only the `*n` bytes just read count, since a short read leaves older data in the buffer's
    // tail.
    digest.update(std::string_view(buffer.data(), *n));
  }
  const std::string computed = digest.final_upper_hex();
  // The comparison is exact text, so a pin in lower case would match nothing.
  if (computed != pin.sha256) return fail("SHA-256 不一致: " + computed);
  if (auto signed_by_vendor = verify_authenticode(platform.trust, path); !signed_by_vendor)
    return std::unexpected(signed_by_vendor.error());
  return meta->size;
}

Result<std::uint64_t> verify_presentmon_package(platform::Platform& platform, const PresentMonPackagePin& pin,
                                                const std::string& path) {
  auto file = HeldFile::open(platform.files, path);
  if (!file) return std::unexpected(file.error());
  return check_held_presentmon_package(platform, pin, file->handle(), path);
}

}  // namespace kova::measure
