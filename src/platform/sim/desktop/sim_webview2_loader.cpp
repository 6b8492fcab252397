#include "platform/sim/desktop/sim_webview2_loader.h"

#include "platform/paths.h"
#include "platform/sim/processes/sim_images.h"
#include "platform/sim/storage/storage_state_json.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kUnspecifiedFailure = 0x80004005;

}  // namespace

std::expected<std::string, std::uint32_t> SimWebView2Loader::available_version(
    const std::optional<std::string>& browser_folder) {
  if (!browser_folder) {
    auto runtime = machine_.with_state(MachineArea::storage, [](const MachineState& s) { return s.webview2_runtime; });
    if (!runtime) return std::unexpected(kWebView2NotFound);
    return *runtime;
  }
  auto bytes = files_.read_file(paths::join(*browser_folder, "msedgewebview2.exe"));
  if (!bytes) return std::unexpected(kWebView2NotFound);
  const auto image = read_sim_image(*bytes);
  const json::Value* version = image ? image->resources.find("version") : nullptr;
  if (!version || !version->as_string()) return std::unexpected(kUnspecifiedFailure);
  return *version->as_string();
}

Result<json::Value> apply_webview2_request(SimMachine& machine, const json::Value& request) {
  const json::Value* runtime = request.find("runtime");
  const json::Value* installer = request.find("installer");
  if (!runtime && !installer) return fail("missing \"runtime\" or \"installer\"");
  if (runtime && !runtime->is_null() && !runtime->as_string()) return fail("\"runtime\" is a version text or null");
  std::optional<SimWebView2Installer> behaviour;
  if (installer) {
    auto decoded = json::decode<SimWebView2Installer>(*installer);
    if (!decoded) return fail("\"installer\": " + decoded.error().message);
    behaviour = std::move(*decoded);
  }
  std::optional<std::string> installed;
  if (runtime && runtime->as_string()) installed = *runtime->as_string();
  machine.mutate(MachineArea::storage, [&](MachineState& s) {
    if (runtime) s.webview2_runtime = installed;
    if (behaviour) s.webview2_installer = *behaviour;
  });
  return json::Value::object({{"done", true}});
}

}  // namespace kova::platform::sim
