#pragma once
// The file rules every runtime journal shares: when two image paths name the same
// program, and removing a journal that may already be gone.
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace kova::games::runtime {

// The comparison key of an image path: the final path when the file system can
// resolve it (else the path as given), the verbatim prefix "\\?\" removed (repeatedly),
// "/" turned into "\" and only A-Z lowered. Two paths name one program when their keys
// are equal byte for byte. The key is never shown or stored.
std::string normalize_path_for_compare(platform::FileSystem& files, std::string_view path);

// Deletes the file when it is there. Nothing when it was deleted or is missing (a file
// whose attributes cannot be read counts as missing); the file system's error text
// when the deletion failed.
std::optional<std::string> remove_file_if_present(platform::FileSystem& files, const std::string& path);

}  // namespace kova::games::runtime
