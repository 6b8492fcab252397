// The governor's comparison forms, its protected names, the two searches of a
// service command line, the component's two JSON forms and the set helpers.
#include <gtest/gtest.h>

#include "games/governor/background_set_helpers.h"
#include "games/governor/process_lasso.h"
#include "games/governor/process_names.h"
#include "games_fixture.h"
#include "json/writer.h"

namespace kova::games::governor {
namespace {

// Both sides are compared as plain bytes, so each row pins exactly what is stripped and what is
// kept.
TEST(GovernorProcessNames, NormalisesNamesAndImagePaths) {
  struct Case {
    std::string in, out;
  };
  // The first row carries the long-path prefix twice inside quotes and blanks, and all of it goes.
  // The second literal is split because the c of cord is a hex digit and would join the escape
  // before it; its 17 bytes are 11 of text and two invisible characters of 3 each. The third needs
  // its length of 7, or the string would end at the NUL. In the fourth, nested quotes go but Ü
  // stays, so only ASCII letters are lowered. The last trims wide and no-break spaces and keeps
  // forward slashes.
  const Case cases[] = {
      {" \"\\\\?\\\\\\?\\C:\\Games\\Foo.EXE\" ", "c:\\games\\foo.exe"},
      {std::string("Dis\xE2\x80\x8B" "cord\xEF\xBB\xBF.exe", 17), "discord.exe"},
      {std::string("a\0b.exe", 7), "ab.exe"},
      {"'\"Ünïcode.EXE\"'", "Ünïcode.exe"},
      {"\u3000C:/Tools/X.exe\u00A0", "c:/tools/x.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_process_image_path(c.in), c.out) << c.in;
  // With keep, the prefix survives while the letters are still lowered.
  EXPECT_EQ(normalize_process_text("\\\\?\\X.exe", LongPathPrefix::keep), "\\\\?\\x.exe");
  EXPECT_EQ(normalize_rule_name("\u3000 Discord.EXE "), "discord.exe");

  // Case and surrounding blanks do not hide a protected name.
  for (const char* name : {"Steam.exe", " DWM.EXE ", "ProcessLasso.exe", "无畏契约登录器.exe", "Razer Synapse 3.exe"})
    EXPECT_TRUE(is_protected_process_name(name)) << name;
  EXPECT_FALSE(is_protected_process_name("chrome.exe"));
}

TEST(GovernorProcessNames, FileNameOfWindowsPaths) {
  struct Case {
    const char* path;
    std::optional<std::string_view> file;
  };
  // Trailing separators and a final "." are skipped, so b.exe is still found. A final "..", a bare
  // drive, a root and a server with its share have no file name, since the share belongs to the
  // root of the path.
  const Case cases[] = {
      {"C:\\A\\b.exe", "b.exe"},        {"C:/A//b.exe//", "b.exe"},  {"C:\\A\\b.exe\\.", "b.exe"},
      {"C:\\A\\..", std::nullopt},      {"", std::nullopt},          {"C:", std::nullopt},
      {"\\", std::nullopt},             {"\\\\server\\share", std::nullopt},
      {"\\\\server\\share\\x.exe", "x.exe"}, {"\\\\?\\C:\\x.exe", "x.exe"}, {"b.exe", "b.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_file_name(c.path), c.file) << c.path;
}

TEST(ProcessLassoCommandLine, QuotedPartsThenTokens) {
  struct Case {
    const char* line;
    std::optional<std::string> quoted, tokens;
  };
  // In the first row the quoted search returns the whole path, while the token search cuts at
  // blanks and keeps only the piece after "Process ". An unclosed quote still opens a part, but
  // the third row's part ends in " /x", so its file name does not match. Doubled quotes leave the
  // path outside every quoted part.
  const Case cases[] = {
      {R"("C:\Program Files\Process Lasso\ProcessGovernor.exe" /logfolder "C:\Program Files\x" )",
       R"(C:\Program Files\Process Lasso\ProcessGovernor.exe)", R"(Lasso\ProcessGovernor.exe)"},
      {R"("C:\Lasso\ProcessGovernor.exe)", R"(C:\Lasso\ProcessGovernor.exe)", R"(C:\Lasso\ProcessGovernor.exe)"},
      {R"("C:\Lasso\ProcessGovernor.exe /x)", std::nullopt, R"(C:\Lasso\ProcessGovernor.exe)"},
      {R"(C:\Lasso\processlasso.EXE /start)", std::nullopt, R"(C:\Lasso\processlasso.EXE)"},
      {R"(C:\Program Files\Lasso\ProcessGovernor.exe -x)", std::nullopt, R"(Files\Lasso\ProcessGovernor.exe)"},
      {R"(""C:\L\PROCESSGOVERNOR.exe"")", std::nullopt, R"(C:\L\PROCESSGOVERNOR.exe)"},
      {R"(C:\L\ProcessGovernor64.exe C:\L\ProcessGovernor.exe.bak C:\L\ProcessLasso.exe\..)", std::nullopt,
       std::nullopt},
      {"C:/L/ProcessLasso.exe/", std::nullopt, "C:/L/ProcessLasso.exe/"},
      {"", std::nullopt, std::nullopt},
  };
  // Both searches run on each line, because one may find what the other misses.
  for (const auto& c : cases) {
    EXPECT_EQ(find_process_lasso_in_quoted_parts(c.line), c.quoted) << c.line;
    EXPECT_EQ(find_process_lasso_in_tokens(c.line), c.tokens) << c.line;
  }
}

TEST(ProcessLassoComponentForms, ValueSortsKeysAndTextKeepsDeclarationOrder) {
  const ProcessLassoComponent component{120, "LassoInsights.exe", std::nullopt, false};
  // A missing path is written as null in both forms, not left out.
  EXPECT_EQ(json::write_compact(serialize_process_lasso_component(component)),
            R"({"closeable":false,"name":"LassoInsights.exe","path":null,"pid":120})");
  EXPECT_EQ(json::to_compact(ProcessLassoStatus{true, false, {component}}),
            R"({"detected":true,"closeable":false,"components":[{"pid":120,"name":"LassoInsights.exe","path":null,"closeable":false}]})");
}

class BackgroundSetHelpersTest : public testing::GamesTest {};

TEST_F(BackgroundSetHelpersTest, SetOperations) {
  NameSet deselected;
  // B.exe counts as gone because b.exe is a different string here; nothing is normalised first.
  collect_deselected_names({"a.exe", "B.exe"}, {"b.exe"}, deselected);
  EXPECT_EQ(deselected, (NameSet{"a.exe", "B.exe"})) << "a change of case is a deselection";
  NameSet all;
  collect_deselected_names({"a.exe", "b.exe"}, {}, all);
  EXPECT_EQ(all, (NameSet{"a.exe", "b.exe"}));

  // shooter.exe is dropped because the second list names it; system, svchost.exe and kova.exe are
  // dropped without being listed there.
  NameSet manageable;
  collect_manageable_names(context(), {"system", "svchost.exe", "shooter.exe", "kova.exe", "discord.exe"},
                           {"shooter.exe"}, manageable);
  EXPECT_EQ(manageable, (NameSet{"discord.exe"}));

  // Only the keys of the map are collected, so its value type can be a plain int here. The two
  // keys differ in their first part alone and both stay.
  InstanceKeySet keys;
  collect_isolated_process_keys(std::unordered_map<ProcessInstanceKey, int, ProcessInstanceKeyHash>{}, keys);
  EXPECT_TRUE(keys.empty());
  collect_isolated_process_keys(
      std::unordered_map<ProcessInstanceKey, int, ProcessInstanceKeyHash>{{{10, 4}, 1}, {{11, 4}, 2}}, keys);
  EXPECT_EQ(keys, (InstanceKeySet{{10, 4}, {11, 4}}));
}

}  // namespace
}  // namespace kova::games::governor
