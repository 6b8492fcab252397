#pragma once
// The fixed-protocol resource acceptance a desktop start selects with
// "--resource-check-game" or "--resource-check-desktop": the run folder with its
// declared protocol, the files a run leaves, and the rules that turn its samples into
// findings against the fixed budgets. No file ever marks a run as passed.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "measure/resource/resource_baseline_state.h"
#include "measure/resource/resource_shell.h"

namespace kova::platform {
class FileSystem;
}
namespace kova::games::resident {
class ResidentState;
}

namespace kova::measure {

inline constexpr const char* kResourceCheckGameArg = "--resource-check-game";
inline constexpr const char* kResourceCheckDesktopArg = "--resource-check-desktop";
inline constexpr const char* kBothResourceCheckModes = "Choose only one resource check mode";

// The fixed budgets; "protocol.json" declares them and is never read back.
inline constexpr std::uint64_t kEachReturnMsMax = 500;
inline constexpr double kTrayCpuPercentMax = 0.5;
inline constexpr double kCommitGrowthMbMax = 32.0;
inline constexpr double kPrivateWorkingSetMbMax = 250.0;

inline constexpr int kGameTrayWindows = 30;
inline constexpr int kDesktopTrayWindows = 3;
inline constexpr int kReturnChecks = 3;

struct AcceptanceFindings {
  std::vector<std::string> failures;
  std::vector<double> tray_private_mb;
  std::vector<double> tray_commit_mb;
  std::vector<double> tray_cpu_percent;
  std::vector<std::uint64_t> tray_handles;
  std::vector<std::uint64_t> return_ms;
};

void add_window_sample(AcceptanceFindings& findings, const ResourceSnapshot& sample, bool game);
void add_return_result(AcceptanceFindings& findings, const ReturnOutcome& result);
void close_findings(AcceptanceFindings& findings, bool game);

// What the acceptance files hold: a generic object (keys sorted at every level), a
// window sample result, or a return record.
using AcceptanceRecord =
    std::variant<json::Value, Result<ResourceSnapshot>, std::optional<WindowReturnStatus>>;
// Pretty JSON into a file that must not exist yet; no temporary file, no rename.
Result<void> write_acceptance_json(platform::FileSystem& files, const std::string& path, const AcceptanceRecord& record);

json::Value findings_json(const AcceptanceFindings& findings);
json::Value acceptance_protocol(bool game, std::uint32_t pid, std::uint64_t started_unix_ms,
                                const std::string& executable_sha256);
json::Value acceptance_summary(const AcceptanceFindings& findings, bool game, std::uint64_t finished_unix_ms);

struct ResourceCheckServices {
  platform::Platform& platform;
  std::shared_ptr<ResourceShell> shell;
  std::shared_ptr<games::resident::ResidentState> resident;
  std::shared_ptr<ResourceBaselineState> baseline;
  std::shared_ptr<WindowReturnState> returns;
};

Result<std::string> hash_current_executable(platform::Platform& platform);

// Without either option: nothing at all. Otherwise the run folder, "protocol.json",
// and the run started in the background.
Result<void> start_resource_check_mode(const std::vector<std::string>& args, const ResourceCheckServices& services);

}  // namespace kova::measure
