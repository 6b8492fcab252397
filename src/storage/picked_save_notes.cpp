#include "storage/picked_save_notes.h"

#include <optional>
#include <vector>

#include "platform/closing_file.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "storage/own_folders.h"
#include "storage/temporary_sweep.h"

namespace kova::storage {
namespace {

// A note holds one path; anything longer was not written by a save.
constexpr std::uint64_t kMostNoteBytes = 64 * 1024;

struct Note {
  std::string name;
  WriterIdentity writer;
};

std::string volume_away_reason(const std::string& root, const platform::SysError& error) {
  return "所在驱动器 " + root + " 当前不在（" + platform::os_error_text(error) + "）";
}

// What the ended `writer` left directly in `folder`: its temporaries, removed in the
// held folder so that a folder swapped for a link meanwhile is not reached through it.
Result<void> sweep_noted_folder(platform::FileSystem& files, const std::string& folder, const WriterIdentity& writer) {
  if (!platform::paths::is_absolute(folder)) return {};
  auto there = files.metadata(folder);
  if (!there) {
    if (!platform::is_not_found(there.error())) return fail(platform::os_error_text(there.error()));
    // A removed stick or an unmapped drive answers "no such path" for every folder on
    // it, as a folder that is gone would: only a drive that is there says the folder
    // is gone. A drive that is away holds the temporary still, so the note waits.
    const std::string root = folder.substr(0, platform::paths::root_length(folder));
    if (auto drive = files.metadata(root); !drive) return fail(volume_away_reason(root, drive.error()));
    return {};
  }
  if (!there->is_directory) return {};
  auto held = platform::HeldFolders::hold(files, folder);
  if (!held) {
    if (held.error().message == platform::kPickedPathLinked) return {};
    return std::unexpected(held.error());
  }
  auto entries = files.list_at(held->folder());
  if (!entries) return fail(platform::os_error_text(entries.error()));
  Result<void> outcome;
  for (const auto& entry : *entries) {
    if (entry.is_directory || temporary_writer(entry.name) != writer) continue;
    auto removed = files.delete_at(held->folder(), entry.name);
    if (!removed && !platform::is_not_found(removed.error()) && outcome)
      outcome = fail(platform::os_error_text(removed.error()) + "（" + entry.name + "）");
  }
  return outcome;
}

// What a note's entry turned out to be.
struct NoteText {
  bool is_note = false;  // false: a link, a file of several names, or too long for a note
  std::optional<std::string> folder;  // the text of a note; none once it is gone
};

// The note `name` of the held data folder, opened as itself and read through its
// handle: a link at its name is never followed, a file of several names (a hard link
// to another file) never read.
Result<NoteText> read_note(platform::FileSystem& files, platform::FileHandle data, const std::string& name) {
  const auto failed = [&](const platform::SysError& error) -> Result<NoteText> {
    if (platform::is_not_found(error)) return NoteText{.is_note = true};
    return fail(platform::os_error_text(error) + "（" + name + "）");
  };
  auto entry = files.attributes_at(data, name);
  if (!entry) return failed(entry.error());
  if (entry->names_another_entry()) return NoteText{};
  auto file = files.open_file_at(data, name, platform::FileRights{.read = true},
                                 platform::FileRights{.read = true, .write = true, .remove = true},
                                 platform::Disposition::open_existing);
  if (!file) return failed(file.error());
  const platform::ClosingFile closing{files, *file};
  auto opened = files.handle_attributes(*file);
  if (!opened) return failed(opened.error());
  if (opened->names_another_entry()) return NoteText{};
  auto meta = files.handle_metadata(*file);
  if (!meta) return failed(meta.error());
  if (meta->is_directory || meta->link_count > 1 || meta->size > kMostNoteBytes) return NoteText{};
  std::string text(static_cast<std::size_t>(kMostNoteBytes) + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    auto got = files.read(*file, std::span<char>(text.data() + filled, text.size() - filled));
    if (!got) return failed(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  if (filled > kMostNoteBytes) return NoteText{};
  text.resize(filled);
  return NoteText{.is_note = true, .folder = std::move(text)};
}

}  // namespace

Result<std::vector<UnreachedPickedFolder>> remove_ended_picked_saves(platform::FileSystem& files,
                                                                     platform::Processes& processes,
                                                                     const std::string& data_folder) {
  std::vector<UnreachedPickedFolder> unreached;
  // Held as the program's own root: a profile moved with a junction above it is read
  // as it stands, the data folder itself never through a link.
  auto data = platform::HeldFolders::hold_root(files, data_folder, false, kOwnFolderLinked);
  if (!data) {
    // A data folder that is a link is read by no note's sweep; its notes wait.
    if (data.error().message == kOwnFolderLinked) {
      unreached.push_back({data_folder, data.error().message});
      return unreached;
    }
    auto there = files.attributes_no_follow(data_folder);
    if (!there && platform::is_not_found(there.error())) return unreached;
    return fail(data.error().message + "（" + data_folder + "）");
  }
  auto entries = files.list_at(data->folder());
  if (!entries) return fail(platform::os_error_text(entries.error()) + "（" + data_folder + "）");
  std::vector<Note> notes;
  std::vector<WriterIdentity> writers;
  for (const auto& entry : *entries) {
    if (entry.is_directory) continue;
    if (auto writer = tagged_writer(entry.name, kPickedSaveNotePrefix)) {
      notes.push_back({entry.name, *writer});
      writers.push_back(*writer);
    }
  }
  if (notes.empty()) return unreached;
  auto ended = ended_writers(processes, writers);
  if (!ended) return std::unexpected(ended.error());
  Result<void> outcome;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (!(*ended)[i]) continue;  // its save may be under way
    const std::string& name = notes[i].name;
    auto note = read_note(files, data->folder(), name);
    if (!note) {
      if (outcome) outcome = std::unexpected(note.error());
      continue;
    }
    if (note->is_note && !note->folder) continue;  // gone meanwhile
    if (note->folder) {
      if (auto swept = sweep_noted_folder(files, *note->folder, notes[i].writer); !swept) {
        unreached.push_back({*note->folder, swept.error().message});
        continue;
      }
    }
    auto removed = files.delete_at(data->folder(), name);
    if (!removed && !platform::is_not_found(removed.error()) && outcome)
      outcome = fail(platform::os_error_text(removed.error()) + "（" + platform::paths::join(data_folder, name) + "）");
  }
  if (!outcome) return std::unexpected(outcome.error());
  return unreached;
}

}  // namespace kova::storage
