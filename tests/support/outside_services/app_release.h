#pragma once
// The simulated maker's application releases, {version, notes?, variants?} with the
// channel "app": the package is the ZIP of one "Kova_<v>_x64-setup.exe" (the played
// program "nsis_installer"), signed with the app key, the trusted comment binding the
// version; the record {version, notes?, pub_date, platforms: {"windows-x86_64":
// {url, signature}}}. Variants, each as a faulty or hostile release would make it:
//   "signed_by": "other"    signed with the component key
//   "legacy": true          the legacy signature over the raw bytes
//   "comment": text         the trusted comment in place of the one naming the version
//   "url": text             the record's package address in place of the site's
//   "entry_name": text      the installer's entry name
//   "second_entry": true    a second file beside the installer
//   "top_level": true       url and signature at the record's top level
//   "pad_to": n             the package's bytes padded to n (after the ZIP's end)
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/sim/desktop/sim_shell_execute_state.h"

namespace kova::outside {

using platform::sim::kNsisInstallerProgram;

struct AppRelease {
  std::string version;
  std::string package;
  json::Value record;
};

// "Kova_<version>_x64-setup.zip"
std::string app_package_name(const std::string& version);

Result<AppRelease> build_app_release(const json::Value& request, const std::string& origin);

}  // namespace kova::outside
