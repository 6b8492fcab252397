// The notification area: menu items (a plain one refuses a check mark), an icon with
// its menu, tooltip and visibility, found again by its id. Clicks and menu choices come
// from a user, so only the simulated desktop's tests drive them.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class TrayContract : public ContractTest {
 protected:
  Tray& tray() { return platform().tray; }
};

TEST_F(TrayContract, AnIconWithItsMenuIsBuiltFoundAndChanged) {
  auto plain = tray().create_item("contract-open", "打开", true, std::nullopt);
  auto check = tray().create_item("contract-check", "开机自启", true, false);
  ASSERT_TRUE(plain && check);
  EXPECT_EQ((*plain)->id(), "contract-open");
  EXPECT_EQ((*plain)->set_checked(true).error().code, win32::kInvalidFunction);
  auto menu = tray().create_menu({*plain, *check});
  ASSERT_TRUE(menu);
  if (!proves("notification_area")) return;
  TrayIconSpec spec;
  spec.id = "contract-tray";
  spec.menu = std::move(*menu);
  spec.tooltip = "Kova";
  spec.icon = "";
  auto icon = tray().build_icon(std::move(spec));
  ASSERT_TRUE(icon) << os_error_text(icon.error());
  // Marks and texts change on items that are in a menu.
  EXPECT_TRUE((*check)->set_checked(true));
  EXPECT_TRUE((*check)->set_text("开机自启 ✓"));
  EXPECT_EQ(tray().find_icon("contract-none"), nullptr);
  auto found = tray().find_icon("contract-tray");
  ASSERT_NE(found, nullptr);
  // A tooltip past the notification area's limit is cut, not refused.
  EXPECT_TRUE(found->set_tooltip(std::string(300, 'x')));
  EXPECT_TRUE(found->set_tooltip("Kova · 运行中"));
  EXPECT_TRUE(found->set_visible(false));
  EXPECT_TRUE(found->set_visible(true));
}

}  // namespace
}  // namespace kova::contract
