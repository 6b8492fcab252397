#include "platform/held_root.h"

#include "core/text.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

namespace kova::platform {

Result<void> HeldRoot::take(SysResult<FileHandle> level) {
  if (!level) return fail(os_error_text(level.error()));
  levels_.push_back(*level);
  auto attributes = files_->handle_attributes(*level);
  if (!attributes) return fail(os_error_text(attributes.error()));
  if (attributes->names_another_entry() || !attributes->is_directory()) return fail(kOwnFolderLinked);
  return {};
}

Result<HeldRoot> HeldRoot::open(FileSystem& files, const std::string& root, const std::string& folder) {
  std::string_view rest = folder;
  const std::string_view base = root.ends_with('\\') ? std::string_view(root).substr(0, root.size() - 1) : root;
  if (rest.size() < base.size() || !text::equal_ignoring_ascii_case(rest.substr(0, base.size()), base) ||
      (rest.size() > base.size() && rest[base.size()] != '\\'))
    return fail(os_error_text(sys_error(win32::kInvalidName)));
  rest.remove_prefix(base.size());
  HeldRoot held(files);
  if (auto opened = held.take(files.hold_folder(root)); !opened) return std::unexpected(opened.error());
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::string name(rest.substr(0, rest.find('\\')));
    rest.remove_prefix(name.size());
    if (name.empty()) continue;
    if (auto made = files.create_directory_at(held.folder(), name);
        !made && made.error().code != win32::kAlreadyExists)
      return fail(os_error_text(made.error()));
    if (auto level = held.take(files.hold_folder_at(held.folder(), name)); !level)
      return std::unexpected(level.error());
  }
  return held;
}

HeldRoot::~HeldRoot() {
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) (void)files_->close(*it);
}

}  // namespace kova::platform
