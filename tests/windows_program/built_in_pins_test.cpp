// The digests the Windows build accepts for its downloads when nothing is configured:
// each must be the SHA-256 of a published file, never a placeholder no file matches
// (a download then always fails its check and nothing can ever be installed).
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "measure/presentmon/presentmon_package_pin.h"
#include "update/webview2_installer.h"

namespace {

TEST(BuiltInPins, EachIsTheDigestOfAPublishedFile) {
  struct Pin {
    const char* what;
    std::string sha256;
  };
  const Pin pins[] = {{"PresentMon package", kova::measure::presentmon_package_pin().sha256},
                      {"WebView2 installer", kova::update::webview2_installer_pin(nullptr).sha256}};
  for (const Pin& pin : pins) {
    EXPECT_EQ(pin.sha256.size(), 64u) << pin.what;
    EXPECT_EQ(pin.sha256.find_first_not_of("0123456789ABCDEF"), std::string::npos) << pin.what;
    EXPECT_NE(pin.sha256.find_first_not_of('0'), std::string::npos) << pin.what << " is all zeros";
  }
}

TEST(BuiltInPins, TheConfiguredWebView2InstallerStillReplacesTheBuiltInOne) {
  const auto settings = kova::json::parse(R"({"size":1234,"sha256":")" + std::string(64, 'B') + R"("})");
  ASSERT_TRUE(settings);
  const auto pin = kova::update::webview2_installer_pin(&*settings);
  EXPECT_EQ(pin.size, 1234u);
  EXPECT_EQ(pin.sha256, std::string(64, 'B'));
}

}  // namespace
