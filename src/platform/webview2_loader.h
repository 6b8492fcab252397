#pragma once
// The WebView2 loader's query of the available runtime's version
// (GetAvailableCoreWebView2BrowserVersionString): for the runtime installed on the
// machine, or for a fixed-version runtime in a given folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kova::platform {

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): no runtime where the query looked.
inline constexpr std::uint32_t kWebView2NotFound = 0x80070002;

class WebView2Loader {
 public:
  virtual ~WebView2Loader() = default;
  // The version text, or the failing HRESULT. `browser_folder` names a fixed-version
  // runtime's folder; nullopt asks for the installed runtime.
  virtual std::expected<std::string, std::uint32_t> available_version(
      const std::optional<std::string>& browser_folder) = 0;
};

}  // namespace kova::platform
