/*
 * Walks a component folder depth first and hashes each file whose name Python could import or run
 * at start. Such a file must have a pin with both its relative path and its digest, and the first
 * mismatch ends the whole walk. The two name filters decide what is looked at; whatever they
 * reject is passed over without being read.
 */
#include "offline/semantic_modules.h"

#include <algorithm>
#include <array>

#include "platform/win_path.h"
#include "storage/sha256.h"

namespace kova::audio {
namespace {

// The checked folder itself is depth 0, so folders down to depth 31 are walked and one at depth 32
// is refused. This also bounds the recursion.
constexpr std::size_t kFolderDepth = 32;
constexpr std::array<std::string_view, 7> kModuleSuffixes = {".py", ".pyw", ".pyc", ".pyo", ".pyd", ".so", ".pth"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Path and digest must match in the same pin. The path compares byte for byte with "/" between
// folders, so "Models/a.py" does not match a pin for "models/a.py".
bool pinned_as(std::span<const SemanticModulePin> pins, std::string_view relative, std::string_view sha256) {
  return std::ranges::any_of(pins, [&](const SemanticModulePin& pin) {
    return pin.path == relative && pin.sha256 == sha256;
  });
}

// Walks `folder` (at `relative` from the checked folder); false at the first file or
// folder that is not as pinned.
bool walk(platform::FileSystem& files, platform::Directories& directories, const std::string& folder,
          const std::string& relative, std::size_t depth, std::span<const SemanticModulePin> pins) {
  auto entries = directories.list(folder);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const std::string path = platform::win_path::join(folder, entry.name);
    const std::string inside = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.is_directory) {
      if (!importable_folder_name(entry.name)) continue;
      // The attributes are those of the entry itself, so a link shows as a link and is refused
      // before the walk lists what it leads to.
      auto attributes = files.attributes_no_follow(path);
      if (!attributes || attributes->is_reparse_point() || depth + 1 >= kFolderDepth) return false;
      if (!walk(files, directories, path, inside, depth + 1, pins)) return false;
      continue;
    }
    if (!importable_file_name(entry.name)) continue;
    // The digest comes back in upper case hex, hence the lowering before it is compared with the
    // pins.
    auto digest = storage::sha256_file_upper_hex(files, path);
    if (!digest || !pinned_as(pins, inside, ascii_lower(*digest))) return false;
  }
  return true;
}

}  // namespace

bool importable_folder_name(std::string_view name) {
  // "1data" fails here, and "torch-2.dist-info" fails below on "-" and "."; "__pycache__" passes,
  // so compiled files in it are checked too.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::ranges::all_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

bool importable_file_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return std::ranges::any_of(kModuleSuffixes, [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

EngineResult<void> check_module_pins(platform::FileSystem& files, platform::Directories& directories,
                                     const std::string& folder, std::span<const SemanticModulePin> pins,
                                     const EngineError& refusal) {
  if (!walk(files, directories, folder, "", 0, pins)) return std::unexpected(refusal);
  return {};
}

}  // namespace kova::audio
