#pragma once
// Comparing component folder paths as they were passed: component by component, case
// kept, nothing resolved on disk.
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace kova::update {

bool same_path(std::string_view a, std::string_view b);

// The folder a path lies in; nullopt for a root or a bare name.
std::optional<std::string> folder_parent(std::string_view path);

enum class EntryLook { missing, plain_directory, other };

// The entry itself, links not followed: a plain directory has the directory attribute
// and no reparse point; "not found" (2 or 3) is missing.
platform::SysResult<EntryLook> look_at_entry(platform::FileSystem& files, const std::string& path);

}  // namespace kova::update
