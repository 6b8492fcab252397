// The logon task through the Windows build's own Task Scheduler interface: its
// definition handed over as text, registered without any file of it, and kept by Task
// Scheduler with the settings that never stop Kova. Only under Wine: on a PC it would
// change the user's own autostart.
#include <gtest/gtest.h>

#include <string>

#include "app/autostart.h"
#include "core/xml_text.h"
#include "platform/win32/win32_host.h"

namespace {

bool under_wine(kova::platform::Platform& platform) {
  auto ntdll = platform.libraries.load_library("ntdll.dll");
  return ntdll && platform.libraries.get_proc_address(*ntdll, "wine_get_version").has_value();
}

TEST(LogonTask, TaskSchedulerKeepsTheSettingsThatNeverStopKova) {
  kova::platform::win32::Win32Host host;
  kova::platform::Platform& platform = host.platform();
  if (!under_wine(platform)) GTEST_SKIP() << "it would change this user's autostart";
  auto temp = platform.environment.temp_folder();
  ASSERT_TRUE(temp);
  auto before = platform.directories.list(*temp);
  ASSERT_TRUE(before);

  auto registered = kova::app::register_logon_task(platform);
  ASSERT_TRUE(registered) << registered.error().message;
  // Wine's schtasks cannot print a definition; its scheduler keeps each in a file.
  auto kept = platform.files.read_file(platform.system_programs.system_directory() + "\\Tasks\\Kova Autostart");
  ASSERT_TRUE(kept) << kova::platform::os_error_text(kept.error());
  const std::string definition = kova::text::document_text(*kept);
  EXPECT_TRUE(kova::app::logon_task_settings_current(definition)) << definition;
  auto after = platform.directories.list(*temp);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), before->size()) << "no file of the definition is made";

  EXPECT_TRUE(kova::app::delete_logon_task(platform, kova::app::kLogonTask, "最高权限"));
}

}  // namespace
