#pragma once
// Which operations of the desktop shell itself (window handling, events, dialogs,
// text files, the URL opener...) a page may call, from which window and origin.
// The program's own commands are not in it: the shell hands every identifier that
// names none of its components straight to the program's command handler.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::config {

// Identifiers are "<component>.<operation>", for example "window.minimize".
struct Grant {
  // Glob patterns ('*' any run, '?' one character) over the calling window's label.
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  // Only the embedded front end's own origin; a remote page is granted nothing.
  bool local_origin_only = true;
  bool operator==(const Grant&) const = default;
};

struct ScopeEntries {
  // Each entry maps a key ("url") to a pattern.
  std::vector<std::map<std::string, std::string>> allow;
  std::vector<std::map<std::string, std::string>> deny;
};

struct AccessTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  // Component -> scope merged into every call of that component.
  std::map<std::string, ScopeEntries, std::less<>> global_scopes;
};

// Who makes a call, as the shell saw it.
struct CallSite {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_origin = false;
};

// The table of this build: every grant for the window "main" and the local origin.
AccessTable build_access_table();

// Whether `identifier` names an operation of one of the shell's components (and so
// is checked against the table rather than passed to the program).
bool is_shell_operation(std::string_view identifier);

// "Command <identifier> not allowed by ACL" unless a grant matches and no denial does.
Result<void> check_shell_call(const AccessTable& table, std::string_view identifier, const CallSite& site);

// The URL opener's scope: "Not allowed to open url <url>" outside its patterns.
Result<void> check_open_url(const AccessTable& table, std::string_view url);

// '*' matches any run of characters, '?' exactly one; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Exactly the paths the user picked in one kind of dialog during this run, compared
// byte for byte. Safe from any thread.
class PickedPaths {
 public:
  void add(std::string path);
  // "forbidden path: <path>" for any path not picked in this run.
  Result<void> check(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

// What each dialog handed out in this run: a file the save dialog returned may be
// written, a file the open dialog returned read, a folder the folder dialog returned
// written into. A pick of one kind opens nothing of another. The match is on the
// text; what a picked path leads to when it is opened (a link planted after the
// pick) is the opener's check (platform/picked_file.h).
struct PickedPlaces {
  std::shared_ptr<PickedPaths> saved = std::make_shared<PickedPaths>();
  std::shared_ptr<PickedPaths> opened = std::make_shared<PickedPaths>();
  std::shared_ptr<PickedPaths> folders = std::make_shared<PickedPaths>();
};

}  // namespace kova::config
