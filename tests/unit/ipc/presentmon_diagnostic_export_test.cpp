// The diagnostic export through the desktop's command table: the refusals in their
// order, the save dialog's answer as the only path written, the 2 MiB limit at its
// edge and an existing file replaced with the report's keys in byte order.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

class DiagnosticExport : public CommandTableTest {
 protected:
  std::string folder() {
    return *platform().environment.known_folder(platform::KnownFolder::Documents);
  }
  // The user saves to `path` in the save dialog.
  void pick(const std::string& path) {
    host().dialogs().queue_answer(path);
    ASSERT_EQ(invoke("dialog.save", R"({"options": {"defaultPath": "report.json"}})").json,
              json::write_compact(json::Value(path)));
  }
  RecordingReply::Answer export_report(const json::Value& report, const std::string& path) {
    return invoke("export_presentmon_diagnostic",
                  json::write_compact(json::Value::object({{"report", report}, {"path", path}})));
  }
  static std::string text(const char* message) { return json::write_compact(json::Value(message)); }
};

TEST_F(DiagnosticExport, RefusalsComeInOrderAndWriteNothing) {
  const std::string picked = folder() + "/picked.json";
  const std::string upper = folder() + "/report.JSON";
  const std::string gone = folder() + "/gone/report.json";
  pick(picked);
  pick(upper);
  pick(gone);
  const json::Value report = json::Value::map({{"game_id", "g1"}});
  struct Case {
    const char* name;
    json::Value report;
    std::string path;
    const char* message;
    std::uint32_t folder_query_fault = 0;  // the folder's look fails with it
  };
  const Case cases[] = {
      {"an array, even to a picked path", json::Value::array({1}), picked, "诊断报告格式无效"},
      {"null", json::Value(), picked, "诊断报告格式无效"},
      {"upper-case extension, picked", report, upper, "诊断报告必须保存为 .json 文件"},
      {"no extension", report, folder() + "/report", "诊断报告必须保存为 .json 文件"},
      {"only a dot name", report, folder() + "/.json", "诊断报告必须保存为 .json 文件"},
      {"never picked", report, folder() + "/other.json", "诊断报告保存路径无效"},
      {"no folder part", report, "report.json", "诊断报告保存路径无效"},
      {"picked in a missing folder", report, gone, "诊断报告保存目录不存在"},
      {"picked in a folder that cannot be looked at", report, picked,
       "读取诊断报告保存目录失败: 拒绝访问。 (os error 5)", platform::win32::kAccessDenied},
  };
  for (const Case& c : cases) {
    if (c.folder_query_fault) faults().fail_next("GetFileAttributesExW", c.folder_query_fault);
    const auto answer = export_report(c.report, c.path);
    faults().clear();
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.json, text(c.message)) << c.name;
  }
  EXPECT_FALSE(platform().files.metadata(picked));
  EXPECT_FALSE(platform().files.metadata(folder() + "/gone"));
  EXPECT_FALSE(invoke("export_presentmon_diagnostic", R"({"report": {}})").ok);
}

TEST_F(DiagnosticExport, TheLimitIsTwoMebibytesOfPrettyJsonInclusive) {
  const std::string path = folder() + "/big.json";
  pick(path);
  // {"a": "<text>"} pretty-printed is the text and 13 bytes.
  const std::string at_limit(2'097'152 - 13, 'x');
  const auto written = export_report(json::Value::map({{"a", at_limit}}), path);
  ASSERT_TRUE(written.ok) << written.json;
  EXPECT_EQ(written.json, json::write_compact(json::Value(path)));
  EXPECT_EQ(platform().files.read_file(path)->size(), 2'097'152u);

  const auto refused = export_report(json::Value::map({{"a", at_limit + "x"}}), path);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, text("诊断报告超过 2 MB 安全上限"));
  EXPECT_EQ(platform().files.read_file(path)->size(), 2'097'152u);
}

TEST_F(DiagnosticExport, AnExistingFileIsReplacedWithSortedPrettyJson) {
  const std::string path = folder() + "/report.json";
  ASSERT_TRUE(platform().files.write_whole(path, std::string_view("old")));
  pick(path);
  // As the page sends it: members in any order, nested ones too.
  const auto answer = invoke("export_presentmon_diagnostic",
                             R"({"path": )" + json::write_compact(json::Value(path)) +
                                 R"(, "report": {"b": 1, "a": {"d": [true, null], "c": 2.5}}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, json::write_compact(json::Value(path)));
  EXPECT_EQ(*platform().files.read_file(path),
            "{\n  \"a\": {\n    \"c\": 2.5,\n    \"d\": [\n      true,\n      null\n    ]\n  },\n  "
            "\"b\": 1\n}");
}

// The save dialog answers in the machine's own form, as Windows does; the export
// writes there, whether the person picked the path or accepted the suggestion.
TEST_F(DiagnosticExport, TheDialogsOwnFormOfThePathIsWritten) {
  EXPECT_EQ(folder(), "C:\\Users\\Player\\Documents");
  struct Case {
    const char* name;
    std::optional<std::string> picked;  // nullopt: the suggestion accepted
    std::string path;
  };
  const Case cases[] = {
      {"picked", "C:\\Users\\Player\\Documents\\picked.json", "C:\\Users\\Player\\Documents\\picked.json"},
      {"suggested", std::nullopt, "C:\\Users\\Player\\Documents\\report.json"},
  };
  for (const Case& c : cases) {
    if (c.picked) host().dialogs().queue_answer(*c.picked);
    ASSERT_EQ(invoke("dialog.save", R"({"options": {"defaultPath": "report.json"}})").json,
              json::write_compact(json::Value(c.path)))
        << c.name;
    const auto answer = export_report(json::Value::map({{"game_id", "g1"}}), c.path);
    ASSERT_TRUE(answer.ok) << c.name << " " << answer.json;
    EXPECT_EQ(answer.json, json::write_compact(json::Value(c.path))) << c.name;
    EXPECT_EQ(read_host_file(host().host_file(c.path)), "{\n  \"game_id\": \"g1\"\n}") << c.name;
  }
}

}  // namespace
}  // namespace kova::testing
