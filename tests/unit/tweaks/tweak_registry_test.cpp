#include "tweaks/tweak_registry.h"

#include <gtest/gtest.h>

#include "tweak_test_fixture.h"
#include "tweaks/tweak_definitions.h"

namespace kova::testing {
namespace {

class TweakRegistryTest : public TweakTest {};

TEST_F(TweakRegistryTest, RegisteredTweaksFollowTheDefinitionOrder) {
  // Whatever order the families register in, every search walks the definition order.
  std::vector<std::string_view> expected;
  auto registry = tweaks::build_tweak_registry(context());
  for (const auto& d : tweaks::all_tweak_definitions())
    for (const auto& t : registry)
      if (t->definition().id == d.id) expected.push_back(d.id);
  std::vector<std::string_view> ids;
  for (const auto& t : registry) ids.push_back(t->definition().id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(tweaks::all_tweak_definitions().size(), 27u);

  std::vector<std::string_view> resettable;
  for (const auto& t : registry) {
    EXPECT_EQ(t->reset_label(), "Windows 默认值");
    EXPECT_EQ(&t->definition(), tweaks::find_tweak_definition(t->definition().id));
    if (t->supports_default_reset()) resettable.push_back(t->definition().id);
    else EXPECT_EQ(t->reset_to_default().error().message, std::string(t->definition().id) + " 不支持无快照默认恢复");
  }
  EXPECT_EQ(resettable, (std::vector<std::string_view>{"pointer_accel_off", "raw_mouse_throttle", "audio_enhance_off",
                                                       "game_dvr_capture_off", "disable_bg_apps", "fth_off", "mpo_off",
                                                       "memory_compression_off", "presentation_mode"}));
}

TEST_F(TweakRegistryTest, LookupIsExactAndServiceIdsAreTheEight) {
  for (const char* id : {"Pointer_accel_off", "pointer_accel_off ", "", "pointer_accel"})
    EXPECT_EQ(tweaks::find_tweak(tweaks::build_tweak_registry(context()), id), nullptr) << id;
  auto found = tweaks::find_tweak(tweaks::build_tweak_registry(context()), "mpo_off");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->definition().id, "mpo_off");

  std::vector<std::string_view> services;
  for (const auto& d : tweaks::all_tweak_definitions())
    if (tweaks::is_service_tweak_id(d.id)) services.push_back(d.id);
  EXPECT_EQ(services, (std::vector<std::string_view>{"sysmain_off", "windows_search_off", "offline_maps_off",
                                                     "print_spooler_off", "xbox_accessory_off", "xbox_auth_off",
                                                     "xbox_network_off", "xbox_save_off"}));
  EXPECT_FALSE(tweaks::is_service_tweak_id(""));
  EXPECT_FALSE(tweaks::is_service_tweak_id("SysMain_off"));
}

}  // namespace
}  // namespace kova::testing
