// Which shell operations a page may call: the window "main" on the local origin gets
// exactly the granted operations; everyone else gets none.
#include <gtest/gtest.h>

#include "config/access_table.h"

namespace kova::config {
namespace {

std::string verdict(const AccessTable& table, std::string_view id, CallSite site) {
  const auto result = check_shell_call(table, id, site);
  return result ? "allowed" : result.error().message;
}

TEST(AccessTable, WindowOriginAndIdentifierDecide) {
  const AccessTable table = build_access_table();
  const CallSite main_local{"main", "main", true};
  const CallSite main_remote{"main", "main", false};
  const CallSite other_local{"settings", "settings", true};
  const CallSite prefixed{"main-2", "main-2", true};
  struct Case {
    CallSite site;
    std::string_view id;
    std::string_view expected;
  } cases[] = {
      {main_local, "window.minimize", "allowed"},
      {main_local, "window.toggle_maximize", "allowed"},
      {main_local, "window.start_dragging", "allowed"},
      {main_local, "window.internal_toggle_maximize", "allowed"},
      {main_local, "window.is_maximized", "allowed"},
      {main_local, "event.listen", "allowed"},
      {main_local, "event.emit_to", "allowed"},
      {main_local, "dialog.save", "allowed"},
      {main_local, "fs.write_text_file", "allowed"},
      {main_local, "opener.reveal_item_in_dir", "allowed"},
      {main_local, "tray.set_tooltip", "allowed"},
      {main_local, "menu.set_as_help_menu", "allowed"},
      // Granted to no one: setters, other windows, autostart, the shell's updater,
      // other file operations, opening a path with its program.
      {main_local, "window.set_size", "Command window.set_size not allowed by ACL"},
      {main_local, "window.create", "Command window.create not allowed by ACL"},
      {main_local, "autostart.enable", "Command autostart.enable not allowed by ACL"},
      {main_local, "updater.check", "Command updater.check not allowed by ACL"},
      {main_local, "fs.remove", "Command fs.remove not allowed by ACL"},
      {main_local, "fs.read_file", "Command fs.read_file not allowed by ACL"},
      {main_local, "opener.open_path", "Command opener.open_path not allowed by ACL"},
      // The right operation from the wrong place.
      {main_remote, "window.minimize", "Command window.minimize not allowed by ACL"},
      {main_remote, "window.is_maximized", "Command window.is_maximized not allowed by ACL"},
      {other_local, "window.close", "Command window.close not allowed by ACL"},
      {other_local, "event.listen", "Command event.listen not allowed by ACL"},
      {prefixed, "window.minimize", "Command window.minimize not allowed by ACL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verdict(table, c.id, c.site), c.expected) << c.site.window_label << " " << c.site.local_origin << " "
                                                        << c.id;
}

TEST(AccessTable, EveryGrantIsForTheMainWindowOnTheLocalOrigin) {
  const AccessTable table = build_access_table();
  const Grant main{.windows = {"main"}, .webviews = {}, .local_origin_only = true};
  for (const auto& [id, grants] : table.allowed) {
    EXPECT_TRUE(is_shell_operation(id)) << id;
    for (const Grant& grant : grants) EXPECT_EQ(grant, main) << id;
  }
  // Listed twice, through the read-only set and on its own; it acts as one grant.
  EXPECT_EQ(table.allowed.at("window.is_maximized").size(), 2u);
  EXPECT_TRUE(table.denied.empty());
}

TEST(AccessTable, OnlyShellComponentsAreChecked) {
  for (std::string_view id : {"window.minimize", "fs.anything", "autostart.enable", "updater.install"})
    EXPECT_TRUE(is_shell_operation(id)) << id;
  // The program's own commands go to its handler unchecked.
  for (std::string_view id : {"startup_recovery_status", "tweak_apply", "app_update", "window", "window.", "fsx.read"})
    EXPECT_FALSE(is_shell_operation(id)) << id;
}

TEST(AccessTable, TheUrlOpenerTakesWebAndMailLinksOnly) {
  const AccessTable table = build_access_table();
  for (std::string_view url : {"https://example.org/a?b=c#d", "http://x", "mailto:someone@example.org",
                               "tel:+4912345", "https://"}) {
    EXPECT_TRUE(check_open_url(table, url)) << url;
  }
  for (std::string_view url : {"file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)", "HTTPS://x",
                               " https://x", "ms-settings:display", ""}) {
    const auto result = check_open_url(table, url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().message, "Not allowed to open url " + std::string(url));
  }
}

TEST(AccessTable, TextFilesReachOnlyPathsPickedInThisRun) {
  PickedPaths picked;
  const std::string saved = "C:\\Users\\p\\Documents\\plan.json";
  EXPECT_EQ(picked.check(saved).error().message, "forbidden path: " + saved);
  picked.add(saved);
  EXPECT_TRUE(picked.check(saved));
  for (std::string other : {saved + ".bak", std::string("C:\\Users\\p\\Documents"),
                            std::string("C:\\Users\\p\\Documents\\..\\Documents\\plan.json"),
                            std::string("c:\\users\\p\\documents\\plan.json")}) {
    EXPECT_EQ(picked.check(other).error().message, "forbidden path: " + other);
  }
  // A later run starts with nothing picked.
  EXPECT_FALSE(PickedPaths().check(saved));
}

TEST(AccessTable, GlobPatterns) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  } cases[] = {
      {"main", "main", true},      {"main", "main2", false},   {"main*", "main-2", true},
      {"*", "", true},             {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
      {"ma?n", "main", true},      {"ma?n", "man", false},     {"http://*", "http://", true},
      {"*.json", "a.json.x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace kova::config
