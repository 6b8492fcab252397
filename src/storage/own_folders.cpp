#include "storage/own_folders.h"

#include "core/text.h"
#include "platform/paths.h"
#include "platform/win_path.h"
#include "storage/atomic_writer.h"
#include "storage/data_folder.h"

namespace kova::storage {
namespace win_path = platform::win_path;
using platform::os_error_text;

std::vector<std::string> own_roots(platform::Environment& environment) {
  std::vector<std::string> roots;
  if (auto data = app_data_dir(environment)) roots.push_back(std::move(*data));
  if (auto local = local_data_dir(environment)) roots.push_back(std::move(*local));
  if (auto account = roaming_account_dir(environment)) roots.push_back(std::move(*account));
  if (auto temp = environment.temp_folder(); temp && !temp->empty()) roots.push_back(std::move(*temp));
  return roots;
}

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::equal_ignoring_ascii_case(a, b);
}

}  // namespace

std::optional<OwnPlace> own_place(const std::vector<std::string>& roots, const std::string& folder) {
  const win_path::ParsedPath path = win_path::parse(folder);
  if (!win_path::is_absolute(path) || !path.has_root || win_path::has_parent_step(path)) return std::nullopt;
  std::optional<OwnPlace> found;
  std::size_t deepest = 0;
  for (const auto& root : roots) {
    const win_path::ParsedPath r = win_path::parse(root);
    if (!win_path::is_absolute(r) || !r.has_root || win_path::has_parent_step(r) || r.components.empty()) continue;
    if (!same_name(r.prefix_text, path.prefix_text) || r.components.size() > path.components.size()) continue;
    bool inside = true;
    for (std::size_t i = 0; inside && i < r.components.size(); ++i)
      inside = same_name(r.components[i], path.components[i]);
    if (!inside || (found && r.components.size() <= deepest)) continue;
    deepest = r.components.size();
    OwnPlace place{root, {}};
    for (std::size_t i = r.components.size(); i < path.components.size(); ++i)
      place.below.emplace_back(path.components[i]);
    found = std::move(place);
  }
  return found;
}

Result<void> create_folder_tree(platform::FileSystem& files, const std::string& folder) {
  if (folder.empty()) return {};
  auto created = files.create_directory(folder);
  if (created) return {};
  const auto code = created.error().code;
  if (code == platform::win32::kAlreadyExists || code == platform::win32::kFileExists) {
    // The query's own failure is what stops the write: "it exists" would hide it.
    auto meta = files.metadata(folder);
    if (!meta) return fail(os_error_text(meta.error()));
    if (meta->is_directory) return {};
    return fail(os_error_text(created.error()));
  }
  if (code != platform::win32::kPathNotFound && code != platform::win32::kFileNotFound)
    return fail(os_error_text(created.error()));
  const auto parent = platform::paths::parent(folder);
  if (!parent || *parent == folder) return fail(kFolderTreeFailed);
  if (auto up = create_folder_tree(files, *parent); !up) return up;
  created = files.create_directory(folder);
  if (!created && created.error().code != platform::win32::kAlreadyExists)
    return fail(os_error_text(created.error()));
  return {};
}

Result<platform::HeldFolders> hold_own_folder(platform::FileSystem& files, const OwnPlace& place, bool create) {
  if (create) {
    // The levels above the root are the user's own: a missing one is made as any
    // folder of the user's would be.
    if (const auto parent = win_path::parent(place.root)) {
      auto there = files.metadata(*parent);
      if (!there && platform::is_not_found(there.error()))
        if (auto made = create_folder_tree(files, *parent); !made) return std::unexpected(made.error());
    }
  }
  auto held = platform::HeldFolders::hold_root(files, place.root, create, kOwnFolderLinked);
  if (!held) return held;
  for (const auto& name : place.below)
    if (auto level = held->enter(name, create); !level) return std::unexpected(level.error());
  return held;
}

Result<std::optional<platform::HeldFolders>> hold_if_own(platform::FileSystem& files,
                                                         platform::Environment& environment,
                                                         const std::string& folder, bool create) {
  const auto place = own_place(own_roots(environment), folder);
  if (!place) return std::optional<platform::HeldFolders>();
  auto held = hold_own_folder(files, *place, create);
  if (!held) return std::unexpected(held.error());
  return std::optional<platform::HeldFolders>(std::move(*held));
}

}  // namespace kova::storage
