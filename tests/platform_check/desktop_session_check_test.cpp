// The desktop's hold on its session as only a real Windows shows it: the instance pipe
// named for this logon session and user, and refused to a name another process made
// first (FILE_FLAG_FIRST_PIPE_INSTANCE, which Wine ignores); a later start of kova.exe
// (beside this check) that hands nothing to a pipe of another program; and the tray's
// window letting the shell's messages through the message filter and keeping its icon
// after the shell's "TaskbarCreated". (The end of the session is SessionEnd's case.)
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "config/app_context.h"
#include "platform/shell/single_instance.h"
#include "platform/win32/shell/instance_names.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_tray.h"
#include "platform_check/check_host.h"
#include "windows_program/desktop_windows.h"
#include "windows_program/impostor_pipe.h"

namespace {

using namespace std::chrono_literals;
using namespace kova;
using kova::testing::Handle;
using kova::testing::running_under_wine;
using kova::testing::this_process_is_elevated;

class DesktopSessionContract : public ::testing::Test {
 protected:
  void unproven(const char* behaviour) { RecordProperty("unproven", behaviour); }
};

TEST_F(DesktopSessionContract, TheSessionsPipeRefusesANameAnotherProcessMadeFirst) {
  const std::string identifier = "kova-check.taken-pipe";
  const std::wstring name = platform::win32::instance_pipe_name(identifier);
  ASSERT_FALSE(name.empty());
  // Pipe names are the machine's: this logon session's and this user's are in it, so a
  // start in another session (another user signed in too) never reaches this one.
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_NE(name.find(L"." + std::to_wstring(session) + L".S-1-5-"), std::wstring::npos);
  Handle taken{kova::testing::squat_pipe(name)};
  ASSERT_NE(taken.value, INVALID_HANDLE_VALUE) << GetLastError();
  {
    // Does this system keep the flag's promise at all?
    Handle probe{CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                                  nullptr)};
    if (probe.value != INVALID_HANDLE_VALUE) return unproven("first_pipe_instance_flag");
  }
  platform::shell::ClaimTiming quick;
  quick.listen_wait = 0ms;
  auto claim = platform::shell::SingleInstance::claim(
      "\\\\.\\pipe\\" + identifier + ".sock", platform::shell::InstanceMessage{{"kova"}, "C:\\"},
      quick);
  ASSERT_FALSE(claim) << "the start listens beside another process's pipe of its name";
  EXPECT_NE(claim.error().message.find("another process holds the pipe"), std::string::npos)
      << claim.error().message;
}

TEST_F(DesktopSessionContract, TheDesktopHandsNothingToAPipeOfAnotherProgram) {
  // kova.exe asks for administrator rights: only an elevated check starts it as it is.
  if (!running_under_wine() && !this_process_is_elevated()) return unproven("elevated_start");
  kova::testing::ImpostorInstance impostor(config::kAppIdentifier);
  if (!impostor.problem().empty()) return unproven("desktop_not_running");
  std::string program;
  for (wchar_t c : kova::testing::beside_this_check(L"kova.exe")) program += static_cast<char>(c);
  const auto run = kova::testing::run_with_pipes("\"" + program + "\"");
  EXPECT_NE(run.exit_code, 0u) << "the start ended as if the desktop were running";
  EXPECT_NE(run.errors.find("not by this program"), std::string::npos) << run.errors;
  EXPECT_EQ(impostor.bytes_heard(), 0u) << "the start's arguments reached another program";
}

TEST_F(DesktopSessionContract, TheTrayWindowLetsTheShellsMessagesThroughAndKeepsItsIcon) {
  platform::win32::Win32Tray tray;
  auto open = tray.create_item("tray-open", "打开 Kova", true, std::nullopt);
  ASSERT_TRUE(open);
  auto menu = tray.create_menu({*open});
  ASSERT_TRUE(menu);
  platform::TrayIconSpec spec;
  spec.id = "brumel-tray";
  spec.menu = std::move(*menu);
  spec.tooltip = "Kova · 常驻监测中";
  auto icon = tray.build_icon(std::move(spec));
  // Wine without a desktop has no notification area.
  if (!icon) return unproven("notification_area");
  const HWND window = kova::testing::window_of_this_process(L"KovaNotificationArea");
  ASSERT_NE(window, nullptr);

  // Asked again, the filter tells whether the message was let through already.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  CHANGEFILTERSTRUCT status{};
  status.cbSize = sizeof status;
  ASSERT_TRUE(ChangeWindowMessageFilterEx(window, taskbar_created, MSGFLT_ALLOW, &status))
      << GetLastError();
  if (status.ExtStatus == MSGFLTINFO_NONE && running_under_wine())
    return unproven("message_filter");
  EXPECT_EQ(status.ExtStatus, static_cast<DWORD>(MSGFLTINFO_ALREADYALLOWED_FORWND))
      << "TaskbarCreated is not let through";

  // The shell's broadcast after a restart: the icon is added again and stays.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, taskbar_created, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  NOTIFYICONIDENTIFIER which{};
  which.cbSize = sizeof which;
  which.hWnd = window;
  which.uID = 1;  // a new tray's first icon
  RECT area{};
  EXPECT_EQ(Shell_NotifyIconGetRect(&which, &area), S_OK)
      << "the icon is gone from the notification area";
  tray.remove_icons();
}

}  // namespace
