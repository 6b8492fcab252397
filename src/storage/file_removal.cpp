#include "storage/file_removal.h"

#include <optional>
#include <vector>

#include "platform/closing_file.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/win_path.h"
#include "storage/own_folders.h"

namespace kova::storage {
namespace {

Result<void> remove_in(platform::FileSystem& files, platform::FileHandle folder, const std::string& name) {
  if (auto examined = files.attributes_at(folder, name); !examined) {
    if (platform::is_not_found(examined.error())) return {};
    return fail(platform::os_error_text(examined.error()));
  }
  auto deleted = files.delete_at(folder, name);
  if (!deleted && !platform::is_not_found(deleted.error())) return fail(platform::os_error_text(deleted.error()));
  return {};
}

// A path the machine's own syntax does not make absolute (a host path of a test's
// machine) names no held folder.
Result<void> remove_by_path(platform::FileSystem& files, const std::string& path) {
  if (auto examined = files.metadata(path); !examined) {
    if (platform::is_not_found(examined.error())) return {};
    return fail(platform::os_error_text(examined.error()));
  }
  auto deleted = files.delete_file(path);
  if (!deleted && !platform::is_not_found(deleted.error())) return fail(platform::os_error_text(deleted.error()));
  return {};
}

bool names_a_held_folder(const std::string& path) {
  const auto parsed = platform::win_path::parse(path);
  return platform::win_path::is_absolute(parsed) && parsed.has_root && parsed.components.size() >= 2;
}

// The folder of `path` held (from its own root when it lies in one of `environment`'s,
// else as a root of its own) and `step` run on it with the entry's name; nullopt when
// the folder is not there.
template <class Step>
Result<std::optional<Result<void>>> in_held_folder(platform::FileSystem& files, platform::Environment* environment,
                                                   const std::string& path, Step&& step) {
  const auto folder = platform::paths::parent(path);
  const auto name = platform::paths::file_name(path);
  if (!folder || !name || !platform::is_single_name(*name))
    return fail(platform::os_error_text(platform::sys_error(platform::win32::kInvalidName)));
  std::optional<platform::HeldFolders> held;
  if (environment) {
    auto own = hold_if_own(files, *environment, *folder, false);
    if (!own) {
      if (platform::is_missing_level(own.error())) return std::optional<Result<void>>();
      return std::unexpected(own.error());
    }
    if (*own) held.emplace(std::move(**own));
  }
  if (!held) {
    auto root = platform::HeldFolders::hold_root(files, *folder, false, kOwnFolderLinked);
    if (!root) {
      if (platform::is_missing_level(root.error())) return std::optional<Result<void>>();
      return std::unexpected(root.error());
    }
    held.emplace(std::move(*root));
  }
  return std::optional<Result<void>>(step(held->folder(), *name));
}

Result<void> remove_held(platform::FileSystem& files, platform::Environment* environment, const std::string& path) {
  if (!names_a_held_folder(path)) return remove_by_path(files, path);
  // A look first, as any reader looks: a file that is there but cannot be examined is
  // never taken for removed. The removal itself names the entry in its held folder.
  if (auto examined = files.metadata(path); !examined) {
    if (platform::is_not_found(examined.error())) return {};
    return fail(platform::os_error_text(examined.error()));
  }
  auto done = in_held_folder(files, environment, path, [&](platform::FileHandle folder, const std::string& name) {
    return remove_in(files, folder, name);
  });
  if (!done) return std::unexpected(done.error());
  if (!*done) return {};  // a folder that was never made holds no file
  return **done;
}

Result<void> delete_held(platform::FileSystem& files, platform::Environment* environment, const std::string& path);

Result<void> system_failure(const platform::SysError& error) {
  return fail(platform::os_error_text(error), platform::is_not_found(error) ? kEntryNotFound : "");
}

Result<void> answered(Result<std::optional<Result<void>>> done) {
  if (!done) return std::unexpected(done.error());
  // No folder: the file is not there either, as a delete by path answers.
  if (!*done) return system_failure(platform::sys_error(platform::win32::kFileNotFound));
  return **done;
}

}  // namespace

Result<void> remove_file_if_present(platform::FileSystem& files, const std::string& path) {
  return remove_held(files, nullptr, path);
}

Result<void> remove_file_if_present(platform::Platform& platform, const std::string& path) {
  return remove_held(platform.files, &platform.environment, path);
}

Result<std::optional<std::string>> read_own_file(platform::Platform& platform, const std::string& path) {
  auto& files = platform.files;
  if (auto examined = files.metadata(path); !examined) {
    if (platform::is_not_found(examined.error())) return std::optional<std::string>();
    return fail(platform::os_error_text(examined.error()));
  }
  if (!names_a_held_folder(path)) {
    auto text = files.read_file(path);
    if (!text) {
      if (platform::is_not_found(text.error())) return std::optional<std::string>();
      return fail(platform::os_error_text(text.error()));
    }
    return std::optional<std::string>(std::move(*text));
  }
  std::optional<std::string> out;
  auto done = in_held_folder(files, &platform.environment, path,
                             [&](platform::FileHandle folder, const std::string& name) -> Result<void> {
                               auto entry = files.attributes_at(folder, name);
                               if (!entry) return system_failure(entry.error());
                               if (entry->names_another_entry()) return fail(kOwnFolderLinked);
                               auto file = files.open_file_at(folder, name, {.read = true},
                                                              {.read = true, .write = true, .remove = true},
                                                              platform::Disposition::open_existing);
                               if (!file) return system_failure(file.error());
                               const platform::ClosingFile closing{files, *file};
                               std::string text;
                               std::vector<char> piece(64 * 1024);
                               for (;;) {
                                 auto got = files.read(*file, piece);
                                 if (!got) return system_failure(got.error());
                                 if (*got == 0) break;
                                 text.append(piece.data(), *got);
                               }
                               out = std::move(text);
                               return {};
                             });
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::optional<std::string>();
  if (!**done) {
    // Gone between the look and the read: not there.
    if ((*done)->error().code == kEntryNotFound) return std::optional<std::string>();
    return std::unexpected((*done)->error());
  }
  return out;
}

Result<void> delete_own_file(platform::Platform& platform, const std::string& path) {
  return delete_held(platform.files, &platform.environment, path);
}

Result<void> delete_own_file(platform::FileSystem& files, const std::string& path) {
  return delete_held(files, nullptr, path);
}

namespace {

Result<void> delete_held(platform::FileSystem& files, platform::Environment* environment, const std::string& path) {
  if (!names_a_held_folder(path)) {
    if (auto deleted = files.delete_file(path); !deleted) return system_failure(deleted.error());
    return {};
  }
  return answered(in_held_folder(files, environment, path,
                                 [&](platform::FileHandle folder, const std::string& name) -> Result<void> {
                                   if (auto deleted = files.delete_at(folder, name); !deleted)
                                     return system_failure(deleted.error());
                                   return {};
                                 }));
}

}  // namespace

Result<void> rename_own_file(platform::Platform& platform, const std::string& from, const std::string& to,
                             bool replace) {
  auto& files = platform.files;
  const auto from_folder = platform::paths::parent(from);
  const auto to_folder = platform::paths::parent(to);
  const auto to_name = platform::paths::file_name(to);
  if (!from_folder || !to_folder || !to_name || *from_folder != *to_folder || !platform::is_single_name(*to_name))
    return fail(platform::os_error_text(platform::sys_error(platform::win32::kInvalidName)));
  if (!names_a_held_folder(from)) {
    if (auto moved = files.rename(from, to, replace); !moved) return system_failure(moved.error());
    return {};
  }
  return answered(in_held_folder(files, &platform.environment, from,
                                 [&](platform::FileHandle folder, const std::string& name) -> Result<void> {
                                   if (auto moved = files.rename_at(folder, name, *to_name, replace); !moved)
                                     return system_failure(moved.error());
                                   return {};
                                 }));
}

}  // namespace kova::storage
