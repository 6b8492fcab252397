#pragma once
// The temporary files of the atomic writer carry the identity of the process that
// wrote them (its id and creation time), so leftovers of a writer that is gone can be
// told from the files a live writer is still filling: a crash is the only way to
// leave one behind, and the document it belonged to may never be written again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/directories.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace kova::storage {

struct WriterIdentity {
  std::uint32_t pid = 0;
  std::uint64_t creation = 0;  // FILETIME of the process's start
  bool operator==(const WriterIdentity&) const = default;
};

// The calling process; nullopt when its creation time cannot be read.
std::optional<WriterIdentity> current_writer_identity(platform::Processes& processes);
// "<pid>-<creation>", the part of a temporary's name that names its writer.
std::string writer_identity_text(const WriterIdentity& identity);
// The writer named by "<pid>-<creation>"; nullopt for anything else.
std::optional<WriterIdentity> parse_writer_identity(std::string_view text);
// The writer of a temporary named ".<document>.<pid>-<creation>.<uuid>.tmp"; nullopt
// for every other name, temporaries without an identity included.
std::optional<WriterIdentity> temporary_writer(std::string_view file_name);

// The name of a temporary file of `subject` beside it, as every writer names its own:
// ".<subject>.<pid>-<creation>.<unique>.tmp"; without an identity (its creation time
// could not be read) ".<subject>.<unique>.tmp", which only its document's next write
// sweeps.
std::string temporary_file_name(std::string_view subject, const std::optional<WriterIdentity>& writer,
                                std::string_view unique);

// Files and folders a writer makes under a fixed `prefix` in a shared folder (the
// temporary folder, the parent of an install): "<prefix><pid>-<creation>-", to which
// the writer adds what makes the name its own. Without an identity, `prefix` alone.
std::string tagged_prefix(std::string_view prefix, const std::optional<WriterIdentity>& writer);
// The writer of a name made from tagged_prefix(prefix, ...) followed by at least one
// character; nullopt for every other name.
std::optional<WriterIdentity> tagged_writer(std::string_view name, std::string_view prefix);

// The sweeps below walk held folders (platform/held_folders.h): `folder` is held from
// its own root when it lies in one of the own roots of `environment`
// (storage/own_folders.h), else as a root of its own; nothing in it is reached through
// a link, a folder below it that is a link is never entered, and every removal is
// made relative to the held folder. A `folder` that is itself a link, or lies behind
// one inside its own root, is refused with kOwnFolderLinked and nothing is removed.

// Deletes, in `folder` and the folders below it, every temporary whose writer has
// ended. A writer counts as running while a process of its id and creation time is
// listed, or its creation time cannot be read; a process list that cannot be taken
// removes nothing. A missing `folder` has nothing to sweep.
Result<void> remove_ended_writers_temporaries(platform::FileSystem& files,
                                              platform::Directories& directories,
                                              platform::Processes& processes,
                                              const std::string& folder,
                                              platform::Environment* environment = nullptr);

// Which of `writers` have ended, by one process list and the rules above; a process
// list that cannot be taken is the failure.
Result<std::vector<bool>> ended_writers(platform::Processes& processes, const std::vector<WriterIdentity>& writers);

// Deletes, directly in `folder`, every file or folder (with all it holds) named from
// one of `prefixes` by tagged_prefix whose writer has ended; the same rules as above.
// One that a running program holds open stays for a later start.
Result<void> remove_ended_writers_entries(platform::FileSystem& files, platform::Directories& directories,
                                          platform::Processes& processes, const std::string& folder,
                                          const std::vector<std::string_view>& prefixes,
                                          platform::Environment* environment = nullptr);

// Deletes, directly in `folder`, every file or folder named `prefix` and then exactly
// `unique_length` ASCII letters or digits. For names a peer expects, which leave no room
// for the writer's identity: only at a moment when no such writer can be running (the
// desktop's start, before it stages anything). One held open stays for a later start.
Result<void> remove_fixed_name_leftovers(platform::FileSystem& files, platform::Directories& directories,
                                         const std::string& folder, std::string_view prefix,
                                         std::size_t unique_length, platform::Environment* environment = nullptr);

}  // namespace kova::storage
