/*
 * Puts the pinned installer on disk and checks it before it takes its final name or is handed
 * over. A download goes from the accepted response into a partial file, through the size, digest
 * and signature check, and only then to the installer's name; a failure on the way leaves the
 * partial file to its destructor. The same check serves a cached file, a verification on request
 * and the copy made for starting, each time on a handle that stays open until the check ends.
 * Progress goes into the shared runtime status under its mutex.
 */
#include <optional>
#include <vector>

#include "measure/presentmon/authenticode.h"
#include "platform/hand_over_file.h"
#include "platform/held_file.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/sha256.h"
#include "storage/temporary_sweep.h"
#include "storage/uuid.h"
#include "update/component_folder.h"
#include "update/staged_file.h"
#include "update/webview2_installer.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::size_t kBlock = 131'072;
constexpr const char* kMismatch = "WebView2 安装包大小或 SHA-256 不匹配，未执行安装。";
constexpr const char* kUnexpectedPackage = "微软 CDN 返回了非预期安装包，未下载或执行。";
constexpr const char* kNoRegionMark = "微软 CDN 未返回 CN 地域标记，下载已停止，请更换网络后重试。";

// The download's temporary file beside the installer, in the held downloads folder:
// deleted on every way out unless it was moved to the installer's name.
class PartialDownload {
 public:
  PartialDownload(platform::FileSystem& files, platform::FileHandle folder, platform::FileHandle handle,
                  std::string name)
      : files_(files), folder_(folder), handle_(handle), name_(std::move(name)) {}
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;
  ~PartialDownload() {
    close();
    if (!kept_) (void)files_.delete_at(folder_, name_);
  }
  // Valid only until close(), which empties the optional; the name stays usable for the rename
  // after it.
  platform::FileHandle handle() const { return *handle_; }
  const std::string& name() const { return name_; }
  // Closing first: Windows renames and deletes no file that a handle without delete
  // sharing holds.
  void close() {
    // The test makes a second call harmless: the destructor closes again after run() has closed
    // for the rename.
    if (handle_) (void)files_.close(*handle_);
    handle_.reset();
  }
  // Called only after the rename succeeded; earlier, a failed rename would leave the partial file
  // behind.
  void keep() { kept_ = true; }

 private:
  platform::FileSystem& files_;
  platform::FileHandle folder_;
  std::optional<platform::FileHandle> handle_;
  std::string name_;
  bool kept_ = false;
};

// Named after the installer and this process as every writer names its temporaries:
// a download a crash cut off goes with the start-up sweep once this process has ended.
// Others may read it (the signature check opens it by its path), nobody writes it.
Result<std::unique_ptr<PartialDownload>> create_partial(platform::Platform& platform, platform::FileHandle folder,
                                                        const std::string& installer_name) {
  std::string name = storage::temporary_file_name(installer_name, storage::current_writer_identity(platform.processes),
                                                  storage::new_uuid_v4(platform.random));
  auto created = platform.files.open_file_at(folder, name, {.read = true, .write = true}, {.read = true},
                                             platform::Disposition::create_new);
  if (!created) return fail(platform::os_error_text(created.error()));
  return std::make_unique<PartialDownload>(platform.files, folder, *created, std::move(name));
}

// The downloads folder of `installer`, held below the local application data folder.
Result<platform::HeldFolders> hold_downloads(platform::Platform& platform, const std::string& installer) {
  auto folder = platform::paths::parent(installer);
  auto local = platform.environment.known_folder(platform::KnownFolder::LocalAppData);
  if (!folder || *folder == installer || !local) return fail("WebView2 缓存目录无效");
  return platform::hold_own_folder_below(platform.files, *local, *folder);
}

// The file open as `held` (read from its start) at `path` is the pinned installer with
// its signature.
Result<void> check_held_installer(const WebView2InstallerContext& context, platform::FileHandle held,
                                  const std::string& path) {
  platform::FileSystem& files = context.platform.files;
  auto metadata = files.handle_metadata(held);
  if (!metadata) return fail(platform::os_error_text(metadata.error()));
  // The size costs one query and spares a wrong file the hashing of every byte.
  if (metadata->size != context.pin.size) return fail(kMismatch);
  storage::Sha256Stream digest;
  std::vector<char> block(kBlock);
  while (true) {
    auto read = files.read(held, block);
    if (!read) return fail(platform::os_error_text(read.error()));
    if (*read == 0) break;
    digest.update(std::string_view(block.data(), *read));
  }
  if (digest.final_upper_hex() != context.pin.sha256) return fail(kMismatch);
  // The signature is looked up by path, not by handle, so the held handle must keep writers out
  // for the path to mean the bytes just hashed.
  if (auto signed_ok = measure::verify_authenticode(context.platform.trust, path); !signed_ok)
    return fail("微软 WebView2 数字签名校验失败：" + signed_ok.error().message);
  return {};
}

void set_downloaded(LivePlayerState& state, std::uint64_t bytes) {
  Lock lock(state.runtime_mutex);
  state.runtime.downloaded = bytes;
}

// One download from request to rename. It keeps references only, so context, path and state must
// outlive it; the single use runs it as a temporary within one statement.
class Download {
 public:
  Download(const WebView2InstallerContext& context, const std::string& path, LivePlayerState& state)
      : context_(context), platform_(context.platform), path_(path), state_(state) {}

  Result<void> run() {
    // Declared before the partial file and so destroyed after it: the folder is still held when
    // the partial file's destructor deletes through it.
    auto held = hold_downloads(platform_, path_);
    if (!held) return std::unexpected(held.error());
    const platform::FileHandle folder = held->folder();
    const std::string name = platform::paths::file_name(path_).value_or("");
    auto response = context_.http.send(request());
    if (!response) return fail("微软 CDN 下载失败，请检查网络后重试：" + response.error().message);
    const std::uint32_t status = (*response)->status();
    if (status < 200 || status > 299)
      return fail("微软 CDN 下载失败，请检查网络后重试：HTTP " + std::to_string(status) + " " +
                  std::string((*response)->reason_phrase()));
    // Refused on the announced length alone, before a file is made or the body read.
    if ((*response)->content_length() != context_.pin.size) return fail(kUnexpectedPackage);
    if ((*response)->header("x-ccc") != std::optional<std::string>("CN")) return fail(kNoRegionMark);
    auto partial = create_partial(platform_, folder, name);
    if (!partial) return std::unexpected(partial.error());
    {
      // Set only once the response is accepted, so a refused one leaves the status as it was. The
      // lock ends with the block: set_downloaded takes the same non-recursive mutex for every
      // piece, and holding it here would deadlock.
      Lock lock(state_.runtime_mutex);
      state_.runtime.phase = "downloading";
      state_.runtime.message = "正在从微软 CDN 下载完整 WebView2 安装包（响应地域标记为 CN）。";
      state_.runtime.downloaded = 0;
    }
    if (auto copied = copy_body(**response, **partial); !copied) return copied;
    // Checked through the handle it was written with, which no other program can write.
    if (auto rewound = platform_.files.seek((*partial)->handle(), 0, platform::SeekFrom::begin); !rewound)
      return fail(platform::os_error_text(rewound.error()));
    const std::string partial_path = platform::paths::join(*platform::paths::parent(path_), (*partial)->name());
    if (auto verified = check_held_installer(context_, (*partial)->handle(), partial_path); !verified) return verified;
    (*partial)->close();
    if (auto moved = platform_.files.rename_at(folder, (*partial)->name(), name, true); !moved)
      return fail("failed to persist temporary file: " + platform::os_error_text(moved.error()));
    (*partial)->keep();
    return {};
  }

 private:
  platform::HttpRequest request() const {
    platform::HttpRequest request;
    request.url = context_.url;
    request.connect_timeout = context_.connect_timeout;
    request.total_timeout = context_.total_timeout;
    request.follow_redirects = false;
    request.stop = context_.ending;
    return request;
  }

  Result<void> copy_body(platform::HttpResponse& response, PartialDownload& partial) {
    std::vector<char> block(kBlock);
    std::uint64_t sum = 0;
    while (true) {
      auto read = response.read(block);
      if (!read) return fail("下载中断，可重试：" + read.error().message);
      // A body that ends early is success here; the size check in check_held_installer refuses it.
      if (*read == 0) return {};
      sum += *read;
      // Tested before the write, so the file never grows past the pin: with a pin of 1,000 bytes
      // and 990 written, a piece of 20 makes 1,010 and is not written.
      if (sum > context_.pin.size) return fail("WebView2 下载内容超限，未执行。");
      if (auto written = write_all(platform_.files, partial.handle(), std::string_view(block.data(), *read)); !written)
        return written;
      // Counted after the write: the status shows bytes handed to the file, not bytes merely
      // received.
      set_downloaded(state_, sum);
    }
  }

  const WebView2InstallerContext& context_;
  platform::Platform& platform_;
  const std::string& path_;
  LivePlayerState& state_;
};

}  // namespace

Result<std::string> webview2_installer_path(const WebView2InstallerContext& context) {
  auto local = app_local_data_dir(context.platform.environment);
  if (!local) return std::unexpected(local.error());
  // Pins whose digests start differently get separate cached files: a digest starting with
  // AC22ECDC19C5 gives WebView2-x64-AC22ECDC19C5.exe. A digest under 12 characters is used whole.
  const std::string name = "WebView2-x64-" + context.pin.sha256.substr(0, 12) + ".exe";
  return platform::paths::join(platform::paths::join(*local, "downloads"), name);
}

Result<void> verify_webview2_installer(const WebView2InstallerContext& context, const std::string& path) {
  // Read through one handle that shares reading only: nobody changes the file while
  // it is measured and its signature checked.
  auto held = platform::HeldFile::open(context.platform.files, path);
  if (!held) return std::unexpected(held.error());
  return check_held_installer(context, held->handle(), path);
}

Result<platform::HandOverFile> hand_over_webview2_installer(const WebView2InstallerContext& context,
                                                            const std::string& path) {
  platform::Platform& platform = context.platform;
  auto source = platform::HeldFile::open(platform.files, path);
  if (!source) return std::unexpected(source.error());
  auto metadata = platform.files.handle_metadata(source->handle());
  if (!metadata) return fail(platform::os_error_text(metadata.error()));
  // Refuses a file of the wrong size before any folder is made for it.
  if (metadata->size != context.pin.size) return fail(kMismatch);
  auto temp = platform.environment.temp_folder();
  if (!temp) return fail(platform::os_error_text(temp.error()));
  // Named after this process: the start-up sweep takes it once this process has ended.
  auto copy = platform::HandOverFile::create(
      platform.files, platform.random, *temp,
      storage::tagged_prefix(kWebView2HandOverPrefix, storage::current_writer_identity(platform.processes)),
      platform::paths::file_name(path).value_or("MicrosoftEdgeWebView2RuntimeInstallerX64.exe"));
  if (!copy) return fail("无法创建微软安装器交接目录：" + copy.error().message);
  // Run at once, so that each failure in the copying lands in one result and the one discard below
  // covers it. The copy is sealed only when the source has ended.
  const auto copied = [&]() -> Result<void> {
    std::vector<char> block(kBlock);
    std::uint64_t sum = 0;
    for (;;) {
      auto read = platform.files.read(source->handle(), block);
      if (!read) return fail(platform::os_error_text(read.error()));
      if (*read == 0) return copy->seal();
      sum += *read;
      // A source that yields more than its metadata said is stopped before the excess is written;
      // one that yields less fails the size check on the copy.
      if (sum > context.pin.size) return fail(kMismatch);
      if (auto written = copy->write(std::string_view(block.data(), *read)); !written) return written;
    }
  }();
  // The bytes checked are the copy's, read back, not those of the source; a failed copying skips
  // the check and passes its own error on.
  auto checked = copied ? check_held_installer(context, copy->held(), copy->path()) : copied;
  if (!checked) {
    copy->discard();
    return std::unexpected(checked.error());
  }
  return std::move(*copy);
}

Result<void> download_webview2_installer(const WebView2InstallerContext& context, const std::string& path,
                                         LivePlayerState& state) {
  {
    // The folder is held only for this block; Download::run() holds it anew.
    auto held = hold_downloads(context.platform, path);
    if (!held) return std::unexpected(held.error());
    // A look that fails is not "no installer": the one there may be whole, and is not
    // downloaded over.
    const std::string name = platform::paths::file_name(path).value_or("");
    auto present = context.platform.files.attributes_at(held->folder(), name);
    if (!present && !platform::is_not_found(present.error()))
      return fail("无法查看已下载的微软 WebView2 安装包：" + platform::os_error_text(present.error()));
    if (present) {
      // Sharing reading only keeps writers out during the check. A file that cannot be opened
      // counts as not whole and is downloaded again.
      auto file = context.platform.files.open_file_at(held->folder(), name, {.read = true}, {.read = true},
                                                      platform::Disposition::open_existing);
      const bool whole = file && check_held_installer(context, *file, path);
      // Closed before any download, whose rename to this name an open handle without delete
      // sharing would block.
      if (file) (void)context.platform.files.close(*file);
      if (whole) return {};
    }
  }
  return Download(context, path, state).run();
}

}  // namespace kova::update
