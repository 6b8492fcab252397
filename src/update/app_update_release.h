#pragma once
// The network side of the application updater: the check asks the pinned release
// endpoint for a newer release, the download streams its package into memory and
// verifies its signature. Both end at their next wait once the task's cancel token is
// raised; neither touches a file or the installed application.
#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "platform/http.h"
#include "update/app_update_checks.h"
#include "update/app_update_state.h"

namespace kova::update {

inline constexpr std::string_view kAppPlatform = "windows-x86_64";
inline constexpr std::chrono::seconds kReleaseCheckLimit{20};
inline constexpr std::chrono::seconds kPackageDownloadLimit{600};

struct NoNewerRelease {};
struct TaskCancelled {};
struct PackageOversize {};
struct TaskFailure {
  std::string message;
};

using ReleaseCheckOutcome = std::variant<AppRelease, NoNewerRelease, TaskFailure, TaskCancelled>;
// The package bytes, or why there are none; a failure's text is the updater's own and
// is not shown to the user.
using PackageDownloadOutcome = std::variant<std::string, TaskFailure, TaskCancelled, PackageOversize>;

// The release record the endpoint serves: "version", optional "notes" and "pub_date",
// "url" and "signature" at top level or under "platforms"/"windows-x86_64".
Result<AppRelease> parse_release_record(std::string_view text);

ReleaseCheckOutcome check_app_update(platform::HttpClient& http, const UpdateSourceConfig& source,
                                     const std::shared_ptr<platform::HttpCancel>& cancel,
                                     std::string_view current_version);

// Progress goes into `state` under its mutex for every chunk; an announced or received
// size over the limit raises `oversize` and ends the transfer at that chunk. The phase
// turns "verifying" once the body has ended.
PackageDownloadOutcome download_app_update(platform::HttpClient& http, const AppRelease& release,
                                           const UpdateSourceConfig& source, UpdateState& state,
                                           const std::shared_ptr<platform::HttpCancel>& cancel, bool& oversize);

}  // namespace kova::update
