#pragma once
// What the application-updater tests build releases and packages from: the simulated
// maker's app key, the shipped "updater" entry, a package of one installer and a
// release signed over it.
#include <string>
#include <vector>

#include "config/app_context.h"
#include "platform/sim/desktop/sim_shell_execute_state.h"
#include "platform/sim/processes/sim_images.h"
#include "storage/base64.h"
#include "support/minisign_signer.h"
#include "support/outside_services/signing_keys.h"
#include "support/raw_zip.h"
#include "update/app_update_checks.h"

namespace kova::update::testing {

inline const kova::testing::MinisignSigner& app_key() {
  static const auto signer = kova::testing::minisign_signer_from_seed(outside::kAppSigningSeed);
  return signer;
}

inline const kova::testing::MinisignSigner& foreign_key() {
  static const auto signer = kova::testing::minisign_signer_from_seed("someone else's app key");
  return signer;
}

inline constexpr const char* kAppEndpoint = "https://service.kova.example/updates/app/test.json";

// The "updater" entry this build ships.
inline json::Value shipped_updater_entry() {
  const auto record = config::build_app_record();
  return *record.component_settings.find("updater");
}

inline UpdateSourceConfig app_source() {
  const json::Value entry = shipped_updater_entry();
  return **check_update_source_config(&entry);
}

inline std::string app_comment(const std::string& version) {
  return "timestamp:1750000000\tfile:Kova_" + version + "_x64-setup.zip\tversion:" + version;
}

inline std::string app_signature(const std::string& bytes, const std::string& comment,
                                 const kova::testing::MinisignSigner& signer = app_key(), bool legacy = false) {
  return storage::base64_encode(kova::testing::minisign_sign(signer, bytes, comment, legacy));
}

inline std::string installer_package(const std::string& version) {
  return kova::testing::write_raw_zip({{.name = app_installer_name(version), .data = "MZ installer " + version}});
}

// A package whose installer the simulated shell can start: the played setup.
inline std::string played_installer_package(const std::string& version) {
  const json::Value resources = json::Value::object({{"program", json::Value(platform::sim::kNsisInstallerProgram)}});
  return kova::testing::write_raw_zip(
      {{.name = app_installer_name(version), .data = platform::sim::write_sim_image(resources, std::nullopt), .deflate = true}});
}

inline AppRelease signed_release(const std::string& bytes, const std::string& version) {
  return AppRelease{version, "notes", std::nullopt,
                    "https://service.kova.example/updates/app/packages/Kova_" + version + "_x64-setup.zip",
                    app_signature(bytes, app_comment(version))};
}

}  // namespace kova::update::testing
