#include "json/value.h"
#include "update/webview2_installer.h"

#ifndef _WIN32
#include "sim_webview2_installer_pin.h"
#endif

namespace kova::update {
namespace {

#ifdef _WIN32
// The published installer's digest could not be read on the offline machines this
// build was made on. Until it is configured, every download fails its check and
// nothing is run.
constexpr const char* kBuiltInSha256 = "0000000000000000000000000000000000000000000000000000000000000000";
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
