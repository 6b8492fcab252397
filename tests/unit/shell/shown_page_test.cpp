// Which page's state reports the window takes when several pages of the loopback
// shell are open: the last one that connected or was shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "platform/shell/shown_page.h"

namespace kova::platform::shell {
namespace {

struct Step {
  const char* report;
  bool taken;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(ShownPageTest, TheWindowFollowsTheLastPageThatConnectedOrWasShown) {
  const std::vector<Case> cases = {
      {"a report that names no page",
       {{R"({"minimized":true})", true}, {R"({"visible":false})", true}}},
      {"a page before it connected",
       {{R"({"page":"a","minimized":true})", false},
        {R"({"page":"a","current":true,"visible":true})", true},
        {R"({"page":"a","minimized":true})", true}}},
      {"a closed tab, then the address in a new one",
       {{R"({"page":"a","current":true,"visible":true})", true},
        {R"({"page":"b","current":true,"visible":true})", true},
        // The old tab's hiding and closing arrive late: they are the old tab's.
        {R"({"page":"a","minimized":true})", false},
        {R"({"page":"a","visible":false})", false},
        {R"({"page":"b","minimized":true})", true}}},
      {"the user goes back to the older tab",
       {{R"({"page":"a","current":true})", true},
        {R"({"page":"b","current":true})", true},
        {R"({"page":"b","minimized":true})", true},
        {R"({"page":"a","current":true,"minimized":false})", true},
        {R"({"page":"b","visible":false})", false}}},
      {"a current flag that is not true",
       {{R"({"page":"a","current":true})", true},
        {R"({"page":"b","current":false})", false},
        {R"({"page":"b","current":"yes"})", false},
        {R"({"page":7,"visible":false})", true}}},
  };
  for (const Case& c : cases) {
    ShownPage shown;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      auto body = json::parse(c.steps[i].report);
      ASSERT_TRUE(body) << c.what;
      EXPECT_EQ(shown.take(*body), c.steps[i].taken)
          << c.what << ", step " << i << ": " << c.steps[i].report;
    }
  }
}

}  // namespace
}  // namespace kova::platform::shell
