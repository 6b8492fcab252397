#include "json/value.h"
#include "update/webview2_installer.h"

#ifndef _WIN32
#include "sim_webview2_installer_pin.h"
#endif

namespace kova::update {
namespace {

#ifdef _WIN32
// The SHA-256 of the file published at the fixed address (212,358,352 bytes, the
// runtime 154.0.4258.62). When that address starts serving another file, the
// configuration's "webview2Installer" entry names the new one until a build pins it.
constexpr const char* kBuiltInSha256 = "AC22ECDC19C5B88B87F3FA752C00DA9541653A8F5C0C5FC4A3B2B6EBE6591F69";
#else
// The simulated machine's installer, made the same on every build.
constexpr const char* kBuiltInSha256 = kSimWebView2InstallerSha256;
#endif

}  // namespace

WebView2InstallerPin webview2_installer_pin(const json::Value* settings) {
  WebView2InstallerPin pin{kWebView2InstallerSize, kBuiltInSha256};
  if (!settings || !settings->is_object()) return pin;
  if (const json::Value* size = settings->find("size"); size && size->as_u64()) pin.size = *size->as_u64();
  if (const json::Value* sha = settings->find("sha256"); sha && sha->as_string()) pin.sha256 = *sha->as_string();
  return pin;
}

}  // namespace kova::update
