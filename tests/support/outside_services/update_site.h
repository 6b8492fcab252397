#pragma once
// The maker's update site, on the host of the configured component endpoint: GET
// "/updates/component/test.json" serves the manifest published last (404 before one),
// "/updates/component/packages/ZoroRarudiVare-<version>.zip" every package published.
// Both are kept in the services' folder, so the server and a control request share
// them. The control ops (component_release.h names a release):
//   {"op": "publish", "channel": "component", version, notes?, variants?}
//       → {done, manifest, url, size}: the release's package and manifest go up
//   {"op": "place_component", version, variants?, folder?} → {done, folder}: the
//       release's files unpacked into `folder` (a machine path; default: the install
//       folder of the machine's user), replacing what was there, as an install leaves it
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace kova::outside {

// The configured update endpoint's "https://host[:port]" and host.
struct UpdateSiteOrigin {
  std::string origin;
  std::string host;
};
UpdateSiteOrigin update_site_origin();

Result<json::Value> publish_component(const std::string& folder, const json::Value& request);
// {"op": "publish", "channel": "app", version, notes?, variants?} (app_release.h)
//   → {done, record, url, size}: GET "/updates/app/test.json" serves the record (204
//   before one), "/updates/app/packages/Kova_<v>_x64-setup.zip" the package.
Result<json::Value> publish_app(const std::string& folder, const json::Value& request);
Result<json::Value> place_component(const std::string& root, const json::Value& request);

struct SitePage {
  std::string body;
  std::string content_type;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
};
// What the site holds at `path` for a request to `host`; nullopt for any other.
// Microsoft's download host is played here too: at the offline WebView2 installer's
// path it serves the simulated installer at the pinned size, with "x-ccc: CN".
std::optional<SitePage> update_site_page(const std::string& folder, const std::string& host, const std::string& path);

}  // namespace kova::outside
