#pragma once
// The machine control's storage ops: what a person does to the machine's volumes and
// reparse points.
//
// {"op": "volume", "letter": "D", "free_bytes"?: N, "read_only"?: bool, "remove"?: true}
// adds or changes a volume (a new one needs "free_bytes"), or takes its listing away
// (its files stay); answers {"letter", "free_bytes", "read_only"} as it is afterwards.
//
// {"op": "reparse", "path": P, "kind": "junction" | "cloud" | "none", "target"?: T}:
// "junction" makes P (which must not exist) a junction to the folder T; "cloud" marks
// the existing entry P as a cloud placeholder; "none" takes a recorded tag away.
// Answers {"path", "tag"}.
//
// {"op": "file_time", "path": P, "last_write"?: FILETIME}: another program sets the
// file's last-write time (SetFileTime with FILE_WRITE_ATTRIBUTES, which no sharing
// mode of an open handle refuses); without "last_write" it is only read. A later
// write moves the time again. Answers {"path", "last_write"} as the file has it.
//
// {"op": "acl", "path": P, "readers"?: [account, ...]}: another program sets who may
// read the existing file or folder P ("Administrators" and "SYSTEM" only: the
// signed-in user, unelevated, no longer can; "Users" or "Everyone" again: it can);
// without "readers" the rule is only read. Answers {"path", "readers",
// "desktop_user_reads"}.
//
// {"op": "hold_folder", "path": P, "code": 5 | 32 | 33, "seconds": S}: another program
// holds the existing folder P for S seconds of machine time; renames of P (and of
// anything below it) fail with the code meanwhile. Seconds 0 lets it go. Answers
// {"path", "code", "until"} (a FILETIME).
//
// {"op": "user_file", "action": "write" | "rename" | "delete", "path": P, "to"?: T,
// "content"?: text, "replace"?: bool}: a program of the desktop user, unelevated,
// writes the file P (created or truncated, then "content"), renames P to T
// (replacing a file there with "replace") or deletes the file or empty folder P, as
// Windows lets it: a folder only administrators and SYSTEM write (one the program made
// for what it hands over) refuses it with access denied, and an open handle's sharing
// refuses it as any other program's call. Answers {"path", "action"}; a refusal names
// the system's error and its code.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/files.h"

namespace kova::platform::sim {

class SimMachine;

Result<json::Value> apply_volume_request(SimMachine& machine, const json::Value& request);
Result<json::Value> apply_reparse_request(SimMachine& machine, const std::string& drive_root,
                                          const json::Value& request);
Result<json::Value> apply_acl_request(SimMachine& machine, const std::string& drive_root,
                                      const json::Value& request);
Result<json::Value> apply_file_time_request(SimMachine& machine, const std::string& drive_root,
                                            const json::Value& request);

Result<json::Value> apply_user_file_request(SimMachine& machine, FileSystem* files, const std::string& drive_root,
                                            const json::Value& request);

Result<json::Value> apply_folder_hold_request(SimMachine& machine, const std::string& drive_root,
                                              const json::Value& request, std::uint64_t now_filetime);

}  // namespace kova::platform::sim
