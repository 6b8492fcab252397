#pragma once
// Microsoft's offline WebView2 installer as a program of the simulated machine: an
// image signed by "Microsoft Corporation" whose resources name the program
// "webview2_installer", padded to the size asked for. Started with "/silent" and
// "/install" it runs as a real process that behaves as the machine's
// "webview2_installer" says (sim_storage_state.h): it may wait while `hold` is set,
// installs the runtime's version unless told not to, and leaves with the exit code
// given. Without both switches it would show its window: it leaves with 2.
#include <cstdint>
#include <string>
#include <vector>

namespace kova::platform::sim {

inline constexpr const char* kWebView2InstallerProgram = "webview2_installer";
inline constexpr const char* kSimWebView2InstallerBinary = "kova-sim-webview2-installer";
inline constexpr const char* kWebView2InstallerSigner = "Microsoft Corporation";

// The installer's bytes, exactly `size` of them (at least a few hundred), the same
// on every call; unsigned when `signed_image` is false.
std::string simulated_webview2_installer(std::uint64_t size, bool signed_image = true);

// The installer's main: its exit code.
int run_sim_webview2_installer(const std::vector<std::string>& args);

}  // namespace kova::platform::sim
