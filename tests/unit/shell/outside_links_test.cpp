// Which links of the page that ask for a new window leave the application.
#include "platform/shell/outside_links.h"

#include <gtest/gtest.h>

namespace kova::platform::shell {
namespace {

TEST(OutsideLinks, WebMailAndTelephoneAddressesLeaveAndNothingElse) {
  struct Case {
    const char* uri;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/page", true},
      {"http://example.com", true},
      {"HTTPS://Example.com", true},
      {"mailto:support@example.com?subject=Kova", true},
      {"MailTo:support@example.com", true},
      {"tel:+86-10-1234-5678", true},
      {"https:", false},
      {"https://", false},
      {"mailto:", false},
      {"tel:", false},
      {"file:///C:/Windows/System32/cmd.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:display", false},
      {"search-ms:query=kova", false},
      {"httpx://example.com", false},
      {"about:blank", false},
      {"", false},
      {"no scheme at all", false},
  };
  // A failure prints the address, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(opens_outside(c.uri), c.opens) << c.uri;
}

}  // namespace
}  // namespace kova::platform::shell
