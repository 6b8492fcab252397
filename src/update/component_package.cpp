#include "update/component_package.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/own_folders.h"
#include "storage/sha256.h"
#include "update/component_folder.h"
#include "update/staged_file.h"
#include "update/text_rules.h"
#include "update/zip_archive.h"

namespace kova::update {
namespace {

constexpr std::string_view kUnpackedTooLarge = "组件解包内容超过 512 MiB，已拒绝。";
constexpr std::string_view kWriteFailed = "写入组件文件失败：";

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

bool is_unix_symlink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

// Up to `limit` bytes of the entry; nullopt when reading fails.
std::optional<std::string> read_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::nullopt;
  std::string out(static_cast<std::size_t>(limit), '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    const zip_int64_t read = zip_fread(entry.get(), out.data() + have, out.size() - have);
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    have += static_cast<std::size_t>(read);
  }
  out.resize(have);
  return out;
}

// The package is unpacked into the staging folder held from the local data folder
// down: every folder of an entry is made and entered relative to the one above it, each
// held as it is made, and every file created in its held folder. A folder of the
// staging tree swapped for a link meanwhile (any program of the user can write there)
// refuses the entry; nothing reaches the link's target.
class Extraction {
 public:
  Extraction(platform::FileSystem& files, platform::FileHandle staging, const ComponentPackageLimits& limits)
      : files_(files), staging_(staging), limits_(limits) {}

  Result<void> entry(zip_t* archive, zip_uint64_t index, const std::string& name) {
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return fail("组件 ZIP 条目读取失败。");
    if (!is_safe_component_entry_name(name, is_unix_symlink(archive, index))) return fail("组件 ZIP 包含不安全路径。");
    std::vector<std::string> levels;
    for (std::size_t at = 0; at <= name.size();) {
      const std::size_t slash = std::min(name.find('/', at), name.size());
      if (slash > at) levels.push_back(name.substr(at, slash - at));
      at = slash + 1;
    }
    if (levels.empty()) return {};
    const bool folder_entry = name.ends_with('/');
    const std::string file_name = folder_entry ? std::string() : levels.back();
    if (!folder_entry) levels.pop_back();
    OpenLevels open(files_);
    platform::FileHandle at = staging_;
    for (const auto& level : levels) {
      auto below = platform::hold_plain_folder_at(files_, at, level, true, storage::kOwnFolderLinked);
      if (!below) return fail(std::string(kWriteFailed) + below.error().message);
      open.handles.push_back(*below);
      at = *below;
    }
    if (folder_entry) return {};
    auto file = files_.open_file_at(at, file_name, {.write = true}, {}, platform::Disposition::create_always);
    if (!file) return fail(std::string(kWriteFailed) + platform::os_error_text(file.error()));
    auto copied = copy(entry.get(), *file);
    if (copied) {
      if (auto flushed = files_.flush(*file); !flushed)
        copied = fail(std::string(kWriteFailed) + platform::os_error_text(flushed.error()));
    }
    (void)files_.close(*file);
    return copied;
  }

 private:
  Result<void> copy(zip_file_t* entry, platform::FileHandle file) {
    std::vector<char> buffer(64 * 1024);
    while (true) {
      // At most the remaining allowance plus one byte: one byte past it shows the cap.
      const std::uint64_t allowance = limits_.unpacked_bytes - written_ + 1;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowance));
      const zip_int64_t read = zip_fread(entry, buffer.data(), want);
      if (read < 0) {
        const char* text = zip_error_strerror(zip_file_get_error(entry));
        return fail(std::string("解包组件文件失败：") + (text ? text : "ZIP error"));
      }
      if (read == 0) return {};
      // A write that fails (a full disk) is the staging's fault, not the package's.
      if (auto wrote = write_all(files_, file, std::string_view(buffer.data(), static_cast<std::size_t>(read)));
          !wrote)
        return fail(std::string(kWriteFailed) + wrote.error().message);
      written_ += static_cast<std::uint64_t>(read);
      if (written_ > limits_.unpacked_bytes) return fail(std::string(kUnpackedTooLarge));
    }
  }

  // The folders of one entry, held while its file is made.
  struct OpenLevels {
    explicit OpenLevels(platform::FileSystem& files) : files(files) {}
    ~OpenLevels() {
      for (auto handle : handles) (void)files.close(handle);
    }
    platform::FileSystem& files;
    std::vector<platform::FileHandle> handles;
  };

  platform::FileSystem& files_;
  platform::FileHandle staging_;
  const ComponentPackageLimits& limits_;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<void> create_folders(platform::FileSystem& files, const std::string& folder) {
  std::vector<std::string> missing;
  std::string at = folder;
  while (true) {
    auto metadata = files.metadata(at);
    if (metadata) break;
    missing.push_back(at);
    auto parent = platform::paths::parent(at);
    if (!parent || *parent == at) break;
    at = *parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = files.create_directory(*it);
    if (!made && made.error().code != platform::win32::kAlreadyExists)
      return fail(platform::os_error_text(made.error()));
  }
  return {};
}

Result<void> verify_component_package(std::string_view bytes, const Manifest& manifest,
                                      const ComponentUpdateConfig& config, const ComponentPackageLimits& limits) {
  if (bytes.size() > limits.package_bytes) return fail("组件更新包超过 256 MiB，已拒绝。");
  if (auto accepted = check_component_manifest(manifest, config.endpoint); !accepted) return accepted;
  if (ascii_lower(storage::sha256_upper_hex(bytes)) != ascii_lower(manifest.sha256))
    return fail("组件包 SHA-256 不匹配，旧组件未改变。");
  auto text = decoded_signature_text(manifest.signature);
  if (!text) return fail("组件包签名编码无效。");
  auto signature = parse_minisign_signature(*text);
  if (!signature) return fail("组件包签名无效。");
  if (!minisign_verifies(config.public_key, *signature, bytes)) return fail("组件包签名校验失败，旧组件未改变。");
  return {};
}

Result<void> inspect_component_archive(std::string_view bytes, std::string_view expected_version,
                                       const ComponentPackageLimits& limits) {
  ZipArchive archive = open_zip_archive(bytes);
  if (!archive) return fail("组件更新包不是有效 ZIP。");
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail("组件更新包不是有效 ZIP。");
  if (static_cast<std::uint64_t>(count) > limits.entries) return fail("组件文件数量超限。");
  const auto names = zip_directory_names(bytes, archive.get());
  std::vector<std::string> lower_names;
  std::optional<std::pair<zip_uint64_t, std::uint64_t>> version_file;
  std::uint64_t declared = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    auto info = zip_entry_info(archive.get(), index);
    if (!info || !names) return fail("读取组件包目录失败。");
    info->name = (*names)[index];
    if (!is_safe_component_entry_name(info->name, is_unix_symlink(archive.get(), index)))
      return fail("组件包包含不安全路径。");
    if (info->directory) continue;
    declared += info->size;
    if (info->size > limits.unpacked_bytes || declared > limits.unpacked_bytes)
      return fail(std::string(kUnpackedTooLarge));
    std::string lower = ascii_lower(info->name);
    if (std::find(lower_names.begin(), lower_names.end(), lower) != lower_names.end())
      return fail("组件包包含重复文件路径。");
    lower_names.push_back(std::move(lower));
    if (info->name == "version.txt") version_file = std::pair{index, info->size};
  }
  for (std::string_view required : REQUIRED_COMPONENT_FILES)
    if (std::find(lower_names.begin(), lower_names.end(), ascii_lower(required)) == lower_names.end())
      return fail("组件更新包缺少必需文件：" + std::string(required));
  if (!version_file) return fail("缺少组件版本文件。");
  if (version_file->second > limits.version_file_bytes) return fail("组件版本文件过长。");
  auto content = read_entry(archive.get(), version_file->first, limits.version_file_bytes);
  if (!content || !text::is_valid_utf8(*content)) return fail("组件版本文件无效。");
  if (trim_unicode_space(*content) != expected_version) return fail("组件内版本与签名版本不一致。");
  return {};
}

Result<void> extract_component_package(platform::FileSystem& files, std::string_view bytes,
                                       const std::string& staging_folder, const ComponentPackageLimits& limits) {
  // The staging folder is made in the local data folder held as the program's own root
  // (made first when missing).
  const auto parent = platform::paths::parent(staging_folder);
  const auto staging_name = platform::paths::file_name(staging_folder);
  if (!parent || !staging_name) return fail("创建组件暂存目录失败：" + platform::os_error_text(platform::sys_error(platform::win32::kInvalidName)));
  auto held = storage::hold_own_folder(files, storage::OwnPlace{*parent, {}}, true);
  if (held) {
    if (auto entered = held->enter(*staging_name, true); !entered) held = std::unexpected(entered.error());
  }
  if (!held) return fail("创建组件暂存目录失败：" + held.error().message);
  ZipArchive archive = open_zip_archive(bytes);
  if (!archive) return fail("组件 ZIP 读取失败。");
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail("组件 ZIP 读取失败。");
  const auto names = zip_directory_names(bytes, archive.get());
  if (!names) return fail("组件 ZIP 条目读取失败。");
  Extraction extraction(files, held->folder(), limits);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index)
    if (auto done = extraction.entry(archive.get(), index, (*names)[index]); !done) return done;
  for (std::string_view required : REQUIRED_COMPONENT_FILES) {
    auto metadata = files.metadata(platform::paths::join(staging_folder, required));
    if (!metadata || metadata->is_directory) return fail("解包后组件文件清单不完整。");
  }
  return {};
}

}  // namespace kova::update
