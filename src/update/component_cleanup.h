#pragma once
// Old component backups removed only after a walk through each found nothing that must
// stay (links, too deep a tree, too many entries, a parse report the user keeps), and
// the removal of the install folder on the user's request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/random.h"
#include "storage/temporary_sweep.h"

namespace kova::update {

// The component's product name, which begins the names of the parse reports it writes.
inline constexpr std::string_view kComponentProductName = "佐罗瓦";

struct BackupWalkLimits {
  // Folders down to this many levels below the backup are read.
  std::uint32_t depth = 64;
  // Files and folders together over the whole walk.
  std::uint64_t entries = 100'000;
};

// "<product name>-解析报告-….txt", compared lower-cased.
bool is_parse_report_name(std::string_view name);

// nullopt when the backup may be deleted, otherwise why it stays.
std::optional<std::string> verify_old_component_folder(platform::FileSystem& files, platform::Directories& directories,
                                                       const std::string& backup, const BackupWalkLimits& limits = {});

// After a good install: removes each backup beside the install folder (or in the
// archive folder) that passes the walk; the number removed, or the message naming
// every backup that stayed.
Result<std::uint64_t> cleanup_old_components(platform::FileSystem& files, platform::Directories& directories,
                                             const std::string& install_folder, const BackupWalkLimits& limits = {});

// The folder's parent is the local data folder (component by component) and its name
// is exactly "ZoroRarudiVare".
bool is_expected_install_folder(std::string_view local_data_dir, std::string_view folder);

struct ComponentRemoval {
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::Random& random;
  // Tags the folder set aside, so that a start after this process ended removes what a
  // crash or a failed removal left of it.
  std::optional<storage::WriterIdentity> writer;
};

// The uninstall's work once no host runs: the folder checked to be the install folder,
// the pending-backup rule, then whatever is at the path renamed aside in one step and
// removed there (a link or junction itself, its target never touched). The install
// path holds the whole component or nothing at every moment.
Result<void> remove_component_install(const ComponentRemoval& removal, const std::string& local_data_dir,
                                      const std::string& install_folder);

}  // namespace kova::update
