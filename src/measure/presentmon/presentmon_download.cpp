/*
 * Brings the PresentMon package into the downloads folder and reports each stage through the
 * shared installer state. run_presentmon_download is the thread's entry: it calls
 * download_presentmon_package, turns a failure into a cancelled or error phase, and gives up the
 * task slot last. The download reuses a package that passes the check; otherwise it streams the
 * body into a part file, closes it, renames it and checks it under its final name. That order
 * matters, since the rename and the check both need the writing handle closed. Removal is a
 * separate step, used once the components are installed.
 */
#include "measure/presentmon/presentmon_download.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "core/text.h"
#include "measure/presentmon/presentmon_installer_state.h"
#include "measure/presentmon/presentmon_package_check.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

using platform::os_error_text;
namespace paths = platform::paths;

// Stops at the maximum instead of wrapping. A wrapped sum would look small and slip under the size
// ceiling it is compared with. Subtracting b from the maximum keeps the test itself from
// overflowing.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Whole percent, rounded down: 150 of 400 bytes gives 15000 / 400 = 37. An unknown total of 0
// gives 0 instead of a division by zero. The result is capped at 100 before narrowing, because a
// body may run past its announced length before the loop ends and the lengths are compared.
std::uint8_t progress_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  const std::uint64_t scaled =
      done > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : done * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, scaled / total));
}

// Callers pass the size verify_package_at has just returned, which is why both verification flags
// may be set together here. with_total is false for a package found on disk, leaving total_bytes
// as it was.
void publish_verified(PresentMonInstallerState& state, const std::string& package, std::uint64_t size,
                      const char* message, bool with_total) {
  state.update([&](PresentMonInstallerStatus& s) {
    s.phase = installer_phase::kDownloaded;
    s.downloaded_bytes = size;
    if (with_total) s.total_bytes = size;
    s.progress_percent = 100;
    s.package_path = package;
    s.hash_verified = true;
    s.signature_verified = true;
    s.message = message;
  });
}

// A file this worker writes, closed on every path.
class PartFile {
 public:
  // Takes over the handle: from here on the caller must not close it.
  PartFile(platform::FileSystem& files, platform::FileHandle handle) : files_(files), handle_(handle) {}
  // Covers the early returns of the download loop. After flush_and_close the handle is no longer
  // valid, so nothing is closed twice.
  ~PartFile() {
    if (handle_.valid()) (void)files_.close(handle_);
  }
  // A copy would own the same handle and close it a second time.
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  Result<void> write_all(std::string_view bytes) {
    // A write may accept fewer bytes than offered: if 60 of 100 are taken, the remaining 40 go
    // round again.
    while (!bytes.empty()) {
      auto n = files_.write(handle_, bytes);
      if (!n) return fail(os_error_text(n.error()));
      // Zero bytes without an error would repeat this loop forever, so it is treated as a write
      // fault.
      if (*n == 0) return fail(os_error_text(platform::sys_error(platform::win32::kWriteFault)));
      bytes.remove_prefix(*n);
    }
    return {};
  }
  // Closes even when the flush fails, and clears the handle whatever close returned so that the
  // destructor leaves it alone. If both fail, the flush error is reported, being the earlier
  // cause.
  Result<void> flush_and_close() {
    auto flushed = files_.flush(handle_);
    auto closed = files_.close(handle_);
    handle_ = {};
    if (!flushed) return fail(os_error_text(flushed.error()));
    if (!closed) return fail(os_error_text(closed.error()));
    return {};
  }

 private:
  platform::FileSystem& files_;
  platform::FileHandle handle_;
};

// The entry `name` of the held folder is a plain file (no folder, no link); a look that
// fails is its error.
platform::SysResult<bool> plain_file_at(platform::FileSystem& files, platform::FileHandle folder,
                                        const std::string& name) {
  auto attributes = files.attributes_at(folder, name);
  // Only a missing entry counts as "no package". Other failures are passed on, so the caller does
  // not mistake an unreadable package for an absent one.
  if (!attributes && platform::is_not_found(attributes.error())) return false;
  if (!attributes) return std::unexpected(attributes.error());
  return !attributes->is_directory() && !attributes->is_reparse_point();
}

// The package `name` of the held folder checked through one handle that shares reading
// only; `path` is where Authenticode reads it.
Result<std::uint64_t> verify_package_at(platform::Platform& platform, const PresentMonPackagePin& pin,
                                        platform::FileHandle folder, const std::string& name,
                                        const std::string& path) {
  // Sharing nothing but reading, this open fails while another handle can still write to the file,
  // which is why the part file has to be closed first.
  auto file = platform.files.open_file_at(folder, name, {.read = true}, {.read = true},
                                          platform::Disposition::open_existing);
  if (!file) return fail(os_error_text(file.error()));
  // The handle stays open until the check returns, so the file cannot be rewritten or deleted
  // while it is being judged. On success the result is the package's size.
  auto checked = check_held_presentmon_package(platform, pin, *file, path);
  (void)platform.files.close(*file);
  return checked;
}

std::string over_ceiling(std::uint64_t size, std::uint64_t ceiling) {
  return "下载大小超出上限: " + std::to_string(size) + " / " + std::to_string(ceiling);
}

std::string size_mismatch(std::uint64_t total, std::uint64_t announced) {
  return "下载大小不一致: " + std::to_string(total) + " / " + std::to_string(announced);
}

}  // namespace

Result<std::string> presentmon_downloads_dir(platform::Platform& platform) {
  const auto local = platform.environment.get_var("LOCALAPPDATA");
  // The value becomes part of paths and of the status text, so one that is not valid UTF-8 is
  // refused like a missing one.
  if (!local || !text::is_valid_utf8(*local)) return fail("无法读取 LOCALAPPDATA");
  return paths::join(paths::join(*local, "Brumel"), "downloads");
}

Result<void> download_presentmon_package(platform::Platform& platform, PresentMonInstallerState& state,
                                         std::stop_token ending) {
  const PresentMonPackagePin& pin = state.pin();
  auto folder = presentmon_downloads_dir(platform);
  if (!folder) return std::unexpected(folder.error());
  // Every look, write, rename and delete below is by name in the folder held here.
  auto held = platform::hold_own_folder_below(platform.files, *platform.environment.get_var("LOCALAPPDATA"), *folder);
  if (!held) return std::unexpected(held.error());
  const platform::FileHandle at = held->folder();
  const std::string name = kPresentMonPackageName;
  const std::string part_name = name + ".part";
  const std::string package = paths::join(*folder, name);

  // A look that fails is its error, never "no package": a package a scanner holds is
  // not downloaded over.
  auto regular = plain_file_at(platform.files, at, name);
  if (!regular) return fail("无法查看已下载的安装包: " + os_error_text(regular.error()));
  if (*regular) {
    // Why an existing package fails the check is not reported: the failure just leads to its
    // deletion and a fresh download. If it cannot be deleted, the run ends before any network
    // traffic.
    if (auto size = verify_package_at(platform, pin, at, name, package)) {
      publish_verified(state, package, *size, "已找到并校验官方安装包", false);
      return {};
    }
    if (auto removed = platform.files.delete_at(at, name); !removed)
      return fail("无法清理旧的无效安装包: " + os_error_text(removed.error()));
  }
  (void)platform.files.delete_at(at, part_name);

  // The stop token travels with the request, so the process's ending can interrupt a blocked
  // transfer; the user's cancel flag is looked at only between reads.
  auto response = platform.http.get(
      {.url = pin.release_url, .user_agent = kDownloadUserAgent, .connect_timeout = std::chrono::seconds(20),
       .total_timeout = std::chrono::seconds(900), .stop = ending});
  if (!response) return fail("下载失败: " + response.error().message);
  const std::uint32_t status = (*response)->status();
  if (status >= 400 && status <= 599) return fail("下载失败: HTTP 状态 " + std::to_string(status));
  // Kept apart from expected: an absent length becomes 0 for the progress display, but must not be
  // compared with the received total at the end.
  const std::optional<std::uint64_t> announced = (*response)->content_length();
  // Progress is shown against the response's own length, when it tells one.
  const std::uint64_t expected = announced.value_or(0);
  // An announced length above the ceiling is refused before the part file is created.
  if (expected > pin.size_ceiling) return fail(over_ceiling(expected, pin.size_ceiling));
  // Starts from the initial status so that flags, path and byte counts of an earlier attempt do
  // not show during this one.
  state.update([&](PresentMonInstallerStatus& s) {
    s = initial_installer_status();
    s.phase = installer_phase::kDownloading;
    s.message = "正在下载 Intel 官方 PresentMon MSI";
    s.total_bytes = expected;
  });

  auto handle = platform.files.open_file_at(at, part_name, {.write = true}, {.read = true},
                                           platform::Disposition::create_always);
  if (!handle) return fail(os_error_text(handle.error()));
  // From here each return closes the handle through the destructor. The part file itself stays on
  // disk after a cancel or failure; the next download deletes it before starting.
  PartFile file(platform.files, *handle);
  std::vector<char> buffer(kDownloadBufferBytes, '\0');
  std::uint64_t total = 0;
  for (;;) {
    if (state.cancel_requested.load() || ending.stop_requested()) return fail("下载已取消");
    auto n = (*response)->read(buffer);
    if (!n) return std::unexpected(n.error());
    // Zero bytes mark the end of the body. Whether that end came too early is decided after the
    // loop.
    if (*n == 0) break;
    const std::uint64_t grown = saturating_add(total, *n);
    // A response that grows past the ceiling is cut off here: it never fills the disk.
    if (grown > pin.size_ceiling) return fail(over_ceiling(grown, pin.size_ceiling));
    if (auto written = file.write_all(std::string_view(buffer.data(), *n)); !written) return written;
    // Raised only after the write succeeded, so the published count covers bytes handed to the
    // file, not merely received.
    total = grown;
    state.update([&](PresentMonInstallerStatus& s) {
      s.downloaded_bytes = total;
      s.total_bytes = expected;
      s.progress_percent = progress_of(total, expected);
    });
  }
  if (auto closed = file.flush_and_close(); !closed) return closed;
  // Catches a truncated body before it gets the package's name: 900 bytes received of 1000
  // announced ends here. Without an announced length, the package check has to catch it.
  if (announced && total != *announced) return fail(size_mismatch(total, *announced));

  if (auto moved = platform.files.rename_at(at, part_name, name, true); !moved)
    return fail(os_error_text(moved.error()));
  // Checked under the final name, the one the install later opens. A package that fails is deleted
  // so it is not left there as a finished download.
  auto checked = verify_package_at(platform, pin, at, name, package);
  if (!checked) {
    (void)platform.files.delete_at(at, name);
    return std::unexpected(checked.error());
  }
  publish_verified(state, package, *checked, "下载完成，SHA-256 与 Windows 数字签名均已通过", true);
  return {};
}

Result<void> remove_downloaded_presentmon_package(platform::Platform& platform) {
  auto folder = presentmon_downloads_dir(platform);
  if (!folder) return std::unexpected(folder.error());
  auto held = platform::hold_own_folder_below(platform.files, *platform.environment.get_var("LOCALAPPDATA"), *folder);
  if (!held) return std::unexpected(held.error());
  auto removed = platform.files.delete_at(held->folder(), kPresentMonPackageName);
  if (!removed && !platform::is_not_found(removed.error())) return fail(os_error_text(removed.error()));
  return {};
}

void run_presentmon_download(platform::Platform& platform, PresentMonInstallerState& state, std::stop_token ending) {
  auto outcome = download_presentmon_package(platform, state, ending);
  if (!outcome) {
    // Decided by the flags, not by the error text, because a stop during a read may surface as an
    // ordinary network error. A failure that coincides with a cancel is therefore shown as
    // cancelled.
    const bool cancelled = state.cancel_requested.load() || ending.stop_requested();
    state.update([&](PresentMonInstallerStatus& s) {
      s.phase = cancelled ? installer_phase::kCancelled : installer_phase::kError;
      s.message = cancelled ? "下载已取消，可重新开始" : outcome.error().message;
    });
  }
  // Must come last. Released earlier, the slot could be claimed by a new task whose status the
  // update above would then overwrite.
  state.task_running.store(false, std::memory_order_release);
}

}  // namespace kova::measure
