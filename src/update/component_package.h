#pragma once
// Whether a component package may be installed, and its files: the bytes' size,
// manifest, digest and signature; the archive's structure, read in memory without
// writing anything; the extraction into a fresh staging folder. Every check refuses,
// none repairs, and nothing outside the staging folder is written.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/files.h"
#include "update/component_manifest.h"

namespace kova::update {

struct ComponentPackageLimits {
  std::uint64_t package_bytes = 268'435'456;
  std::uint64_t entries = 10'000;
  // The declared sizes of all file entries together, and the bytes written.
  std::uint64_t unpacked_bytes = 536'870'912;
  std::uint64_t version_file_bytes = 128;
};

Result<void> verify_component_package(std::string_view bytes, const Manifest& manifest,
                                      const ComponentUpdateConfig& config, const ComponentPackageLimits& limits = {});

Result<void> inspect_component_archive(std::string_view bytes, std::string_view expected_version,
                                       const ComponentPackageLimits& limits = {});

// The caller removes the staging folder after a failure.
Result<void> extract_component_package(platform::FileSystem& files, std::string_view bytes,
                                       const std::string& staging_folder, const ComponentPackageLimits& limits = {});

// Creates `folder` and the folders above it that are missing; the failure is the
// system's error text.
Result<void> create_folders(platform::FileSystem& files, const std::string& folder);

// The path rules every entry name must pass; `unix_symlink` is an entry made on a
// Unix system whose mode marks a symbolic link.
bool is_safe_component_entry_name(std::string_view name, bool unix_symlink);

}  // namespace kova::update
