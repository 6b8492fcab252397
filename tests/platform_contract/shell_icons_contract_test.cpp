// A file's icon as the shell gives it: the handle and its bitmaps read out through
// GDI, and the shell's own PNG of it.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class ShellIconsContract : public ContractTest {
 protected:
  ShellIcons& icons() { return platform().shell_icons; }
  std::string executable() { return platform().children.current_executable().value_or(""); }
};

TEST_F(ShellIconsContract, AnExecutablesIconIsReadOutRowByRow) {
  if (!proves("shell_file_icons")) return;
  auto icon = icons().file_icon(executable());
  ASSERT_TRUE(icon) << icon.error().code;
  auto bitmaps = icons().icon_info(*icon);
  ASSERT_TRUE(bitmaps) << bitmaps.error().code;
  const BitmapHandle shown = bitmaps->color.value_or(bitmaps->mask);
  auto size = icons().bitmap_size(shown);
  ASSERT_TRUE(size);
  ASSERT_GT(size->width, 0);
  ASSERT_GT(size->height, 0);
  auto dc = icons().screen_dc();
  ASSERT_TRUE(dc);
  std::vector<std::uint8_t> pixels(std::size_t(size->width) * std::size_t(size->height) * 4);
  EXPECT_EQ(icons().dib_bits_32(*dc, shown, size->width, size->height, pixels), size->height);
  EXPECT_EQ(icons().dib_bits_32(*dc, shown, size->width, size->height, std::span(pixels).first(4)), 0);
  icons().release_dc(*dc);
  if (bitmaps->color) {
    EXPECT_TRUE(icons().delete_object(*bitmaps->color));
  }
  EXPECT_TRUE(icons().delete_object(bitmaps->mask));
  EXPECT_TRUE(icons().destroy_icon(*icon));

  auto png = icons().icon_png(executable(), 32);
  ASSERT_TRUE(png) << png.error().code;
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ((*png)[1], 'P');
  EXPECT_EQ((*png)[2], 'N');
  EXPECT_EQ((*png)[3], 'G');
}

TEST_F(ShellIconsContract, AMissingFileHasNoIconAndASizeMustBePositive) {
  EXPECT_TRUE(is_not_found(icons().icon_png(in_scratch("missing.exe"), 32).error()));
  EXPECT_EQ(icons().icon_png(executable(), 0).error().code, win32::kInvalidParameter);
}

}  // namespace
}  // namespace kova::contract
