#pragma once
// The status every step of the component update hands back to the front end, and
// the table that turns a failure message into its stable error code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kova::update {

namespace component_phase {
inline constexpr std::string_view kUnconfigured = "unconfigured";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kAvailable = "available";
inline constexpr std::string_view kUpToDate = "up_to_date";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kUpdated = "updated";
inline constexpr std::string_view kError = "error";
}  // namespace component_phase

inline constexpr std::string_view kComponentTaskRunning = "组件更新任务正在进行。";

struct ComponentUpdateStatus {
  std::string phase;
  std::optional<std::string> current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::string message;
  bool can_install = false;
  std::optional<std::string> error_code;
  std::optional<std::string> error_detail;
  bool operator==(const ComponentUpdateStatus&) const = default;
};

// "checking", "downloading" and "installing": while one holds, no check or download starts.
bool is_running_component_phase(std::string_view phase);

ComponentUpdateStatus unconfigured_component_status();
std::string component_error_code(std::string_view message);
// Phase "error", the message, no install, the code and a copy of the message as the
// detail; every other field stays. Returns a copy of the changed status.
ComponentUpdateStatus set_component_update_error(ComponentUpdateStatus& status, std::string_view message);
json::Value serialize_component_update_status(const ComponentUpdateStatus& status);

}  // namespace kova::update
