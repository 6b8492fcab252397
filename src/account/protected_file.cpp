#include "account/protected_file.h"

#include "account/fixed_message.h"
#include "config/app_context.h"
#include "platform/paths.h"
#include "platform/held_folders.h"
#include "storage/file_removal.h"
#include "storage/own_folders.h"
#include "storage/temporary_sweep.h"
#include "storage/uuid.h"

namespace kova::account {
namespace {

constexpr std::string_view kSaveFolderFailed = "账号设置目录创建失败。";
constexpr std::string_view kSaveWriteFailed = "账号设置保存失败。";
constexpr std::string_view kSaveProtectFailed = "账号设置加密失败。";
constexpr std::string_view kSavePathInvalid = "账号设置路径无效。";
constexpr std::string_view kSaveStagingFailed = "账号设置暂存失败。";
constexpr std::string_view kSaveFlushFailed = "账号设置同步失败。";
constexpr std::string_view kSaveCommitFailed = "账号设置提交失败。";

// Draws staging names until one is free.
constexpr int kStagingNameTries = 16;

bool not_found(const platform::SysError& error) {
  return error.code == platform::win32::kFileNotFound || error.code == platform::win32::kPathNotFound;
}

// The staging file of `path`, named after it and this process as every writer names
// its temporaries, so the start-up sweep removes what a crash left once this process
// has ended.
std::string staging_name(platform::Platform& platform, const std::string& path) {
  return storage::temporary_file_name(platform::paths::file_name(path).value_or(""),
                                      storage::current_writer_identity(platform.processes),
                                      storage::new_uuid_v4(platform.random));
}

// Writes the blob into a new staging file in `folder` and moves it over `path`, every
// step relative to the folder held from its own root (storage/own_folders.h): a folder
// swapped for a link meanwhile leads nowhere. The staging file is gone again after any
// failure.
Result<void> stage_and_replace(platform::Platform& platform, const std::string& folder, const std::string& path,
                               const std::string& blob) {
  platform::FileSystem& files = platform.files;
  auto own = storage::hold_if_own(files, platform.environment, folder, true);
  if (!own) return fail_with(kSaveFolderFailed);
  std::optional<platform::HeldFolders> held = std::move(*own);
  if (!held) {
    auto root = platform::HeldFolders::hold_root(files, folder, true, storage::kOwnFolderLinked);
    if (!root) return fail_with(kSaveFolderFailed);
    held.emplace(std::move(*root));
  }
  const platform::FileHandle at = held->folder();
  const std::string name = platform::paths::file_name(path).value_or("");
  std::string staging;
  platform::SysResult<platform::FileHandle> file = platform::sys_fail(platform::win32::kFileExists);
  for (int i = 0; i < kStagingNameTries && !file && file.error().code == platform::win32::kFileExists; ++i) {
    staging = staging_name(platform, path);
    file = files.open_file_at(at, staging, {.read = true, .write = true}, {}, platform::Disposition::create_new);
  }
  if (!file) return fail_with(kSaveStagingFailed);
  const auto discard = [&](std::string_view message) {
    static_cast<void>(files.close(*file));
    static_cast<void>(files.delete_at(at, staging));
    return fail_with(message);
  };
  for (std::size_t at_byte = 0; at_byte < blob.size();) {
    auto written = files.write(*file, std::span<const char>(blob).subspan(at_byte));
    if (!written || *written == 0) return discard(kSaveWriteFailed);
    at_byte += *written;
  }
  if (!files.flush(*file)) return discard(kSaveFlushFailed);
  if (!files.close(*file)) {
    static_cast<void>(files.delete_at(at, staging));
    return fail_with(kSaveWriteFailed);
  }
  if (!files.rename_at(at, staging, name, true)) {
    static_cast<void>(files.delete_at(at, staging));
    return fail_with(kSaveCommitFailed);
  }
  return {};
}

}  // namespace

Result<std::string> account_file(platform::Environment& environment, std::string_view name) {
  auto roaming = environment.known_folder(platform::KnownFolder::RoamingAppData);
  if (!roaming || roaming->empty()) return fail_with(kDataFolderUnknown);
  return platform::paths::join(platform::paths::join(*roaming, config::kAppIdentifier), name);
}

Result<std::string> account_data_file(platform::Environment& environment) {
  return account_file(environment, kCredentialsFileName);
}

Result<std::optional<SecretText>> load_protected_file(platform::Platform& platform, std::string_view name) {
  auto located = account_file(platform.environment, name);
  if (!located) return std::unexpected(located.error());
  const std::string& path = *located;
  // Too large a file is refused before a byte of it is read.
  if (auto meta = platform.files.metadata(path); meta && meta->size > kProtectedFileLimit)
    return fail_with(kSavedTooLarge);
  auto blob = platform.files.read_file(path);
  if (!blob && not_found(blob.error())) return std::optional<SecretText>();
  if (!blob) return fail_with(kSavedReadFailed);
  // A file that grew after its size was read.
  if (blob->size() >= (std::uint64_t{1} << 32)) return fail_with(kBlobTooLarge);
  if (blob->size() > kProtectedFileLimit) return fail_with(kSavedTooLarge);
  auto plain = platform.data_protection.unprotect(*blob);
  if (!plain) return fail_with(kSavedUndecryptable);
  return std::optional<SecretText>(SecretText(std::move(*plain)));
}

Result<void> save_protected_file(platform::Platform& platform, std::string_view name, const SecretText& plain) {
  auto located = account_file(platform.environment, name);
  if (!located) return std::unexpected(located.error());
  const std::string& path = *located;
  const auto folder = platform::paths::parent(path);
  auto blob = platform.data_protection.protect(std::span<const char>(plain.reveal().data(), plain.reveal().size()));
  if (!blob) return fail_with(kSaveProtectFailed);
  if (!folder || folder->empty()) return fail_with(kSavePathInvalid);
  return stage_and_replace(platform, *folder, path, *blob);
}

Result<void> remove_protected_file(platform::Platform& platform, std::string_view name, std::string_view failure) {
  auto path = account_file(platform.environment, name);
  if (!path) return std::unexpected(path.error());
  if (storage::remove_file_if_present(platform, *path)) return {};
  return fail_with(failure);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += digits[u >> 4];
      out += digits[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace kova::account
