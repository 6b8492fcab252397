#include "update/webview2_runtime_status.h"

#include "update/text_rules.h"

namespace kova::update {

json::Value serialize_webview2_runtime_status(const WebView2RuntimeStatus& status) {
  return json::Value::object({
      {"installed", status.installed},
      {"version", text_or_null(status.version)},
      {"phase", status.phase},
      {"downloaded", status.downloaded},
      {"total", status.total},
      {"canInstall", status.can_install},
      {"message", status.message},
  });
}

}  // namespace kova::update
