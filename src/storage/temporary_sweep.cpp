#include "storage/temporary_sweep.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/paths.h"
#include "platform/held_folders.h"
#include "storage/own_folders.h"
#include "storage/process_identity.h"
#include "storage/tree_removal.h"
#include "storage/uuid.h"

namespace kova::storage {
namespace {

// The data folder's documents sit at most a few folders deep.
constexpr int kSweepDepth = 4;
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kUuidLength = 36;

template <class N>
std::optional<N> decimal(std::string_view text) {
  N value = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the process named by `identity` still runs, asked of one process list.
class RunningWriters {
 public:
  RunningWriters(platform::Processes& processes, const std::vector<ProcessListEntry>& listed)
      : processes_(processes) {
    for (const auto& entry : listed) creations_.emplace(entry.pid, std::nullopt);
  }
  bool running(const WriterIdentity& identity) {
    const auto it = creations_.find(identity.pid);
    if (it == creations_.end()) return false;
    if (!it->second) {
      auto creation = process_creation_time(processes_, identity.pid);
      // A listed process whose start cannot be read may be the writer itself.
      it->second = creation ? *creation : identity.creation;
    }
    return *it->second == identity.creation;
  }

 private:
  platform::Processes& processes_;
  std::map<std::uint32_t, std::optional<std::uint64_t>> creations_;
};

bool not_found(const platform::SysError& error) {
  return error.code == platform::win32::kPathNotFound || error.code == platform::win32::kFileNotFound;
}

Result<void> sweep(platform::FileSystem& files, RunningWriters& writers, platform::FileHandle held,
                   const std::string& folder, int depth) {
  auto entries = files.list_at(held);
  if (!entries) return fail(platform::os_error_text(entries.error()) + "（" + folder + "）");
  Result<void> outcome;
  for (const auto& entry : *entries) {
    const std::string path = platform::paths::join(folder, entry.name);
    Result<void> step;
    if (entry.is_directory) {
      if (depth > 0)
        // A link (to a folder anywhere) is never entered.
        if (const auto below = platform::hold_plain_folder_at(files, held, entry.name, false, kOwnFolderLinked)) {
          step = sweep(files, writers, *below, path, depth - 1);
          (void)files.close(*below);
        }
    } else if (const auto writer = temporary_writer(entry.name);
               writer && !writers.running(*writer)) {
      auto deleted = files.delete_at(held, entry.name);
      if (!deleted && deleted.error().code != platform::win32::kFileNotFound)
        step = fail(platform::os_error_text(deleted.error()) + "（" + path + "）");
    }
    // One refusal does not keep the other leftovers: the first is reported.
    if (!step && outcome) outcome = step;
  }
  return outcome;
}

// The folder to sweep, held: from its own root when it lies in one of the own roots of
// `environment`, else as a root of its own (links above it followed once, the folder
// itself and everything in it never). Nothing there: nothing to sweep.
Result<std::optional<platform::HeldFolders>> hold_swept(platform::FileSystem& files,
                                                        platform::Environment* environment,
                                                        const std::string& folder) {
  if (auto there = files.attributes_no_follow(folder); !there && not_found(there.error()))
    return std::optional<platform::HeldFolders>();
  const auto failed = [&](const Error& error) { return fail(error.message + "（" + folder + "）"); };
  if (environment) {
    auto own = hold_if_own(files, *environment, folder, false);
    if (!own) return failed(own.error());
    if (*own) return own;
  }
  auto held = platform::HeldFolders::hold_root(files, folder, false, kOwnFolderLinked);
  if (!held) return failed(held.error());
  return std::optional<platform::HeldFolders>(std::move(*held));
}

}  // namespace

std::optional<WriterIdentity> current_writer_identity(platform::Processes& processes) {
  const std::uint32_t pid = processes.current_process_id();
  auto creation = process_creation_time(processes, pid);
  if (!creation) return std::nullopt;
  return WriterIdentity{pid, *creation};
}

std::string writer_identity_text(const WriterIdentity& identity) {
  return std::to_string(identity.pid) + "-" + std::to_string(identity.creation);
}

std::optional<WriterIdentity> parse_writer_identity(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = decimal<std::uint32_t>(text.substr(0, dash));
  const auto creation = decimal<std::uint64_t>(text.substr(dash + 1));
  if (!pid || !creation) return std::nullopt;
  return WriterIdentity{*pid, *creation};
}

std::optional<WriterIdentity> temporary_writer(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_suffix(kTemporarySuffix.size());
  if (name.size() < kUuidLength + 1 || !is_uuid_text(name.substr(name.size() - kUuidLength)))
    return std::nullopt;
  name.remove_suffix(kUuidLength);
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  const auto dot = name.rfind('.');
  // A document name of at least one character stands between the first dot and this one.
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  return parse_writer_identity(name.substr(dot + 1));
}

std::string temporary_file_name(std::string_view subject, const std::optional<WriterIdentity>& writer,
                                std::string_view unique) {
  std::string name = "." + std::string(subject) + ".";
  if (writer) name += writer_identity_text(*writer) + ".";
  return name + std::string(unique) + std::string(kTemporarySuffix);
}

std::string tagged_prefix(std::string_view prefix, const std::optional<WriterIdentity>& writer) {
  std::string out(prefix);
  if (writer) out += writer_identity_text(*writer) + "-";
  return out;
}

std::optional<WriterIdentity> tagged_writer(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto first = name.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = name.find('-', first + 1);
  // Something of the writer's own follows the identity.
  if (second == std::string_view::npos || second + 1 == name.size()) return std::nullopt;
  return parse_writer_identity(name.substr(0, second));
}

// Deletes, directly in `folder`, every entry whose name `chosen` takes, with all it holds.
template <class Chosen>
Result<void> remove_entries_where(platform::FileSystem& files, platform::Environment* environment,
                                  const std::string& folder, Chosen&& chosen) {
  auto held = hold_swept(files, environment, folder);
  if (!held) return std::unexpected(held.error());
  if (!*held) return {};
  const platform::FileHandle at = (*held)->folder();
  auto entries = files.list_at(at);
  if (!entries) return fail(platform::os_error_text(entries.error()) + "（" + folder + "）");
  Result<void> outcome;
  for (const auto& entry : *entries) {
    if (!chosen(entry.name)) continue;
    const std::string path = platform::paths::join(folder, entry.name);
    auto removed = remove_tree_at(files, at, entry.name);
    // A program still runs from it (an installer that outlived its starter): a later
    // start takes the rest.
    if (!removed && removed.error().code == platform::win32::kSharingViolation) continue;
    if (!removed && !not_found(removed.error()) && outcome)
      outcome = fail(platform::os_error_text(removed.error()) + "（" + path + "）");
  }
  return outcome;
}

Result<void> remove_ended_writers_entries(platform::FileSystem& files, platform::Directories&,
                                          platform::Processes& processes, const std::string& folder,
                                          const std::vector<std::string_view>& prefixes,
                                          platform::Environment* environment) {
  auto listed = list_processes_checked(processes);
  if (!listed) return fail("无法列出进程，未清理临时文件: " + listed.error().message);
  RunningWriters writers(processes, *listed);
  return remove_entries_where(files, environment, folder, [&](const std::string& name) {
    std::optional<WriterIdentity> writer;
    for (const auto prefix : prefixes)
      if (!writer) writer = tagged_writer(name, prefix);
    return writer && !writers.running(*writer);
  });
}

Result<void> remove_fixed_name_leftovers(platform::FileSystem& files, platform::Directories&,
                                         const std::string& folder, std::string_view prefix,
                                         std::size_t unique_length, platform::Environment* environment) {
  return remove_entries_where(files, environment, folder, [&](const std::string& name) {
    if (name.size() != prefix.size() + unique_length || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
  });
}

Result<std::vector<bool>> ended_writers(platform::Processes& processes, const std::vector<WriterIdentity>& writers) {
  auto listed = list_processes_checked(processes);
  if (!listed) return fail("无法列出进程，未清理临时文件: " + listed.error().message);
  RunningWriters running(processes, *listed);
  std::vector<bool> out;
  for (const auto& writer : writers) out.push_back(!running.running(writer));
  return out;
}

Result<void> remove_ended_writers_temporaries(platform::FileSystem& files, platform::Directories&,
                                              platform::Processes& processes, const std::string& folder,
                                              platform::Environment* environment) {
  auto listed = list_processes_checked(processes);
  if (!listed) return fail("无法列出进程，未清理临时文件: " + listed.error().message);
  RunningWriters writers(processes, *listed);
  auto held = hold_swept(files, environment, folder);
  if (!held) return std::unexpected(held.error());
  if (!*held) return {};
  return sweep(files, writers, (*held)->folder(), folder, kSweepDepth);
}

}  // namespace kova::storage
