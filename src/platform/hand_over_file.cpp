/*
 * Makes a file in a fresh protected folder, fills it and keeps it open for reading while another
 * program uses it. The calls go in order: create, write as often as needed, seal, then release or
 * discard. The writing handle is valid until seal, which swaps it for a read-only one. The parent
 * and the new folder stay held meanwhile, and the file is created, reopened and deleted relative
 * to the held folder, not by its path.
 */
#include "platform/hand_over_file.h"

#include <array>
#include <cstdint>

#include "platform/paths.h"
#include "platform/sys_error.h"

namespace kova::platform {
namespace {

constexpr int kNameAttempts = 8;
constexpr std::size_t kRandomLetters = 10;
constexpr const char* kParentLinked = "交接目录的上级是链接或重解析点，未写入任何内容";

std::string random_letters(Random& random) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, kRandomLetters> bytes{};
  random.fill(bytes);
  std::string out;
  // Each random byte picks one of 36 characters by remainder: 37 gives index 1, 'b'.
  for (std::uint8_t b : bytes) out.push_back(kLetters[b % kLetters.size()]);
  return out;
}

}  // namespace

HandOverFile::HandOverFile(FileSystem& files, FileHandle parent, FileHandle folder, std::string folder_path,
                           std::string file_name, FileHandle writer)
    : files_(&files),
      parent_(parent),
      folder_(folder),
      folder_path_(std::move(folder_path)),
      file_name_(std::move(file_name)),
      path_(paths::join(folder_path_, file_name_)),
      writer_(writer) {}

HandOverFile::HandOverFile(HandOverFile&& other) noexcept
    : files_(other.files_),
      parent_(other.parent_),
      folder_(other.folder_),
      folder_path_(std::move(other.folder_path_)),
      file_name_(std::move(other.file_name_)),
      path_(std::move(other.path_)),
      writer_(other.writer_),
      held_(other.held_) {
  // The handles now belong to the new object; without this the source's destructor would close
  // them too.
  other.parent_ = other.folder_ = other.writer_ = other.held_ = {};
}

HandOverFile::~HandOverFile() {
  close(writer_);
  close(held_);
  close(folder_);
  close(parent_);
}

// Clearing the handle lets release(), discard() and the destructor each come here for the same
// one: only the first closes it.
void HandOverFile::close(FileHandle& handle) {
  if (handle.valid()) (void)files_->close(handle);
  handle = {};
}

Result<HandOverFile> HandOverFile::create(FileSystem& files, Random& random, const std::string& parent,
                                          std::string_view folder_prefix, const std::string& file_name) {
  auto parent_handle = files.hold_folder(parent);
  if (!parent_handle) return fail(os_error_text(parent_handle.error()));
  const auto let_go = [&](FileHandle h) { (void)files.close(h); };
  auto attributes = files.handle_attributes(*parent_handle);
  if (!attributes || attributes->names_another_entry() || !attributes->is_directory()) {
    let_go(*parent_handle);
    return fail(attributes ? kParentLinked : os_error_text(attributes.error()));
  }
  // Only a taken name leads to another try, with new letters; any other failure ends at once.
  // After 8 taken names the caller gets the "already exists" text.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = std::string(folder_prefix) + random_letters(random);
    auto folder = files.create_protected_folder_at(*parent_handle, name);
    if (!folder && folder.error().code == win32::kAlreadyExists) continue;
    if (!folder) {
      let_go(*parent_handle);
      return fail(os_error_text(folder.error()));
    }
    // Nobody else writes there: the file is read by others while it is written (a
    // scanner), never written, renamed or deleted.
    auto writer = files.open_file_at(*folder, file_name, {.read = true, .write = true}, {.read = true},
                                     Disposition::create_new);
    if (!writer) {
      const SysError error = writer.error();
      // The folder's handle shares no delete access, so it must be closed before the folder can be
      // removed.
      let_go(*folder);
      (void)files.remove_directory_at(*parent_handle, name);
      let_go(*parent_handle);
      return fail(os_error_text(error));
    }
    return HandOverFile(files, *parent_handle, *folder, paths::join(parent, name), file_name, *writer);
  }
  let_go(*parent_handle);
  return fail(os_error_text(sys_error(win32::kAlreadyExists)));
}

Result<void> HandOverFile::write(std::string_view bytes) {
  if (!writer_.valid()) return fail(os_error_text(sys_error(win32::kInvalidHandle)));
  // One call may take fewer bytes than offered: of 10 bytes with 4 taken, the other 6 are offered
  // again. Zero bytes taken counts as a write fault, since the loop would otherwise never end.
  // Empty input succeeds without a call.
  while (!bytes.empty()) {
    auto n = files_->write(writer_, bytes);
    if (!n) return fail(os_error_text(n.error()));
    if (*n == 0) return fail(os_error_text(sys_error(win32::kWriteFault)));
    bytes.remove_prefix(*n);
  }
  return {};
}

Result<void> HandOverFile::seal() {
  if (!writer_.valid()) return fail(os_error_text(sys_error(win32::kInvalidHandle)));
  // Both calls run before either result is looked at, so a failed flush still closes the writer.
  // After any failure from here on neither file handle is valid, and a later write() or seal()
  // answers with the invalid-handle text.
  auto flushed = files_->flush(writer_);
  auto closed = files_->close(writer_);
  writer_ = {};
  if (!flushed) return fail(os_error_text(flushed.error()));
  if (!closed) return fail(os_error_text(closed.error()));
  // Between the close and this open only administrators can reach the folder.
  auto held = files_->open_file_at(folder_, file_name_, {.read = true}, {.read = true}, Disposition::open_existing);
  if (!held) return fail(os_error_text(held.error()));
  held_ = *held;
  return {};
}

Result<void> HandOverFile::rewind() {
  if (auto at = files_->seek(held_, 0, SeekFrom::begin); !at) return fail(os_error_text(at.error()));
  return {};
}

// The folder and its parent stay held, so discard() can still delete the file afterwards.
void HandOverFile::release() { close(held_); }

void HandOverFile::discard() {
  // Neither file handle shares delete access, so both close before the deletion; the folder's
  // handle closes before its removal for the same reason. Failures are dropped, so something may
  // stay on disk.
  close(writer_);
  close(held_);
  if (folder_.valid()) (void)files_->delete_at(folder_, file_name_);
  close(folder_);
  // In the held parent: a link put at the folder's name meanwhile goes as the link.
  if (parent_.valid())
    if (const auto name = paths::file_name(folder_path_)) (void)files_->remove_directory_at(parent_, *name);
}

}  // namespace kova::platform
