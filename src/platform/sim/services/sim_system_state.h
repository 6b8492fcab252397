#pragma once
// The simulated machine's Windows services, power schemes and network adapters, as
// the machine state keeps them (seeded from the profile, persisted in the state file).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/power/sim_power_state.h"

namespace kova::platform::sim {

// One service of the Service Control Manager.
struct SimService {
  std::string name;
  std::string display_name;
  std::uint32_t service_type = 0x20;
  std::uint32_t start_type = 3;
  bool delayed_auto_start = false;
  std::uint32_t state = 1;
  // A pending state (2, 3, 5, 6) turns into `pending_target` once the wall clock
  // reaches `settles_at_filetime`; 0 never settles (a hung service).
  std::uint32_t pending_target = 0;
  std::uint64_t settles_at_filetime = 0;
  // How long the service sits in start / stop pending after a request.
  std::uint32_t start_delay_ms = 0;
  std::uint32_t stop_delay_ms = 0;
  bool accepts_stop = true;
  // Access rights the service's security refuses (ERROR_ACCESS_DENIED on open).
  std::uint32_t deny_access = 0;
  // On some installations a service switched back to automatic start comes back
  // without its delayed flag (it then has to be set again).
  bool auto_start_change_clears_delayed = false;
  // Bytes QueryServiceConfigW asks for; 0 derives it from the strings.
  std::uint32_t config_size = 0;
  std::string binary_path;
  // The image path of the process the service runs (empty: it names none). When a
  // stop settles, that process ends; a service that restarts after a stop (a watchdog
  // of its own) starts it again at once under a new pid and creation time.
  std::string process_image;
  bool restarts_after_stop = false;

  bool operator==(const SimService&) const = default;
};

// One advanced property of an adapter (Get-NetAdapterAdvancedProperty).
struct SimAdvancedProperty {
  std::string keyword;
  std::vector<std::string> values;
  // ValidRegistryValues; null entries stand for what some drivers report.
  std::vector<std::optional<std::string>> valid_values;

  bool operator==(const SimAdvancedProperty&) const = default;
};

// One network adapter with its IP configuration (Win32_NetworkAdapterConfiguration).
struct SimNetAdapter {
  std::string name;
  std::string interface_guid;  // braced, as Windows writes it
  std::string interface_description;
  bool physical = true;
  bool ip_enabled = true;
  std::uint32_t netbios_option = 0;
  // What SetTcpipNetbios answers (0 done, 1 done after a restart, others refused).
  std::uint32_t netbios_set_result = 0;
  std::vector<SimAdvancedProperty> advanced;

  bool operator==(const SimNetAdapter&) const = default;
};

// How the vendor's release site answers a download of its package, as a person
// or a test sets it; the default serves the package as published.
struct SimReleaseServer {
  // Any other status answers with a short error page instead of the package.
  std::uint32_t status = 200;
  // Redirects (302) before the package, each to the next address on the site.
  std::uint32_t redirects = 0;
  // false: the body comes chunked, without a Content-Length.
  bool content_length = true;
  // Bytes fewer (negative) or more (positive) than the package; the extra bytes are
  // zeros and the Content-Length, when sent, matches what is sent.
  std::int64_t body_delta = 0;
  // The byte at this offset goes out with its bits inverted.
  std::optional<std::uint64_t> flip_byte;
  // A slow body: pieces of this many bytes with this pause before each (0: at once).
  std::uint32_t piece_bytes = 0;
  std::uint32_t pause_ms = 0;
  // The connection drops after this many body bytes.
  std::optional<std::uint64_t> drop_after;

  bool operator==(const SimReleaseServer&) const = default;
};

// What the person at the machine does in the next installer window that opens:
// "install" (exit 0), "cancel" (1602) or "fail" (1603). An install that leaves out
// the console (`console` false) is what a damaged setup would leave behind.
struct SimInstallerAnswer {
  std::string answer = "install";
  bool console = true;

  bool operator==(const SimInstallerAnswer&) const = default;
};

}  // namespace kova::platform::sim
