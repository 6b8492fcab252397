#include "games/icons/exe_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/icons/default_game_icon.h"
#include "games/icons/icon_pixels.h"
#include "games/icons/png_image.h"
#include "platform/sim/desktop/sim_shell_icons.h"
#include "storage/base64.h"
#include "support/sim_test.h"

namespace kova::games {
namespace {

using Pixels = std::vector<std::uint8_t>;

TEST(IconPixelsTest, BgraBecomesRgbaAndAnIconWithoutAlphaGetsOne) {
  struct Case {
    const char* name;
    Pixels in;
    Pixels out;
  };
  const Case cases[] = {
      {"alpha present: colours swapped, alpha kept", {1, 2, 3, 0, 4, 5, 6, 128}, {3, 2, 1, 0, 6, 5, 4, 128}},
      {"no alpha anywhere: coloured opaque, black clear", {1, 2, 3, 0, 0, 0, 0, 0}, {3, 2, 1, 255, 0, 0, 0, 0}},
      {"one colour byte is enough", {0, 0, 9, 0}, {9, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    Pixels pixels = c.in;
    bgra_icon_to_rgba(pixels);
    EXPECT_EQ(pixels, c.out) << c.name;
  }
}

TEST(PngImageTest, TheDefaultIconIs128PixelRgba) {
  const auto png = default_game_icon_png();
  ASSERT_GE(png.size(), 26u);
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
  EXPECT_EQ(png[24], 8) << "8 bits per channel";
  auto image = decode_png_rgba(png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 128u);
  EXPECT_EQ(image->height, 128u);
}

class ExeIconTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::write_host_file(host().root() + "/Games/game.exe", "MZ");
    testing::write_host_file(host().root() + "/Games/plain.exe", "MZ");
  }
  platform::sim::SimShellIcons& shell() { return host().shell_icons(); }
  std::string url(const std::string& path) { return exe_icon_data_url(shell(), cache_, path); }
  static RgbaImage decoded(const std::string& url) {
    EXPECT_TRUE(url.starts_with(kPngDataUrlPrefix)) << url.substr(0, 40);
    auto bytes = storage::base64_decode(std::string_view(url).substr(std::string_view(kPngDataUrlPrefix).size()));
    EXPECT_TRUE(bytes);
    auto image = decode_png_rgba(bytes.value_or(Pixels{}));
    EXPECT_TRUE(image);
    return image.value_or(RgbaImage{});
  }
  void expect_nothing_held() {
    EXPECT_EQ(shell().live_icons(), 0u);
    EXPECT_EQ(shell().live_gdi_objects(), 0u);
  }
  static constexpr const char* kGame = "C:\\Games\\game.exe";
  IconCache cache_;
};

TEST_F(ExeIconTest, TheFilesOwnIconIsReadOnceAndGivesItsHandlesBack) {
  shell().set_file_icon(kGame, platform::sim::solid_icon(48, 0x80112233));
  const std::string first = url(kGame);
  const RgbaImage image = decoded(first);
  EXPECT_EQ(image.width, 48u);
  EXPECT_EQ((Pixels(image.rgba.begin(), image.rgba.begin() + 4)), (Pixels{0x11, 0x22, 0x33, 0x80}));
  expect_nothing_held();
  const auto calls = shell().file_icon_calls();
  EXPECT_EQ(url(kGame), first);
  EXPECT_EQ(shell().file_icon_calls(), calls);

  // An icon without alpha shows opaque, not invisible.
  const RgbaImage generic = decoded(url("C:\\Games\\plain.exe"));
  EXPECT_EQ(generic.width, 32u);
  EXPECT_EQ(generic.rgba[3], 255);
}

// Every failing step falls back to the shell's small image, then to the default
// icon, and nothing taken on the way is kept.
TEST_F(ExeIconTest, EachFailingStepFallsBackWithoutKeepingAHandle) {
  struct Case {
    const char* name;
    const char* fault;  // nullptr: the icon itself cannot be used
    platform::sim::SimIconImage icon;
  };
  auto monochrome = platform::sim::solid_icon(32, 0);
  monochrome.has_color = false;
  const Case cases[] = {
      {"SHGetFileInfoW", "SHGetFileInfoW", platform::sim::generic_application_icon()},
      {"GetIconInfo", "GetIconInfo", platform::sim::generic_application_icon()},
      {"GetObjectW", "GetObjectW", platform::sim::generic_application_icon()},
      {"GetDIBits", "GetDIBits", platform::sim::generic_application_icon()},
      {"no colour bitmap", nullptr, monochrome},
      {"wider than 256", nullptr, platform::sim::solid_icon(512, 0xFF000000)},
  };
  const Pixels small_png = *encode_png_rgba(Pixels(4 * 4 * 4, 0x7F), 4, 4);
  for (const bool shell_has_small : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (shell_has_small ? " / small image" : " / default"));
      IconCache fresh;
      shell().set_file_icon(kGame, c.icon);
      shell().set_icon_png(kGame, shell_has_small ? small_png : Pixels{});
      if (c.fault) faults().fail_next(c.fault, platform::win32::kAccessDenied);
      const RgbaImage image = decoded(exe_icon_data_url(shell(), fresh, kGame));
      EXPECT_EQ(image.width, shell_has_small ? 4u : 128u);
      expect_nothing_held();
      faults().clear();
    }
  }
  // A missing file has no icon at all.
  EXPECT_EQ(decoded(url("C:\\Games\\gone.exe")).width, 128u);
  expect_nothing_held();
}

}  // namespace
}  // namespace kova::games
