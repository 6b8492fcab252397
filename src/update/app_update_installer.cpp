#include "update/app_update_installer.h"

#include <memory>
#include <optional>
#include <vector>

#include "platform/hand_over_file.h"
#include "platform/native_windows.h"
#include "platform/sys_error.h"
#include "storage/sha256.h"
#include "storage/temporary_sweep.h"
#include "update/app_update_checks.h"
#include "update/zip_archive.h"

namespace kova::update {
namespace {

constexpr std::size_t kInstallerCopyBuffer = 1 << 20;

struct InstallerEntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntry = std::unique_ptr<zip_file_t, InstallerEntryCloser>;

constexpr const char* kInstallerChanged = "安装器与更新包记录不一致，未启动";

// The installer's directory record: its index and size.
struct InstallerEntry {
  zip_uint64_t index = 0;
  std::uint64_t size = 0;
};

Result<InstallerEntry> find_installer(zip_t* archive, const std::string& name) {
  if (zip_get_num_entries(archive, 0) != 1) return fail("更新包中没有唯一的安装器");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, 0, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_CRC) ||
      !(stat.valid & ZIP_STAT_SIZE) || !stat.name || name != stat.name)
    return fail("更新包中没有可用的安装器");
  if (stat.size == 0 || stat.size > kAppPackageLimit) return fail("安装器大小无效");
  return InstallerEntry{0, stat.size};
}

// The installer as the archive holds it, written into the hand-over file; answers the
// SHA-256 of the bytes written, which came out of the verified package in memory.
Result<std::string> write_installer(platform::HandOverFile& file, zip_t* archive, const InstallerEntry& entry) {
  ZipEntry source(zip_fopen_index(archive, entry.index, 0));
  if (!source) return fail("安装器读取失败");
  std::vector<char> buffer(kInstallerCopyBuffer);
  storage::Sha256Stream digest;
  std::uint64_t written = 0;
  while (true) {
    const zip_int64_t read = zip_fread(source.get(), buffer.data(), buffer.size());
    // The archive's reader compares the CRC when the entry ends.
    if (read < 0) return fail("安装器解压失败");
    if (read == 0) break;
    written += static_cast<std::uint64_t>(read);
    if (written > entry.size) return fail("安装器大小与更新包记录不符");
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(read));
    digest.update(bytes);
    if (auto copied = file.write(bytes); !copied) return fail("安装器写入失败：" + copied.error().message);
  }
  if (written != entry.size) return fail("安装器大小与更新包记录不符");
  return digest.final_upper_hex();
}

// The file as it now stands, read whole through the held handle, is what was written.
Result<void> check_written(platform::FileSystem& files, platform::HandOverFile& file, const InstallerEntry& entry,
                           const std::string& written_digest) {
  if (auto rewound = file.rewind(); !rewound) return fail("安装器校验读取失败：" + rewound.error().message);
  std::vector<char> buffer(kInstallerCopyBuffer);
  storage::Sha256Stream digest;
  std::uint64_t total = 0;
  while (true) {
    auto read = files.read(file.held(), buffer);
    if (!read) return fail("安装器校验读取失败：" + platform::os_error_text(read.error()));
    if (*read == 0) break;
    total += *read;
    if (total > entry.size) break;
    digest.update(std::string_view(buffer.data(), *read));
  }
  if (total != entry.size || digest.final_upper_hex() != written_digest) return fail(kInstallerChanged);
  return {};
}

// The installer out of the package and started; the failure's text is the detail.
Result<void> hand_over(const InstallerHandOffPlatform& platform, const AppRelease& release,
                       std::string_view package, std::optional<platform::HandOverFile>& made) {
  ZipArchive archive = open_zip_archive(package);
  if (!archive) return fail("更新包不是有效的 ZIP");
  const std::string name = app_installer_name(release.version);
  auto entry = find_installer(archive.get(), name);
  if (!entry) return std::unexpected(entry.error());
  auto temp = platform.environment.temp_folder();
  if (!temp) return fail("无法定位临时目录：" + platform::os_error_text(temp.error()));
  // Named after this process: the start-up sweep takes the folder once this process
  // has ended, whether the installer ran or a crash came first.
  auto file = platform::HandOverFile::create(
      platform.files, platform.random, *temp,
      storage::tagged_prefix(kInstallerFolderPrefix, storage::current_writer_identity(platform.processes)), name);
  if (!file) return fail("无法创建安装器目录：" + file.error().message);
  made.emplace(std::move(*file));
  auto written = write_installer(*made, archive.get(), *entry);
  if (!written) return std::unexpected(written.error());
  if (auto sealed = made->seal(); !sealed) return fail("安装器写入失败：" + sealed.error().message);
  // Checked through the handle that keeps writers out until the process ends.
  if (auto checked = check_written(platform.files, *made, *entry, *written); !checked) return checked;
  auto started = platform.shell.shell_execute("open", made->path(), std::string(kInstallerParameters),
                                              platform::kShowNormal);
  if (!started) return fail(platform::os_error_text(started.error()));
  platform.end_process(0);
  return {};
}

}  // namespace

Result<void> launch_update_installer(const InstallerHandOffPlatform& platform,
                                     const AppRelease& release, std::string_view package) {
  std::optional<platform::HandOverFile> file;
  auto handed = hand_over(platform, release, package, file);
  if (handed) return handed;
  // Nothing of a failed hand-off stays behind.
  if (file) file->discard();
  return fail("NSIS 安装器启动失败：" + handed.error().message);
}

}  // namespace kova::update
