#pragma once
// The read-only inventory of the component folders: the backup folders that installs
// leave beside the install folder (and in "ComponentBackups"), the rule that blocks
// installs while backups sit beside an incomplete component. Deletes nothing.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace kova::update {

inline constexpr std::string_view kComponentArchiveFolder = "ComponentBackups";

// "ZoroRarudiVare.previous-": a backup folder is known by this name prefix alone.
std::string component_backup_prefix();

// The backup folders' full paths, the parent's first, then the archive folder's; a
// folder on the way that is not a plain directory stops the scan.
Result<std::vector<std::string>> scan_component_backups(platform::FileSystem& files, platform::Directories& directories,
                                                        const std::string& install_folder);

// nullopt when nothing objects; the blocking message when backups exist and the
// install folder is not intact.
Result<std::optional<std::string>> check_pending_component_backup(platform::FileSystem& files,
                                                                  platform::Directories& directories,
                                                                  const std::string& install_folder);

}  // namespace kova::update
