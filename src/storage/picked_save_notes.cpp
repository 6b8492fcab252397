#include "storage/picked_save_notes.h"

#include <vector>

#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "storage/temporary_sweep.h"

namespace kova::storage {
namespace {

// A note holds one path; anything longer was not written by a save.
constexpr std::uint64_t kMostNoteBytes = 64 * 1024;

struct Note {
  std::string path;
  WriterIdentity writer;
};

// What the ended `writer` left directly in `folder`: its temporaries, removed in the
// held folder so that a folder swapped for a link meanwhile is not reached through it.
Result<void> sweep_noted_folder(platform::FileSystem& files, const std::string& folder, const WriterIdentity& writer) {
  if (!platform::paths::is_absolute(folder)) return {};
  auto there = files.metadata(folder);
  if (!there) {
    if (platform::is_not_found(there.error())) return {};
    return fail(platform::os_error_text(there.error()) + "（" + folder + "）");
  }
  if (!there->is_directory) return {};
  auto held = platform::HeldFolders::hold(files, folder);
  if (!held) {
    if (held.error().message == platform::kPickedPathLinked) return {};
    return fail(held.error().message + "（" + folder + "）");
  }
  auto entries = files.list_at(held->folder());
  if (!entries) return fail(platform::os_error_text(entries.error()) + "（" + folder + "）");
  Result<void> outcome;
  for (const auto& entry : *entries) {
    if (entry.is_directory || temporary_writer(entry.name) != writer) continue;
    auto removed = files.delete_at(held->folder(), entry.name);
    if (!removed && !platform::is_not_found(removed.error()) && outcome)
      outcome = fail(platform::os_error_text(removed.error()) + "（" + platform::paths::join(folder, entry.name) + "）");
  }
  return outcome;
}

// The folder a note names; nullopt when the note is gone or is no note of a save.
Result<std::optional<std::string>> noted_folder(platform::FileSystem& files, const std::string& note) {
  auto meta = files.metadata(note);
  if (!meta) {
    if (platform::is_not_found(meta.error())) return std::nullopt;
    return fail(platform::os_error_text(meta.error()) + "（" + note + "）");
  }
  if (meta->is_directory || meta->size > kMostNoteBytes) return std::nullopt;
  auto text = files.read_file(note);
  if (!text) {
    if (platform::is_not_found(text.error())) return std::nullopt;
    return fail(platform::os_error_text(text.error()) + "（" + note + "）");
  }
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<void> remove_ended_picked_saves(platform::FileSystem& files, platform::Directories& directories,
                                       platform::Processes& processes, const std::string& data_folder) {
  auto entries = directories.list(data_folder);
  if (!entries) {
    if (platform::is_not_found(entries.error())) return {};
    return fail(platform::os_error_text(entries.error()) + "（" + data_folder + "）");
  }
  std::vector<Note> notes;
  std::vector<WriterIdentity> writers;
  for (const auto& entry : *entries) {
    if (entry.is_directory) continue;
    if (auto writer = tagged_writer(entry.name, kPickedSaveNotePrefix)) {
      notes.push_back({platform::paths::join(data_folder, entry.name), *writer});
      writers.push_back(*writer);
    }
  }
  if (notes.empty()) return {};
  auto ended = ended_writers(processes, writers);
  if (!ended) return std::unexpected(ended.error());
  Result<void> outcome;
  const auto keep_first = [&](Result<void> step) {
    if (!step && outcome) outcome = std::move(step);
  };
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (!(*ended)[i]) continue;  // its save may be under way
    auto folder = noted_folder(files, notes[i].path);
    if (!folder) {
      keep_first(std::unexpected(folder.error()));
      continue;
    }
    if (*folder) {
      auto swept = sweep_noted_folder(files, **folder, notes[i].writer);
      if (!swept) {
        keep_first(std::move(swept));
        continue;
      }
    }
    auto removed = files.delete_file(notes[i].path);
    if (!removed && !platform::is_not_found(removed.error()))
      keep_first(fail(platform::os_error_text(removed.error()) + "（" + notes[i].path + "）"));
  }
  return outcome;
}

}  // namespace kova::storage
