#include "update/webview2_runtime_status.h"

namespace kova::update {

json::Value serialize_webview2_runtime_status(const WebView2RuntimeStatus& status) {
  return json::Value::object({
      {"installed", status.installed},
      {"version", status.version ? json::Value(*status.version) : json::Value()},
      {"phase", status.phase},
      {"downloaded", status.downloaded},
      {"total", status.total},
      {"canInstall", status.can_install},
      {"message", status.message},
  });
}

}  // namespace kova::update
