// An error text quotes at most 200 characters of an input, whatever its size: a page
// that sends a megabyte gets a short refusal back, and the log stays short too.
#include <gtest/gtest.h>

#include "json/json.h"
#include "power_plan/power_plan_state.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

class QuotedInputTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    states_.manage(state_, "kova::power_plan::PowerPlanState");
  }
  std::shared_ptr<power_plan::PowerPlanState> state_ =
      std::make_shared<power_plan::PowerPlanState>();
};

TEST_F(QuotedInputTest, AHugeInputIsQuotedByItsBeginningOnly) {
  // A megabyte of "C:\aaa…" or of GUID-like digits; each error shows 200 characters
  // of it and "…".
  const std::string huge_path = "C:\\" + std::string(1'000'000, 'a');
  const std::string huge_guid(1'000'000, 'g');
  const std::string kept_path = huge_path.substr(0, 200) + "…";
  struct Case {
    const char* name;
    std::string command;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"an unpicked path", "fs.write_text_file",
       json::write_compact(json::Value::object({{"path", huge_path}, {"contents", "x"}})),
       "forbidden path: " + kept_path},
      {"a scheme that is no GUID", "power_plan",
       R"({"request":{"action":"save_custom","source_guid":")" + huge_guid + R"(","edits":[]}})",
       "无效电源方案 GUID: " + std::string(200, 'g') + "…"},
  };
  for (const Case& c : cases) {
    const auto answer = invoke(c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.json, json::write_compact(json::Value(c.message))) << c.name;
  }

  // The simulated desktop logs each dialog in one line, the page's title and answer
  // quoted the same way.
  std::vector<std::string> lines;
  host().dialogs().set_log([&lines](const std::string& line) { lines.push_back(line); });
  const std::string title(1 << 20, 't');
  host().dialogs().queue_answer(huge_path);
  ASSERT_TRUE(invoke("dialog.save", json::write_compact(json::Value::object(
                                        {{"options", json::Value::object({{"title", title}})}})))
                  .ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "对话框「保存文件」 " + std::string(200, 't') + "…: " + kept_path);
}

}  // namespace
}  // namespace kova::testing
