#include "config/access_table.h"

#include <array>

#include "core/text.h"

namespace kova::config {
namespace {

struct ComponentGrants {
  std::string_view component;
  std::vector<std::string_view> operations;
};

// What the page may call, by component. Everything else a component offers (window
// setters, other windows, autostart, the shell's own updater, every other file
// operation, opening a path with its default program) is refused.
const std::vector<ComponentGrants>& granted_operations() {
  static const std::vector<ComponentGrants> grants = {
      {"window",
       {"minimize", "toggle_maximize", "close", "start_dragging", "internal_toggle_maximize", "get_all_windows",
        "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
        "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
        "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title", "theme",
        "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
        "activity_name", "scene_identifier"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "create_default", "get", "items", "append", "prepend", "insert", "remove", "remove_at", "popup",
        "text", "set_text", "is_checked", "set_checked", "is_enabled", "set_enabled", "set_icon", "set_accelerator",
        "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu", "set_as_help_menu"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"resources", {"close"}},
      {"app",
       {"name", "version", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"dialog", {"message", "open", "save"}},
      {"fs", {"read_text_file", "write_text_file"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
  };
  return grants;
}

// Components the shell registers; an identifier of any of them is a shell call.
constexpr std::array<std::string_view, 14> kShellComponents = {
    "window", "event", "path", "image", "menu", "tray", "resources", "app", "webview", "dialog", "fs", "opener",
    "autostart", "updater"};

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns)
    if (glob_match(p, text)) return true;
  return false;
}

bool grant_matches(const Grant& grant, const CallSite& site) {
  if (grant.local_origin_only && !site.local_origin) return false;
  if (!any_match(grant.windows, site.window_label)) return false;
  // A grant that names no web view holds for every web view of its windows.
  return grant.webviews.empty() || any_match(grant.webviews, site.webview_label);
}

bool any_grant_matches(const std::map<std::string, std::vector<Grant>, std::less<>>& map,
                       std::string_view identifier, const CallSite& site) {
  const auto it = map.find(identifier);
  if (it == map.end()) return false;
  for (const Grant& grant : it->second)
    if (grant_matches(grant, site)) return true;
  return false;
}

bool scope_matches(const std::vector<std::map<std::string, std::string>>& entries, std::string_view key,
                   std::string_view value) {
  for (const auto& entry : entries) {
    const auto it = entry.find(std::string(key));
    if (it != entry.end() && glob_match(it->second, value)) return true;
  }
  return false;
}

}  // namespace

AccessTable build_access_table() {
  AccessTable table;
  const Grant main_window{.windows = {"main"}, .webviews = {}, .local_origin_only = true};
  for (const ComponentGrants& component : granted_operations())
    for (const std::string_view operation : component.operations)
      table.allowed[std::string(component.component) + "." + std::string(operation)].push_back(main_window);
  // Granted once through the window's read-only set and once on its own; two equal
  // grants act as one.
  table.allowed["window.is_maximized"].push_back(main_window);
  ScopeEntries urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.allow.push_back({{"url", pattern}});
  table.global_scopes["opener"] = std::move(urls);
  return table;
}

bool is_shell_operation(std::string_view identifier) {
  const std::size_t dot = identifier.find('.');
  if (dot == std::string_view::npos || dot + 1 == identifier.size()) return false;
  const std::string_view component = identifier.substr(0, dot);
  for (const std::string_view known : kShellComponents)
    if (component == known) return true;
  return false;
}

Result<void> check_shell_call(const AccessTable& table, std::string_view identifier, const CallSite& site) {
  const auto refused = [&] { return fail("Command " + std::string(identifier) + " not allowed by ACL"); };
  if (any_grant_matches(table.denied, identifier, site)) return refused();
  if (!any_grant_matches(table.allowed, identifier, site)) return refused();
  return {};
}

Result<void> check_open_url(const AccessTable& table, std::string_view url) {
  const auto it = table.global_scopes.find("opener");
  const bool allowed = it != table.global_scopes.end() && scope_matches(it->second.allow, "url", url) &&
                       !scope_matches(it->second.deny, "url", url);
  if (!allowed) return fail("Not allowed to open url " + std::string(url));
  return {};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with one back-track point per '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void PickedPaths::add(std::string path) {
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(path));
}

Result<void> PickedPaths::check(std::string_view path) const {
  std::lock_guard lock(mutex_);
  if (paths_.find(path) == paths_.end()) return fail("forbidden path: " + text::excerpt(path));
  return {};
}

}  // namespace kova::config
