// What the window is, and whether the page is open, when several documents of the
// loopback shell's page come and go: windows, tabs, reloads and a browser that ended
// without a word.
#include "platform/shell/page_documents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"

namespace kova::platform::shell {
namespace {

// One step: a state report (JSON), or a stream of document `id` opening ("+id") or
// ending ("-id"); then what the window took from a report and whether the page is open.
struct Step {
  std::string what;
  std::optional<bool> visible = std::nullopt;
  std::optional<bool> minimized = std::nullopt;
  bool open = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(PageDocumentsTest, TheWindowIsShownWhileAnyDocumentIsAndThePageOpenWhileOneHoldsAStream) {
  const std::vector<Case> cases = {
      {"a report that names no document is taken as it stands",
       {{R"({"minimized":true})", std::nullopt, true, false}, {R"({"visible":false})", false, std::nullopt, false}}},
      {"two windows: closing the newer one leaves the older shown",
       {{"+a", {}, {}, true},
        {R"({"page":"a","visible":true,"minimized":false})", true, false, true},
        {"+b", {}, {}, true},
        {R"({"page":"b","visible":true,"minimized":false})", true, false, true},
        // The closing window hides, then goes; its stream ends after or before.
        {R"({"page":"b","minimized":true})", true, false, true},
        {R"({"page":"b","visible":false})", true, false, true},
        {"-b", {}, {}, true},
        {R"({"page":"a","minimized":false})", true, false, true}}},
      {"the window is minimised only while every shown document is hidden",
       {{"+a", {}, {}, true}, {"+b", {}, {}, true},
        {R"({"page":"a","minimized":true})", true, false, true},
        {R"({"page":"b","minimized":true})", true, true, true},
        {R"({"page":"a","minimized":false})", true, false, true}}},
      {"the last document that goes hides the window and closes the page",
       {{"+a", {}, {}, true},
        {R"({"page":"a","visible":false})", false, std::nullopt, false},
        {"-a", {}, {}, false}}},
      {"a closing document's hiding that arrives after its going is its own",
       {{"+a", {}, {}, true},
        {R"({"page":"a","visible":false})", false, std::nullopt, false},
        {R"({"page":"a","minimized":true})", false, true, false},
        {"-a", {}, {}, false},
        {R"({"page":"a","minimized":false})", false, false, false}}},
      {"a browser that ended without a word: its stream ends, and nothing else",
       {{"+a", {}, {}, true},
        {R"({"page":"a","visible":true,"minimized":false})", true, false, true},
        {"-a", {}, {}, false},
        // The new page's window is what the window is; the dead one counts no more.
        {"+b", {}, {}, true},
        {R"({"page":"b","minimized":true})", true, true, true}}},
      {"a document back from the history reports before its stream reconnects",
       {{"+a", {}, {}, true}, {R"({"page":"a","visible":false})", false, std::nullopt, false}, {"-a", {}, {}, false},
        {R"({"page":"a","visible":true,"minimized":false})", true, false, false},
        {"+a", {}, {}, true}}},
      {"a reload: the old document goes, the new one connects",
       {{"+old", {}, {}, true}, {R"({"page":"old","visible":false})", false, std::nullopt, false}, {"-old", {}, {}, false},
        {"+new", {}, {}, true},
        {R"({"page":"new","visible":true,"minimized":false})", true, false, true}}},
      {"an id that is too long or not text counts as the unnamed document",
       {{"+", {}, {}, true}, {R"({"page":7,"visible":false})", false, std::nullopt, true},
        {std::string(R"({"page":")") + std::string(65, 'x') + R"(","minimized":true})", true, true, true}}},
  };
  for (const Case& c : cases) {
    PageDocuments documents;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const std::string where = std::string(c.name) + ", step " + std::to_string(i) + ": " + step.what;
      if (step.what.starts_with('+')) {
        documents.stream_opened(step.what.substr(1));
      } else if (step.what.starts_with('-')) {
        documents.stream_ended(step.what.substr(1));
      } else {
        auto body = json::parse(step.what);
        ASSERT_TRUE(body) << where;
        const WindowReport window = documents.report(*body);
        EXPECT_EQ(window.visible, step.visible) << where;
        EXPECT_EQ(window.minimized, step.minimized) << where;
      }
      EXPECT_EQ(documents.open(), step.open) << where;
    }
  }
}

}  // namespace
}  // namespace kova::platform::shell
