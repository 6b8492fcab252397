// process_lasso_close through the dispatcher: the answer's text in declaration order,
// and the refusal when nothing official is left.
#include <gtest/gtest.h>

#include <string>

#include "games/governor/desktop_governor.h"
#include "games/resident/resident_state.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

class GovernorCommandsTest : public CommandTableTest {
 protected:
  std::uint32_t run(const std::string& name, const std::string& image) {
    platform::sim::SimProcess p;
    p.exe_name = name;
    p.image_path = image;
    return machine().start_process(std::move(p));
  }
};

TEST_F(GovernorCommandsTest, ClosesTheOfficialProcessAndThenRefuses) {
  run("ProcessLasso.exe", "C:\\Program Files\\Process Lasso\\ProcessLasso.exe");
  const std::uint32_t stray = run("processlasso.exe", "C:\\Users\\gamer\\processlasso.exe");

  const auto closed = invoke("process_lasso_close");
  ASSERT_TRUE(closed.ok) << closed.json;
  EXPECT_EQ(closed.json, R"({"detected":true,"closeable":false,"components":[{"pid":)" + std::to_string(stray) +
                             R"(,"name":"processlasso.exe","path":null,"closeable":false}]})");

  const auto again = invoke("process_lasso_close");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, "\"未找到可安全关闭的 Process Lasso 官方组件\"");
}

// governor_shadow_export: refused before the governor starts, then answered by it;
// an argument of the wrong type is refused before anything runs.
TEST_F(GovernorCommandsTest, ShadowExportNeedsTheStartedGovernor) {
  auto resident = std::make_shared<games::resident::ResidentState>();
  states_.manage(resident, "kova::games::resident::ResidentState");
  EXPECT_EQ(invoke("governor_shadow_export").json, "\"Runtime Governor 尚未启动\"");
  EXPECT_FALSE(invoke("governor_shadow_export", R"({"exportDir":7})").ok);

  auto context = games::games_context(platform(), services_->writer, services_->games_state);
  auto started = games::governor::start_runtime_governor(
      {.resident = resident,
       .context = context,
       .keep_alive = nullptr,
       .start_thread = [](const std::string&, std::function<void()>) -> platform::SysResult<void> { return {}; },
       .on_tick = {},
       .keep_running = [] { return false; },
       .error_line = [](std::string_view) {},
       .background_steps = {}});
  ASSERT_TRUE(started);
  const auto answer = invoke("governor_shadow_export", R"({"exportDir":null})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"当前还没有可导出的 Shadow 诊断数据\"");

  // A folder the page names is taken only when the folder dialog returned it in this
  // run; a file the save dialog returned is no such folder.
  const std::string documents = host().appdata_folder() + "/../../Documents";
  host().dialogs().queue_answer(documents);
  ASSERT_TRUE(invoke("dialog.save", "{}").ok);
  for (const std::string& folder : {documents, std::string("C:\\\\Users"), std::string("exports")}) {
    const auto refused = invoke("governor_shadow_export", R"({"exportDir":")" + folder + R"("})");
    EXPECT_FALSE(refused.ok) << folder;
    EXPECT_TRUE(refused.json.starts_with("\"forbidden path: ")) << refused.json;
  }
  host().dialogs().queue_answer(documents);
  ASSERT_TRUE(invoke("dialog.open", R"({"options":{"directory":true}})").ok);
  const auto picked = invoke("governor_shadow_export", R"({"exportDir":")" + documents + R"("})");
  EXPECT_EQ(picked.json, "\"当前还没有可导出的 Shadow 诊断数据\"");
}

}  // namespace
}  // namespace kova::testing
