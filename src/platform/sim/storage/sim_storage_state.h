#pragma once
// The simulated machine's storage: the volumes beside its system drive (each with the
// free bytes the user may take and whether it is write-protected) and the reparse
// points that host links cannot say (junctions, cloud placeholders).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform::sim {

// A drive letter's volume beside the system drive (C: is the machine's root folder,
// with the host's free space): it lives under "volumes/<letter>" there and counts its
// free bytes: writes take them, deletes give them back, a write that does not fit
// fails.
struct SimVolume {
  std::string letter;  // "D"
  std::uint64_t free_bytes = 0;
  bool read_only = false;
  // Machine time every write to the volume takes (a slow or busy disk).
  std::uint64_t write_delay_ms = 0;

  bool operator==(const SimVolume&) const = default;
};

// An entry that carries a reparse tag: `host_path` is its file below the machine's
// root ("Users/Player/AppData/Roaming"), as the machine resolved it.
struct SimReparsePoint {
  std::string host_path;
  std::uint32_t tag = 0;

  bool operator==(const SimReparsePoint&) const = default;
};

// Who may read an entry whose security another program (or the user, as an
// administrator) set: the accounts named in its access list. An entry without a rule
// of its own takes the rule of its nearest folder that has one; without any, the
// desktop user reads it.
struct SimAccessRule {
  std::string host_path;
  std::vector<std::string> readers;

  bool operator==(const SimAccessRule&) const = default;
};

// Who may write, rename or delete in a folder whose access list the program made for
// it (elevated, for what it hands to another program): the accounts named. An entry
// without a rule of its own takes the rule of its nearest folder that has one; without
// any, the desktop user's own programs write there as in the rest of the profile.
struct SimWriteRule {
  std::string host_path;
  std::vector<std::string> writers;

  bool operator==(const SimWriteRule&) const = default;
};

// Whether an access list lets the signed-in user read (unelevated): it names the
// user (by name, alone or after a domain), the "Users" group, "Authenticated Users"
// or "Everyone"; names compare without regard to case, as account names do.
bool desktop_user_among(const std::vector<std::string>& readers, std::string_view user_name);

// Another program that holds a folder open without delete sharing: renames of the
// folder (or of anything below it) fail with `code` (5, 32 or 33) until the machine's
// clock reaches `until_filetime`.
struct SimFolderHold {
  std::string host_path;
  std::uint32_t code = 0;
  std::uint64_t until_filetime = 0;

  bool operator==(const SimFolderHold&) const = default;
};

// How Microsoft's WebView2 installer behaves when it runs on the machine: with
// "/silent" and "/install" it installs `version` as the machine's runtime (unless
// `installs` is false) and leaves with `exit_code`; while `hold` is set it waits
// before any of that, as an installer stuck behind a system policy would.
struct SimWebView2Installer {
  std::uint32_t exit_code = 0;
  bool installs = true;
  bool hold = false;
  std::string version = "120.0.2210.91";

  bool operator==(const SimWebView2Installer&) const = default;
};

}  // namespace kova::platform::sim
