#pragma once
// The download of the PresentMon package: a verified package already in the
// downloads folder is kept without any network traffic; otherwise the package is
// fetched into a ".part" file with progress after every read, the user's cancel
// and the process's ending honoured between reads and within one, refused when its length or its body passes the pinned
// ceiling, then renamed into place and checked. Every look, write, rename and delete
// is made by name in the downloads folder held as itself, never through a link.
#include <stop_token>
#include <string>

#include "core/result.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

class PresentMonInstallerState;

inline constexpr const char* kDownloadUserAgent = "Brumel/0.1 PresentMon installer";
// The body is read and written through one buffer of this size.
inline constexpr std::size_t kDownloadBufferBytes = 128 * 1024;

// %LOCALAPPDATA%\Brumel\downloads, not created here.
Result<std::string> presentmon_downloads_dir(platform::Platform& platform);

// Deletes the downloaded package by its name in the held downloads folder (once it is
// installed); nothing there is success.
Result<void> remove_downloaded_presentmon_package(platform::Platform& platform);

// The worker's body: nothing, or the message it ended with.
Result<void> download_presentmon_package(platform::Platform& platform, PresentMonInstallerState& state,
                                         std::stop_token ending = {});

// The thread "presentmon-download": the worker, then its outcome into the status
// ("cancelled" when the user asked or the process ends, else "error" with the
// message), then the task is over.
void run_presentmon_download(platform::Platform& platform, PresentMonInstallerState& state,
                             std::stop_token ending = {});

}  // namespace kova::measure
