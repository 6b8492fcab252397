#include "platform/sim/live_player/sim_webview2_installer.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {
namespace {

std::string image_with_body(std::size_t body_size, bool signed_image) {
  const json::Value resources = json::Value::object({{"program", kWebView2InstallerProgram}});
  std::optional<SimImageSignature> signature;
  if (signed_image) signature = SimImageSignature{kWebView2InstallerSigner, kSimTrustedRoot, ""};
  return write_sim_image(resources, signature, std::string(body_size, 'W'));
}

}  // namespace

std::string simulated_webview2_installer(std::uint64_t size, bool signed_image) {
  // The signature line has the same length whatever it signs: the padding makes up
  // the rest.
  const std::size_t frame = image_with_body(1, signed_image).size() - 1;
  const std::size_t body = size > frame ? static_cast<std::size_t>(size - frame) : 1;
  return image_with_body(body, signed_image);
}

}  // namespace kova::platform::sim
