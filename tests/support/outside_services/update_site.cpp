/*
 * Publishes releases into an update-site folder, answers requests from that folder, and unpacks a
 * component release straight onto a simulated machine. The two publish functions write a package
 * and then the JSON that announces it; update_site_page later maps a host and path back to those
 * files. The files on disk are the only link between publishing and serving, so their layout and
 * the path constants have to agree. place_component bypasses the site and writes through the
 * simulated machine's file system.
 */
#include "support/outside_services/update_site.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_context.h"
#include "json/writer.h"
#include "platform/paths.h"
#include "platform/sim/sim_host.h"
#include "platform/sys_error.h"
#include "storage/url.h"
#include "support/outside_services/app_release.h"
#include "support/outside_services/component_release.h"
#include "update/component_folder.h"
#include "update/component_package.h"
#include "update/webview2_installer.h"
#include "platform/sim/live_player/sim_webview2_installer.h"

namespace kova::outside {
namespace {

using json::Value;

// These are URL paths. On disk the component's files lie directly in the site folder and the
// application's under its "app" subfolder, each with a test.json and a packages folder.
constexpr std::string_view kManifestPath = "/updates/component/test.json";
constexpr std::string_view kPackagesPath = "/updates/component/packages/";
constexpr std::string_view kAppRecordPath = "/updates/app/test.json";
constexpr std::string_view kAppPackagesPath = "/updates/app/packages/";

std::filesystem::path site_folder(const std::string& folder) { return std::filesystem::path(folder) / "update-site"; }

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written beside, then renamed over: the server never reads half a file.
Result<void> keep(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code error;
  // The error is not looked at here: a folder that could not be made shows up as a failed write
  // below.
  std::filesystem::create_directories(path.parent_path(), error);
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) return fail("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, path, error);
  if (error) return fail("cannot keep " + path.string());
  return {};
}

// The mask keeps the file type bits of the mode: 0120777 gives 0120000, a symlink, while 0100644
// gives 0100000, a regular file. An entry without a Unix mode does not count as a link.
bool is_unix_symlink(const testing::RawZipEntry& entry) {
  return entry.unix_mode && (*entry.unix_mode & 0170000) == 0120000;
}

// Creates `path` and the folders above it that are missing.
Result<void> make_folders(platform::FileSystem& files, const std::string& path) {
  // Recursion climbs until it meets a folder that exists or a path that is its own parent, then
  // creates the missing levels from the top down. A file in the way stops it with an error.
  if (auto seen = files.metadata(path); seen) {
    if (seen->is_directory) return {};
    return fail(path + " is a file");
  }
  if (auto parent = platform::paths::parent(path); parent && *parent != path)
    if (auto made = make_folders(files, *parent); !made) return made;
  if (auto made = files.create_directory(path); !made)
    return fail("cannot make " + path + ": " + platform::os_error_text(made.error()));
  return {};
}

}  // namespace

UpdateSiteOrigin update_site_origin() {
  const auto record = config::build_app_record();
  const auto url = storage::parse_url(config::setting_text(record, "livePlayerUpdate", "endpoint"));
  if (!url) return {"https://service.kova.example", "service.kova.example"};
  return {url->scheme + "://" + url->host + (url->port ? ":" + std::to_string(*url->port) : std::string()), url->host};
}

Result<Value> publish_component(const std::string& folder, const Value& request) {
  auto release = build_component_release(request, update_site_origin().origin);
  if (!release) return std::unexpected(release.error());
  const std::filesystem::path site = site_folder(folder);
  // The package goes up before the manifest, so a newly published manifest does not announce a
  // package that is still being written. If this step fails, the previous manifest stays in place.
  if (auto kept = keep(site / "packages" / component_package_name(release->version), release->package); !kept)
    return std::unexpected(kept.error());
  if (auto kept = keep(site / "test.json", json::write_compact(release->manifest)); !kept)
    return std::unexpected(kept.error());
  return Value::object({{"done", Value(true)},
                        {"manifest", release->manifest},
                        {"url", *release->manifest.find("url")},
                        {"size", Value(static_cast<std::uint64_t>(release->package.size()))}});
}

Result<Value> publish_app(const std::string& folder, const Value& request) {
  auto release = build_app_release(request, update_site_origin().origin);
  if (!release) return std::unexpected(release.error());
  const std::filesystem::path site = site_folder(folder) / "app";
  // Package first, then the record, for the same reason as in publish_component.
  if (auto kept = keep(site / "packages" / app_package_name(release->version), release->package); !kept)
    return std::unexpected(kept.error());
  if (auto kept = keep(site / "test.json", json::write_compact(release->record)); !kept)
    return std::unexpected(kept.error());
  // The url is put together from kAppPackagesPath, the same prefix update_site_page strips when it
  // looks the package up.
  return Value::object({{"done", Value(true)},
                        {"record", release->record},
                        {"url", Value(update_site_origin().origin + std::string(kAppPackagesPath) +
                                      app_package_name(release->version))},
                        {"size", Value(static_cast<std::uint64_t>(release->package.size()))}});
}

// Everything that can be refused from the request alone is checked before the machine is opened,
// and the folder is cleared only after that, so a refused release leaves the old files untouched.
Result<Value> place_component(const std::string& root, const Value& request) {
  auto release = build_component_release(request, update_site_origin().origin);
  if (!release) return std::unexpected(release.error());
  // An install refuses a package with an unsafe entry: none is written anywhere.
  for (const testing::RawZipEntry& entry : release->entries)
    if (!update::is_safe_component_entry_name(entry.name, is_unix_symlink(entry)))
      return fail("an install writes no unsafe entry: " + entry.name);
  const Value* given = request.find("folder");
  if (given && !given->as_string()) return fail("\"folder\" is a machine path");

  platform::sim::SimHostOptions options;
  options.root = root;
  auto host = platform::sim::SimHost::open(std::move(options));
  if (!host) return std::unexpected(host.error());
  platform::Platform& machine = (*host)->platform();
  std::string folder;
  if (given) {
    folder = *given->as_string();
  } else {
    auto install = update::component_install_dir(machine.environment);
    if (!install) return std::unexpected(install.error());
    folder = *install;
  }
  // The folder afterwards holds the package alone, as after an install's switch.
  const std::string host_folder = (*host)->host_file(folder);
  // This check has to come before remove_all, which works on the host's real path and not on the
  // machine's.
  if (host_folder.empty()) return fail("not a path of the machine: " + folder);
  std::error_code error;
  // Removing a folder that does not exist is no error, so a first placement passes here too.
  std::filesystem::remove_all(host_folder, error);
  if (error) return fail("cannot clear " + folder + ": " + error.message());
  if (auto made = make_folders(machine.files, folder); !made) return std::unexpected(made.error());
  for (const testing::RawZipEntry& entry : release->entries) {
    if (entry.name.ends_with('/')) {
      // Folder entries end in a slash, which is cut off before joining: "assets/img/" makes the
      // folder "assets/img".
      std::string_view name = entry.name;
      while (name.ends_with('/')) name.remove_suffix(1);
      if (auto made = make_folders(machine.files, platform::paths::join(folder, name)); !made)
        return std::unexpected(made.error());
      continue;
    }
    const std::string target = platform::paths::join(folder, entry.name);
    // An archive need not list its folders, so each file's parent is made on demand.
    if (auto parent = platform::paths::parent(target))
      if (auto made = make_folders(machine.files, *parent); !made) return std::unexpected(made.error());
    if (auto written = machine.files.write_whole(target, entry.data); !written)
      return fail("cannot write " + target + ": " + platform::os_error_text(written.error()));
  }
  return Value::object({{"done", Value(true)}, {"folder", Value(folder)}});
}

// The installer's host is tested first and answers for its one path alone. Any other host must be
// the update site's own, and nullopt means that nothing is served there.
std::optional<SitePage> update_site_page(const std::string& folder, const std::string& host, const std::string& path) {
  if (const auto installer = storage::parse_url(std::string(update::kWebView2InstallerUrl));
      installer && host == installer->host) {
    if (path != installer->path) return std::nullopt;
    // Some 200 MB, signed: made once for every answer of the service's run.
    static const std::string kInstaller = platform::sim::simulated_webview2_installer(update::kWebView2InstallerSize);
    return SitePage{kInstaller, "application/octet-stream", 200, {{"x-ccc", "CN"}}};
  }
  if (host != update_site_origin().host) return std::nullopt;
  const std::filesystem::path site = site_folder(folder);
  if (path == kManifestPath) {
    auto manifest = read_whole(site / "test.json");
    if (!manifest) return std::nullopt;
    return SitePage{std::move(*manifest), "application/json"};
  }
  // Unlike the component manifest, an application record that is not there yet is an answer of its
  // own: 204 with an empty body.
  if (path == kAppRecordPath) {
    auto record = read_whole(site / "app" / "test.json");
    if (!record) return SitePage{"", "application/json", 204};
    return SitePage{std::move(*record), "application/json"};
  }
  // "/updates/app/packages/a.zip" leaves the name "a.zip" and reads app/packages/a.zip in the site
  // folder; the component prefix reads packages/a.zip.
  const bool app = path.starts_with(kAppPackagesPath);
  if (!app && !path.starts_with(kPackagesPath)) return std::nullopt;
  const std::string name = path.substr(app ? kAppPackagesPath.size() : kPackagesPath.size());
  // The name must be a single path component that does not start with a dot, so "..",
  // "../test.json" and an empty name find nothing.
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.')) return std::nullopt;
  auto package = read_whole((app ? site / "app" : site) / "packages" / name);
  if (!package) return std::nullopt;
  return SitePage{std::move(*package), "application/zip"};
}

}  // namespace kova::outside
