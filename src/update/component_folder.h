#pragma once
// The component's install folder, its version file, the files that make it intact,
// and how the manifest's version compares with the installed one.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "update/semver.h"

namespace kova::update {

inline constexpr std::string_view kComponentFolderName = "ZoroRarudiVare";
// The install's siblings: the package extracted beside the install folder, and the
// old install moved aside by a switch.
inline constexpr std::string_view kComponentStagingPrefix = "ZoroRarudiVare.staging-";
inline constexpr std::string_view kComponentBackupPrefix = "ZoroRarudiVare.previous-";
// The install folder renamed aside by an uninstall before its files go, so that a crash
// leaves either the whole component or this folder, which a later start removes.
inline constexpr std::string_view kComponentRemovalPrefix = "ZoroRarudiVare.removing-";

// Relative to a component folder, with forward slashes, joined as they stand.
inline constexpr std::array<std::string_view, 25> REQUIRED_COMPONENT_FILES{
    "ZoroRarudiVare.exe",
    "ZoroRarudiVare.dll",
    "ZoroRarudiVare.deps.json",
    "ZoroRarudiVare.runtimeconfig.json",
    "hostfxr.dll",
    "hostpolicy.dll",
    "coreclr.dll",
    "Web/index.html",
    "Web/workspace.js",
    "Web/workspace.css",
    "Web/shell.css",
    "Web/player.css",
    "Web/icons.js",
    "Web/media-icons.js",
    "Web/playback.js",
    "Web/vendor/mpegts.js",
    "runtime/ocr/room-code-assistant-worker.exe",
    "runtime/ocr/libtesseract-5.dll",
    "runtime/ocr/libleptonica-6.dll",
    "runtime/ocr/tessdata/eng.traineddata",
    "runtime/ocr/tessdata/chi_sim.traineddata",
    "runtime/streamlink/bin/streamlink.exe",
    "runtime/streamlink/Python/python.exe",
    "runtime/streamlink/Python/python314.dll",
    "version.txt",
};

// LocalAppData joined with the application's identifier: the application's local
// data folder.
Result<std::string> app_local_data_dir(platform::Environment& environment);
// The local data folder joined with "ZoroRarudiVare".
Result<std::string> component_install_dir(platform::Environment& environment);

inline constexpr const char* kComponentFileLookFailed = "无法查看组件文件 ";

// The trimmed "version.txt" of `folder`; nullopt when missing, not UTF-8 or blank. A
// read that fails is its error: an installed component is not taken for none.
Result<std::optional<std::string>> read_component_version(platform::FileSystem& files, const std::string& folder);

// Every required file is a regular file under `folder` (links followed); stops at
// the first one missing. A look that fails is its error, never "not intact": a whole
// component is not reinstalled, nor its backups cleaned, on a guess.
Result<bool> component_files_intact(platform::FileSystem& files, const std::string& folder);

struct VersionVerdict {
  std::string phase;
  std::string message;
};

Result<VersionVerdict> compare_component_versions(const SemVer& manifest_version,
                                                  const std::optional<std::string>& installed, bool intact);

}  // namespace kova::update
