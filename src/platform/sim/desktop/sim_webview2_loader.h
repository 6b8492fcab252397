#pragma once
// The WebView2 loader of the simulated machine. The installed runtime is the
// machine's "webview2_runtime" (its version text; null: none installed; the default
// PC has "120.0.2210.91"), changed from outside with the op "webview2" {"runtime"}.
// A fixed-version runtime folder answers the "version" resource (text) of the
// "msedgewebview2.exe" image in it.
#include "platform/files.h"
#include "platform/sim/sim_machine.h"
#include "platform/webview2_loader.h"

namespace kova::platform::sim {

inline constexpr const char* kDefaultWebView2Runtime = "120.0.2210.91";

class SimWebView2Loader final : public WebView2Loader {
 public:
  SimWebView2Loader(SimMachine& machine, FileSystem& files) : machine_(machine), files_(files) {}
  std::expected<std::string, std::uint32_t> available_version(
      const std::optional<std::string>& browser_folder) override;

 private:
  SimMachine& machine_;
  FileSystem& files_;
};

// {"op": "webview2", "runtime"?: text | null, "installer"?: {exit_code?, installs?,
// hold?, version?}}: the installed runtime, and how Microsoft's installer behaves,
// from now on.
Result<json::Value> apply_webview2_request(SimMachine& machine, const json::Value& request);

}  // namespace kova::platform::sim
