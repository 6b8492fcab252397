#include "storage/atomic_writer.h"

#include "core/text.h"
#include "platform/closing_file.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "storage/data_folder.h"
#include "storage/own_folders.h"
#include "storage/picked_save_notes.h"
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
  environment_ = &platform.environment;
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
  if (environment_) {
    // Each level of an own folder is made in the one above it, held: a link found on
    // the way is refused, never taken for the folder.
    auto held = hold_if_own(files_, *environment_, folder, true);
    if (!held) return std::unexpected(held.error());
    if (*held) return {};
  }
  return create_folder_tree(files_, folder);
}

namespace {

// How many folders the writer remembers as listed at most.
constexpr std::size_t kRememberedFolders = 256;

// The documents whose temporary file the entry `name` may be: exactly the names
// writers give them, ".<document>.<uuid>.tmp" or ".<document>.<writer>.<uuid>.tmp", so
// that nothing else in a folder is ever taken for one. A document whose own name ends
// in what reads as a writer makes a name of both forms: both documents are given.
std::vector<std::string> documents_of_temporary(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t uuid_length = 36;
  if (!name.starts_with('.') || !name.ends_with(suffix)) return {};
  std::string_view body = name.substr(1, name.size() - 1 - suffix.size());
  if (body.size() < uuid_length + 2 || !is_uuid_text(body.substr(body.size() - uuid_length)) ||
      body[body.size() - uuid_length - 1] != '.')
    return {};
  body.remove_suffix(uuid_length + 1);
  std::vector<std::string> out{std::string(body)};
  if (const auto dot = body.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                        parse_writer_identity(body.substr(dot + 1)))
    out.emplace_back(body.substr(0, dot));
  return out;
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
  if (environment_)
    if (auto place = own_place(own_roots(*environment_), *parent)) return write_own(path, *place, *parent, text);
  if (auto folders = create_folder_tree(files_, *parent); !folders) return folders;
  const auto name = paths::file_name(path);
  if (!name || !text::is_valid_utf8(*name)) return fail(kInvalidFileName);
  PassingHoldRetry holds(clock_);
  remove_leftovers(*parent, *name, holds, [&] { return directories_.list(*parent); },
                   [&](const std::string& entry) { return files_.delete_file(paths::join(*parent, entry)); });
  return replace_with(path, text, holds);
}

Result<void> AtomicWriter::write_own(const std::string& path, const OwnPlace& place, const std::string& folder,
                                     std::string_view text) {
  // The folder and every level from its root down are held from here to the read-back:
  // a level swapped for a link before that is refused, and one swapped after leads
  // nowhere, as each step names an entry of the held folder.
  auto held = hold_own_folder(files_, place, true);
  if (!held) return std::unexpected(held.error());
  const auto name = paths::file_name(path);
  if (!name || !text::is_valid_utf8(*name) || !platform::is_single_name(*name)) return fail(kInvalidFileName);
  PassingHoldRetry holds(clock_);
  const platform::FileHandle at = held->folder();
  remove_leftovers(folder, *name, holds, [&] { return files_.list_at(at); },
                   [&](const std::string& entry) { return files_.delete_at(at, entry); });
  return write_in_held(at, folder, *name, text, holds, {});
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
  remove_leftovers(folder, *name, holds, [&] { return files_.list_at(at); },
                   [&](const std::string& entry) { return files_.delete_at(at, entry); });
  auto note = note_picked_folder(folder);
  if (!note) return std::unexpected(note.error());
  HeldWriteSteps steps;
  // Where the held folder is now: a folder moved from outside the machine is not the
  // picked one any more.
  steps.check_open = [&](platform::FileHandle file, const std::string& tmp) {
    return platform::check_handle_at(files_, file, paths::join(folder, tmp));
  };
  steps.temporary_gone = [&] {
    if (*note) (void)files_.delete_file(**note);
    note->reset();
  };
  return write_in_held(at, folder, *name, text, holds, steps);
}

Result<void> AtomicWriter::write_in_held(platform::FileHandle at, const std::string& folder, const std::string& name,
                                         std::string_view text, PassingHoldRetry& holds, const HeldWriteSteps& steps) {
  const std::string tmp = temporary_file_name(name, identity_, new_uuid_v4(random_));
  const auto gone = [&] {
    if (steps.temporary_gone) steps.temporary_gone();
  };
  auto abandon = [&](std::string message) -> Result<void> {
    // A temporary file that stays behind is swept at the document's next write (or, for
    // a picked folder, by the start-up sweep through its note, which stays for it).
    auto deleted = holds.run([&] { return files_.delete_at(at, tmp); });
    if (!deleted && !platform::is_not_found(deleted.error())) keep_leftover(folder, name, tmp);
    else gone();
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
  if (steps.check_open)
    if (auto there = steps.check_open(*file, tmp); !there) return close_and_abandon(there.error().message);
  if (auto written = write_all(*file, text); !written) return close_and_abandon(written.error().message);
  if (auto flushed = files_.flush(*file); !flushed) return close_and_abandon(os_error_text(flushed.error()));
  if (auto replaced = holds.run([&] { return files_.rename_at(at, tmp, name, true); }); !replaced)
    return close_and_abandon(kReplaceFailedPrefix + platform::win32_hresult_text(replaced.error()));
  (void)closing.close();
  gone();

  // From here on the target already holds the new text.
  auto back = files_.open_file_at(at, name, platform::FileRights{.read = true},
                                  platform::FileRights{.read = true, .write = true, .remove = true},
                                  platform::Disposition::open_existing);
  if (!back) return abandon(os_error_text(back.error()));
  platform::ClosingFile reading(files_, *back);
  auto same = reads_back(*back, text);
  if (!same) return abandon(same.error().message);
  return {};
}

Result<std::optional<std::string>> AtomicWriter::note_picked_folder(const std::string& folder) {
  // A temporary without its writer's name is never swept at a start, and no start
  // sweeps a data folder that cannot be found: no note helps either.
  if (!identity_ || !environment_) return std::optional<std::string>();
  auto note = data_file_path(*environment_, tagged_prefix(kPickedSaveNotePrefix, identity_) + new_uuid_v4(random_));
  if (!note) return std::optional<std::string>();
  if (auto written = write_text(*note, folder); !written) return std::unexpected(written.error());
  return std::optional<std::string>(std::move(*note));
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

// Called with the document's lock held: no writer of this process has a temporary
// file of it open, so each one the listing found is a leftover, even one a writer of
// this process was still filling when the folder was listed.
void AtomicWriter::remove_leftovers(const std::string& folder, const std::string& name, PassingHoldRetry& holds,
                                    const ListFolder& list, const RemoveEntry& remove) {
  std::set<std::string> found;
  if (!take_leftovers(folder, name, found)) {
    auto entries = list();
    if (!entries) return;  // listed again at the next write into the folder
    FolderLeftovers listed;
    for (const auto& entry : *entries)
      if (!entry.is_directory)
        for (auto& document : documents_of_temporary(entry.name)) listed[std::move(document)].insert(entry.name);
    std::lock_guard lock(locks_mutex_);
    // A process that writes into ever new folders would otherwise remember every one of
    // them for its whole life; forgetting costs one more listing of a folder.
    if (!listed_folders_.contains(folder) && listed_folders_.size() >= kRememberedFolders) listed_folders_.clear();
    // Another document's write may have listed the folder meanwhile: its listing holds.
    auto& known = listed_folders_.try_emplace(folder, std::move(listed)).first->second;
    if (auto it = known.find(name); it != known.end()) {
      found = std::move(it->second);
      known.erase(it);
    }
  }
  for (const auto& entry : found) {
    auto removed = holds.run([&] { return remove(entry); });
    if (!removed && !platform::is_not_found(removed.error())) keep_leftover(folder, name, entry);
  }
}

bool AtomicWriter::take_leftovers(const std::string& folder, const std::string& name, std::set<std::string>& out) {
  std::lock_guard lock(locks_mutex_);
  const auto known = listed_folders_.find(folder);
  if (known == listed_folders_.end()) return false;
  if (auto it = known->second.find(name); it != known->second.end()) {
    out = std::move(it->second);
    known->second.erase(it);
  }
  return true;
}

void AtomicWriter::keep_leftover(const std::string& folder, const std::string& name, const std::string& entry) {
  std::lock_guard lock(locks_mutex_);
  // A folder not listed (or forgotten) yet finds it at its next listing.
  if (auto known = listed_folders_.find(folder); known != listed_folders_.end()) known->second[name].insert(entry);
}

Result<void> AtomicWriter::replace_with(const std::string& path, std::string_view text, PassingHoldRetry& holds) {
  const auto parent = paths::parent(path).value_or("");
  const std::string tmp = paths::join(parent, temporary_file_name(*paths::file_name(path), identity_, new_uuid_v4(random_)));
  auto abandon = [&](std::string message) -> Result<void> {
    // A temporary file that stays behind is swept at the document's next write.
    if (auto deleted = files_.delete_file(tmp); !deleted && deleted.error().code != platform::win32::kFileNotFound)
      keep_leftover(parent, *paths::file_name(path), *paths::file_name(tmp));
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
