#include "storage/atomic_writer.h"

#include "core/text.h"
#include "platform/closing_file.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "storage/temporary_sweep.h"
#include "storage/uuid.h"

namespace kova::storage {
namespace paths = platform::paths;
using platform::os_error_text;

AtomicWriter::AtomicWriter(platform::FileSystem& files, platform::Directories& directories, platform::Random& random,
                           platform::Processes& processes)
    : AtomicWriter(files, directories, random) {
  identity_ = current_writer_identity(processes);
}

AtomicWriter::AtomicWriter(platform::Platform& platform)
    : AtomicWriter(platform.files, platform.directories, platform.random, platform.processes) {
  clock_ = &platform.clock;
}

class AtomicWriter::PathLock {
 public:
  PathLock(AtomicWriter& writer, const std::string& path) : writer_(writer), path_(path) {
    std::unique_lock lock(writer_.locks_mutex_);
    writer_.lock_released_.wait(lock, [&] { return !writer_.busy_paths_.contains(path_); });
    writer_.busy_paths_.insert(path_);
  }
  ~PathLock() {
    {
      std::lock_guard lock(writer_.locks_mutex_);
      writer_.busy_paths_.erase(path_);
    }
    writer_.lock_released_.notify_all();
  }

 private:
  AtomicWriter& writer_;
  const std::string& path_;
};

Result<void> AtomicWriter::create_folders(const std::string& folder) {
  if (folder.empty()) return {};
  auto created = files_.create_directory(folder);
  if (created) return {};
  const auto code = created.error().code;
  if (code == platform::win32::kAlreadyExists || code == platform::win32::kFileExists) {
    // The query's own failure is what stops the write: "it exists" would hide it.
    auto meta = files_.metadata(folder);
    if (!meta) return fail(os_error_text(meta.error()));
    if (meta->is_directory) return {};
    return fail(os_error_text(created.error()));
  }
  if (code != platform::win32::kPathNotFound && code != platform::win32::kFileNotFound)
    return fail(os_error_text(created.error()));
  const auto parent = paths::parent(folder);
  if (!parent || *parent == folder) return fail(kFolderTreeFailed);
  if (auto up = create_folders(*parent); !up) return up;
  created = files_.create_directory(folder);
  if (!created && created.error().code != platform::win32::kAlreadyExists)
    return fail(os_error_text(created.error()));
  return {};
}

namespace {

// How many documents the writer remembers as swept at most.
constexpr std::size_t kRememberedSweeps = 256;

std::string temporary_prefix(const std::string& name) { return "." + name + "."; }

// Exactly the names writers give their temporary files for the document `name`, with
// or without the writer's identity, so that nothing else in the folder is ever taken
// for one.
bool is_temporary_sibling(std::string_view entry, const std::string& name) {
  const std::string prefix = temporary_prefix(name);
  constexpr std::string_view suffix = ".tmp";
  if (!entry.starts_with(prefix) || !entry.ends_with(suffix)) return false;
  const std::string_view middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
  if (is_uuid_text(middle)) return true;
  const auto dot = middle.find('.');
  return dot != std::string_view::npos && parse_writer_identity(middle.substr(0, dot)) &&
         is_uuid_text(middle.substr(dot + 1));
}

// Removes the temporary files of the document `name` among a folder's `entries`: false
// when one may remain (the listing failed or a removal did), to be tried again next time.
template <class Delete>
bool remove_temporaries(const platform::SysResult<std::vector<platform::DirectoryEntry>>& entries,
                        const std::string& name, PassingHoldRetry& holds, Delete remove) {
  if (!entries) return false;
  bool cleared = true;
  for (const auto& entry : *entries) {
    if (entry.is_directory || !is_temporary_sibling(entry.name, name)) continue;
    cleared = holds.run([&] { return remove(entry.name); }).has_value() && cleared;
  }
  return cleared;
}

}  // namespace

Result<void> AtomicWriter::write_text(const std::string& path, std::string_view text) {
  return write_to(path, text, Target::own);
}

Result<void> AtomicWriter::write_picked_text(const std::string& path, std::string_view text) {
  return write_to(path, text, Target::picked);
}

Result<void> AtomicWriter::write_to(const std::string& path, std::string_view text, Target target) {
  PathLock lock(*this, path);
  auto written = write_locked(path, text, target);
  // A path that is not UTF-8 cannot be shown; the reason alone is.
  if (!written && !path.empty() && text::is_valid_utf8(path)) return fail(written.error().message + "（" + path + "）");
  return written;
}

Result<void> AtomicWriter::write_locked(const std::string& path, std::string_view text, Target target) {
  const auto parent = paths::parent(path);
  if (!parent) return fail(kNoParentFolder);
  if (target == Target::picked) return write_picked(path, *parent, text);
  if (auto folders = create_folders(*parent); !folders) return folders;
  const auto name = paths::file_name(path);
  if (!name || !text::is_valid_utf8(*name)) return fail(kInvalidFileName);
  PassingHoldRetry holds(clock_);
  if (!leftovers_cleared(path)) set_leftovers_cleared(path, remove_leftovers(*parent, *name, holds));
  return replace_with(path, text, holds);
}

Result<void> AtomicWriter::write_picked(const std::string& path, const std::string& folder, std::string_view text) {
  // From the check on, every level down to the folder is held: nothing another program
  // renames or links meanwhile moves where the temporary file is made, replaces the
  // picked file or is removed, as each of those steps names an entry of the held folder.
  auto held = platform::HeldFolders::hold(files_, folder);
  if (!held) return std::unexpected(held.error());
  const platform::FileHandle at = held->folder();
  const auto name = paths::file_name(path);
  if (!name || !text::is_valid_utf8(*name) || !platform::is_single_name(*name)) return fail(kInvalidFileName);
  // A link put at the picked name is neither followed nor replaced.
  auto entry = files_.attributes_at(at, *name);
  if (!entry && !platform::is_not_found(entry.error())) return fail(os_error_text(entry.error()));
  if (entry && entry->names_another_entry()) return fail(platform::kPickedPathLinked);

  PassingHoldRetry holds(clock_);
  if (!leftovers_cleared(path)) set_leftovers_cleared(path, remove_leftovers_in(at, *name, holds));
  const std::string tmp = temporary_file_name(*name, identity_, new_uuid_v4(random_));
  auto abandon = [&](std::string message) -> Result<void> {
    // A temporary file that stays behind is swept at the document's next write.
    auto deleted = holds.run([&] { return files_.delete_at(at, tmp); });
    if (!deleted && !platform::is_not_found(deleted.error())) set_leftovers_cleared(path, false);
    return fail(std::move(message));
  };
  auto file = holds.run([&] {
    return files_.open_file_at(at, tmp, platform::FileRights{.write = true},
                               platform::FileRights{.read = true, .write = true, .remove = true},
                               platform::Disposition::create_new);
  });
  if (!file) return abandon(os_error_text(file.error()));
  platform::ClosingFile closing(files_, *file);
  const auto close_and_abandon = [&](std::string message) {
    (void)closing.close();
    return abandon(std::move(message));
  };
  // Where the held folder is now: a folder moved from outside the machine is not the
  // picked one any more.
  if (auto there = platform::check_handle_at(files_, *file, paths::join(folder, tmp)); !there)
    return close_and_abandon(there.error().message);
  if (auto written = write_all(*file, text); !written) return close_and_abandon(written.error().message);
  if (auto flushed = files_.flush(*file); !flushed) return close_and_abandon(os_error_text(flushed.error()));
  if (auto replaced = holds.run([&] { return files_.rename_at(at, tmp, *name, true); }); !replaced)
    return close_and_abandon(kReplaceFailedPrefix + platform::win32_hresult_text(replaced.error()));
  (void)closing.close();

  // From here on the target already holds the new text.
  auto back = files_.open_file_at(at, *name, platform::FileRights{.read = true},
                                  platform::FileRights{.read = true, .write = true, .remove = true},
                                  platform::Disposition::open_existing);
  if (!back) return abandon(os_error_text(back.error()));
  platform::ClosingFile reading(files_, *back);
  auto same = reads_back(*back, text);
  if (!same) return abandon(same.error().message);
  return {};
}

Result<void> AtomicWriter::write_all(platform::FileHandle file, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    auto n = files_.write(file, std::span<const char>(text.data() + written, text.size() - written));
    if (!n) return fail(os_error_text(n.error()));
    if (*n == 0) return fail(kShortWrite);
    written += *n;
  }
  return {};
}

Result<void> AtomicWriter::reads_back(platform::FileHandle file, std::string_view text) {
  // One byte more than the text shows a longer file.
  std::string back(text.size() + 1, '\0');
  std::size_t filled = 0;
  while (filled < back.size()) {
    auto n = files_.read(file, std::span<char>(back.data() + filled, back.size() - filled));
    if (!n) return fail(os_error_text(n.error()));
    if (*n == 0) break;
    filled += *n;
  }
  if (std::string_view(back).substr(0, filled) != text) return fail(kReadBackMismatch);
  return {};
}

bool AtomicWriter::remove_leftovers_in(platform::FileHandle folder, const std::string& name,
                                       PassingHoldRetry& holds) {
  return remove_temporaries(files_.list_at(folder), name, holds,
                            [&](const std::string& entry) { return files_.delete_at(folder, entry); });
}

// Called with the document's lock held: no writer of this process has a temporary
// file of it open. False when a leftover may remain: it is tried again next time.
bool AtomicWriter::remove_leftovers(const std::string& folder, const std::string& name, PassingHoldRetry& holds) {
  return remove_temporaries(directories_.list(folder), name, holds,
                            [&](const std::string& entry) { return files_.delete_file(paths::join(folder, entry)); });
}

bool AtomicWriter::leftovers_cleared(const std::string& path) {
  std::lock_guard lock(locks_mutex_);
  return cleared_paths_.contains(path);
}

void AtomicWriter::set_leftovers_cleared(const std::string& path, bool cleared) {
  std::lock_guard lock(locks_mutex_);
  if (!cleared) {
    cleared_paths_.erase(path);
    return;
  }
  // A process that writes ever new documents (a snapshot or journal per change) would
  // otherwise remember every one of them for its whole life; forgetting costs no more
  // than one more listing of a folder at a document's next write.
  if (cleared_paths_.size() >= kRememberedSweeps) cleared_paths_.clear();
  cleared_paths_.insert(path);
}

Result<void> AtomicWriter::replace_with(const std::string& path, std::string_view text, PassingHoldRetry& holds) {
  const auto parent = paths::parent(path).value_or("");
  const std::string tmp = paths::join(parent, temporary_file_name(*paths::file_name(path), identity_, new_uuid_v4(random_)));
  auto abandon = [&](std::string message) -> Result<void> {
    // A temporary file that stays behind is swept at the document's next write.
    if (auto deleted = files_.delete_file(tmp); !deleted && deleted.error().code != platform::win32::kFileNotFound)
      set_leftovers_cleared(path, false);
    return fail(std::move(message));
  };

  auto file = holds.run([&] { return files_.create_new(tmp); });
  if (!file) return abandon(os_error_text(file.error()));
  const auto written = write_all(*file, text);
  const auto flushed = written ? files_.flush(*file) : platform::SysResult<void>{};
  (void)files_.close(*file);
  if (!written) return abandon(written.error().message);
  if (!flushed) return abandon(os_error_text(flushed.error()));

  if (auto replaced = holds.run([&] { return files_.replace_file(tmp, path); }); !replaced)
    return abandon(kReplaceFailedPrefix + platform::win32_hresult_text(replaced.error()));

  // From here on the target already holds the new text.
  auto back = files_.read_file(path);
  if (!back) return abandon(os_error_text(back.error()));
  if (*back != text) return abandon(kReadBackMismatch);
  return {};
}

}  // namespace kova::storage
