#pragma once
// SHA-256 of bytes and of whole files, as 64 upper-case hexadecimal digits.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/files.h"

namespace kova::storage {

std::string sha256_upper_hex(std::string_view bytes);

// SHA-256 fed piece by piece (a file read in steps).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // The digest of everything fed so far; the stream is done after it.
  std::string final_upper_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The 32 bytes of a digest as 64 upper-case hexadecimal digits.
std::string sha256_digest_upper_hex(std::span<const unsigned char> digest);
// Reads the file (shared for reading by others) and hashes it in 1 MiB steps; the
// failure is the system's error text.
Result<std::string> sha256_file_upper_hex(platform::FileSystem& files, const std::string& path);

}  // namespace kova::storage
