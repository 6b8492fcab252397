#pragma once
// What the system shows about the installation of the outside PawnIO driver: one
// status record behind a lock, shared for the life of the process, and the action
// vocabulary of its front-end command. While hardware tuning is paused the command
// accepts a well-formed action and answers the paused message; nothing reads or
// changes the record, which keeps its start value. Should the installer come back,
// `hash_verified` and `signature_verified` gate any install.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "json/json.h"
#include "tuning/paused_message.h"

namespace kova::tuning {

struct PawnIoInstallerStatus {
  std::string phase = "checking";
  std::string target_version = "2.2.0";
  bool installed = false;
  std::optional<std::string> installed_version;
  bool service_present = false;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 3410960;
  std::uint8_t progress_percent = 0;
  std::optional<std::string> package_path;
  bool hash_verified = false;
  bool signature_verified = false;
  bool restart_required = false;
  std::string message = "正在后台检查 PawnIO 安装状态";

  bool operator==(const PawnIoInstallerStatus&) const = default;

  static auto json_record() {
    using namespace json;
    using S = PawnIoInstallerStatus;
    return record<S>(
        "PawnIoInstallerStatus", field("phase", &S::phase),
        field("target_version", &S::target_version), field("installed", &S::installed),
        optional_field("installed_version", &S::installed_version),
        field("service_present", &S::service_present),
        field("downloaded_bytes", &S::downloaded_bytes), field("total_bytes", &S::total_bytes),
        field("progress_percent", &S::progress_percent),
        optional_field("package_path", &S::package_path), field("hash_verified", &S::hash_verified),
        field("signature_verified", &S::signature_verified),
        field("restart_required", &S::restart_required), field("message", &S::message));
  }
};

enum class PawnIoInstallerAction { status, download, cancel, install, repair, uninstall };

// Built once with the start values, while the shell registers its states.
class PawnIoInstallerState {
 public:
  PawnIoInstallerStatus snapshot() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  mutable std::mutex mutex_;
  PawnIoInstallerStatus status_;
};

// The command body: changes neither the state nor anything else and answers the
// paused message.
Result<json::Value> hardware_tuning_pawnio_installer(const PawnIoInstallerState& state,
                                                     PawnIoInstallerAction action);

}  // namespace kova::tuning

namespace kova::json {

template <>
struct Enum<tuning::PawnIoInstallerAction> {
  using A = tuning::PawnIoInstallerAction;
  static constexpr std::pair<std::string_view, A> variants[] = {
      {"status", A::status},   {"download", A::download}, {"cancel", A::cancel},
      {"install", A::install}, {"repair", A::repair},     {"uninstall", A::uninstall}};
};

}  // namespace kova::json
