#pragma once
// The WebView2 loader (WebView2Loader.dll) shipped beside kova.exe: loaded from the
// executable's own folder only, and only once Windows has checked that Microsoft
// signed it; the file stays open against changes from the check until it is loaded.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/webview2_loader.h"

namespace kova::platform::win32 {

inline constexpr const char* kWebView2LoaderFile = "WebView2Loader.dll";
// The publisher the loader's signature must name.
inline constexpr const wchar_t* kWebView2LoaderSigner = L"Microsoft Corporation";

class Win32WebView2Loader final : public WebView2Loader {
 public:
  std::expected<std::string, std::uint32_t> available_version(
      const std::optional<std::string>& browser_folder) override;
  // An entry of the checked loader by name; the failing HRESULT when the loader is
  // missing, not signed by its publisher, or lacks the entry.
  std::expected<void*, std::uint32_t> entry(const char* name);

 private:
  std::expected<void*, std::uint32_t> module();
  std::mutex mutex_;
  std::optional<std::expected<void*, std::uint32_t>> loaded_;
};

}  // namespace kova::platform::win32
