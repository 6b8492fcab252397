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
#include <optional>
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
  // The start is made only once the other program serves its pipe, and is given as
  // long as a loaded PC takes (two minutes at most, then it is ended and the case fails).
  ASSERT_TRUE(impostor.wait_until_serving(30'000)) << "the other program never served its pipe";
  std::string program;
  for (wchar_t c : kova::testing::beside_this_check(L"kova.exe")) program += static_cast<char>(c);
  const auto run = kova::testing::run_with_pipes("\"" + program + "\"");
  EXPECT_NE(run.exit_code, 0u) << "the start ended as if the desktop were running";
  EXPECT_NE(run.errors.find("not by this program"), std::string::npos) << run.errors;
  EXPECT_EQ(impostor.bytes_heard(), 0u) << "the start's arguments reached another program";
}

// Both ways the shell may not hold the icon when its broadcast comes: explorer
// restarted (the new one knows no icon: the check takes it out as that restart does),
// and a first add the notification area refused (at logon, before it was ready). Only
// the program's own add after the broadcast can bring the icon in.
TEST_F(DesktopSessionContract, TheTrayWindowLetsTheShellsMessagesThroughAndKeepsItsIcon) {
  platform::win32::Win32Tray tray;
  auto build = [&tray](const std::string& id) {
    auto open = tray.create_item("tray-open", "打开 Kova", true, std::nullopt);
    auto menu = open ? tray.create_menu({*open}) : std::unexpected(open.error());
    platform::TrayIconSpec spec;
    spec.id = id;
    if (menu) spec.menu = std::move(*menu);
    spec.tooltip = "Kova · 常驻监测中";
    return tray.build_icon(std::move(spec));
  };
  auto icon = build("brumel-tray");
  // Wine without a desktop has no notification area.
  if (!icon || !(*icon)->added()) return unproven("notification_area");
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

  // A new tray's icons are 1, 2, ... in the order they were built.
  auto in_area = [window](UINT uid) {
    NOTIFYICONIDENTIFIER which{};
    which.cbSize = sizeof which;
    which.hWnd = window;
    which.uID = uid;
    RECT area{};
    return Shell_NotifyIconGetRect(&which, &area) == S_OK;
  };
  ASSERT_TRUE(in_area(1)) << "the notification area does not tell where the icon is";
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = window;
  gone.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone)) << GetLastError();
  ASSERT_FALSE(in_area(1)) << "the shell kept the icon it was told to remove";
  std::optional<platform::SysResult<std::shared_ptr<platform::TrayIcon>>> refused;
  {
    kova::testing::RefusedIconAdds not_ready(1);
    ASSERT_TRUE(not_ready.installed());
    refused = build("brumel-tray-late");
  }
  ASSERT_TRUE(*refused) << "an icon whose add was refused is dropped: " << refused->error().message;
  EXPECT_FALSE((**refused)->added());
  EXPECT_FALSE(in_area(2));

  // The shell's broadcast after a restart: both icons are added again and stay.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, taskbar_created, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  EXPECT_TRUE(in_area(1)) << "the icon is gone from the notification area after the shell's restart";
  EXPECT_TRUE(in_area(2)) << "the icon whose first add was refused is not in the notification area";
  EXPECT_TRUE((**refused)->added());
  tray.remove_icons();
}

}  // namespace
