#include "update/app_update_installer.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "platform/held_file.h"
#include "platform/native_windows.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/temporary_sweep.h"
#include "update/app_update_checks.h"
#include "update/staged_file.h"
#include "update/zip_archive.h"

namespace kova::update {
namespace {

constexpr std::size_t kInstallerCopyBuffer = 1 << 20;

struct InstallerEntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntry = std::unique_ptr<zip_file_t, InstallerEntryCloser>;

// The installer's directory record: its index, size and CRC.
struct InstallerEntry {
  zip_uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

Result<InstallerEntry> find_installer(zip_t* archive, const std::string& name) {
  if (zip_get_num_entries(archive, 0) != 1) return fail("更新包中没有唯一的安装器");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, 0, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_CRC) ||
      !(stat.valid & ZIP_STAT_SIZE) || !stat.name || name != stat.name)
    return fail("更新包中没有可用的安装器");
  if (stat.size == 0 || stat.size > kAppPackageLimit) return fail("安装器大小无效");
  return InstallerEntry{0, stat.size, stat.crc};
}

// A folder of its own under the temporary folder, made here and nowhere reused.
Result<std::string> fresh_folder(const InstallerHandOffPlatform& platform) {
  auto temp = platform.environment.temp_folder();
  if (!temp) return fail("无法定位临时目录：" + platform::os_error_text(temp.error()));
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Named after this process: the start-up sweep takes it once this process has
    // ended, whether the installer ran or a crash came first.
    const std::string folder =
        *temp + storage::tagged_prefix(kInstallerFolderPrefix, storage::current_writer_identity(platform.processes)) +
        random_name_suffix(platform.random, 6);
    auto made = platform.files.create_directory(folder);
    if (made) return folder;
    if (made.error().code != platform::win32::kAlreadyExists)
      return fail("无法创建安装器目录：" + platform::os_error_text(made.error()));
  }
  return fail("无法创建安装器目录");
}

Result<void> write_installer(platform::FileSystem& files, zip_t* archive,
                             const InstallerEntry& entry, const std::string& path) {
  ZipEntry source(zip_fopen_index(archive, entry.index, 0));
  if (!source) return fail("安装器读取失败");
  auto file = files.create_new(path);
  if (!file) return fail("安装器写入失败：" + platform::os_error_text(file.error()));
  std::vector<char> buffer(kInstallerCopyBuffer);
  std::uint64_t written = 0;
  Result<void> copied;
  while (copied) {
    const zip_int64_t read = zip_fread(source.get(), buffer.data(), buffer.size());
    // The archive's reader compares the CRC when the entry ends.
    if (read < 0) {
      copied = fail("安装器解压失败");
      break;
    }
    if (read == 0) break;
    written += static_cast<std::uint64_t>(read);
    if (written > entry.size) {
      copied = fail("安装器大小与更新包记录不符");
      break;
    }
    copied =
        write_all(files, *file, std::string_view(buffer.data(), static_cast<std::size_t>(read)));
    if (!copied) copied = fail("安装器写入失败：" + copied.error().message);
  }
  if (copied && written != entry.size) copied = fail("安装器大小与更新包记录不符");
  if (copied)
    if (auto flushed = files.flush(*file); !flushed)
      copied = fail("安装器写入失败：" + platform::os_error_text(flushed.error()));
  (void)files.close(*file);
  return copied;
}

// The file as it now stands, read through `handle`, is the archive's entry.
Result<void> check_written(platform::FileSystem& files, platform::FileHandle handle,
                           const InstallerEntry& entry) {
  std::vector<char> buffer(kInstallerCopyBuffer);
  std::uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  while (true) {
    auto read = files.read(handle, buffer);
    if (!read) return fail("安装器校验读取失败：" + platform::os_error_text(read.error()));
    if (*read == 0) break;
    total += *read;
    if (total > entry.size) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*read));
  }
  if (total != entry.size || static_cast<std::uint32_t>(crc) != entry.crc)
    return fail("安装器与更新包记录不一致");
  return {};
}

// The installer out of the package and started; the failure's text is the detail.
Result<void> hand_over(const InstallerHandOffPlatform& platform, const AppRelease& release,
                       std::string_view package, std::string& folder, std::string& installer) {
  ZipArchive archive = open_zip_archive(package);
  if (!archive) return fail("更新包不是有效的 ZIP");
  const std::string name = app_installer_name(release.version);
  auto entry = find_installer(archive.get(), name);
  if (!entry) return std::unexpected(entry.error());
  auto made = fresh_folder(platform);
  if (!made) return std::unexpected(made.error());
  folder = *made;
  installer = platform::paths::join(folder, name);
  if (auto written = write_installer(platform.files, archive.get(), *entry, installer); !written)
    return written;
  // Held until the process ends: from the check on, nobody writes the file.
  auto held = platform::HeldFile::open(platform.files, installer);
  if (!held) return fail("安装器无法打开：" + held.error().message);
  if (auto checked = check_written(platform.files, held->handle(), *entry); !checked)
    return checked;
  auto started = platform.shell.shell_execute("open", installer, std::string(kInstallerParameters),
                                              platform::kShowNormal);
  if (!started) return fail(platform::os_error_text(started.error()));
  platform.end_process(0);
  return {};
}

}  // namespace

Result<void> launch_update_installer(const InstallerHandOffPlatform& platform,
                                     const AppRelease& release, std::string_view package) {
  std::string folder;
  std::string installer;
  auto handed = hand_over(platform, release, package, folder, installer);
  if (handed) return handed;
  // Nothing of a failed hand-off stays behind.
  if (!installer.empty()) (void)platform.files.delete_file(installer);
  if (!folder.empty()) (void)platform.files.remove_directory(folder);
  return fail("NSIS 安装器启动失败：" + handed.error().message);
}

}  // namespace kova::update
