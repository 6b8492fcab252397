#pragma once
// Program and library files of the simulated machine. A file that a vendor built for
// the machine starts with a marker line and a line of JSON resources (its version,
// the program it runs, the entry points it exports and how they answer), and may end
// with a signature block that names the signer, the root it chains to and a digest
// of everything before the block. A file changed after signing no longer matches its
// digest, as a real signed file would not.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kova::platform::sim {

inline constexpr const char* kSimTrustedRoot = "Kova Sim Trusted Root";

struct SimImageSignature {
  std::string signer;
  std::string root;
  std::string digest;
};

struct SimImage {
  json::Value resources;  // an object
  std::optional<SimImageSignature> signature;
  // The bytes the signature covers.
  std::string signed_part;
};

// The text of an image; `signature` with an empty digest is filled with the right one.
// A `body` (the image's code or payload, text without the signature line) follows the
// resources on lines of its own and is signed with them.
std::string write_sim_image(const json::Value& resources, std::optional<SimImageSignature> signature,
                            std::string_view body = {});
// nullopt when the bytes are no image of the machine.
std::optional<SimImage> read_sim_image(std::string_view bytes);
// Whether a file whose first bytes are `head` can be an image of the machine: a
// reader looks at that much before it reads a whole file that may be large.
bool begins_sim_image(std::string_view head);
inline constexpr std::size_t kSimImageHeadSize = 17;
std::string sim_image_digest(std::string_view signed_part);

// WinVerifyTrust's answer for the image's bytes.
std::int32_t sim_image_trust(std::string_view bytes);

}  // namespace kova::platform::sim
