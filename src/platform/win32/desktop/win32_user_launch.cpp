#include "platform/win32/desktop/win32_user_launch.h"

#include <windows.h>

#include <exdisp.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "core/text.h"
#include "platform/win32/desktop/shell_com.h"
#include "platform/win32/desktop/win32_shell_execute.h"
#include "platform/shell/start_line.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// A VARIANT that clears what it holds.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  explicit Variant(const std::wstring& text) : Variant() {
    if (text.empty()) return;
    value_.vt = VT_BSTR;
    value_.bstrVal = SysAllocString(text.c_str());
  }
  explicit Variant(int number) : Variant() {
    value_.vt = VT_I4;
    value_.lVal = number;
  }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT& get() { return value_; }

 private:
  VARIANT value_;
};

struct DesktopShell {
  ComPtr<IShellDispatch2> dispatch;
  DWORD process = 0;
};

// The automation object of the desktop's folder view: it lives in the desktop shell's
// process (Explorer), so what it starts runs with the shell's token, the signed-in
// user's, whatever this process's rights are.
HRESULT find_desktop_shell(DesktopShell& out) {
  ComPtr<IShellWindows> windows;
  HRESULT result = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&windows));
  if (FAILED(result)) return result;
  Variant desktop(static_cast<int>(CSIDL_DESKTOP));
  Variant root;
  long window = 0;
  ComPtr<IDispatch> found;
  result = windows->FindWindowSW(&desktop.get(), &root.get(), SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &found);
  if (result != S_OK || !found) return FAILED(result) ? result : E_NOINTERFACE;
  ComPtr<IServiceProvider> services;
  if (FAILED(result = found.As(&services))) return result;
  ComPtr<IShellBrowser> browser;
  if (FAILED(result = services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser)))) return result;
  ComPtr<IShellView> view;
  if (FAILED(result = browser->QueryActiveShellView(&view))) return result;
  if (!view) return E_NOINTERFACE;
  ComPtr<IDispatch> background;
  if (FAILED(result = view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background)))) return result;
  ComPtr<IShellFolderViewDual> folder_view;
  if (FAILED(result = background.As(&folder_view))) return result;
  ComPtr<IDispatch> application;
  if (FAILED(result = folder_view->get_Application(&application))) return result;
  if (!application) return E_NOINTERFACE;
  if (FAILED(result = application.As(&out.dispatch))) return result;
  GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<LONG_PTR>(window)), &out.process);
  return S_OK;
}

// What the log names: an address without its query, which may carry a token.
std::string shown(const std::string& file) { return file.substr(0, file.find('?')); }

}  // namespace

UserLaunch open_as_signed_in_user(const std::string& file, const std::string& parameters) {
  ShellComScope com;
  DesktopShell shell;
  const HRESULT found = find_desktop_shell(shell);
  if (SUCCEEDED(found)) {
    // The window the shell opens may come to the front, as if the user had started it.
    if (shell.process) AllowSetForegroundWindow(shell.process);
    BSTR target = SysAllocString(wide(file).c_str());
    Variant arguments(wide(parameters)), folder, operation(std::wstring(L"open")), show(SW_SHOWNORMAL);
    const HRESULT started =
        shell.dispatch->ShellExecute(target, arguments.get(), folder.get(), operation.get(), show.get());
    SysFreeString(target);
    if (SUCCEEDED(started)) return UserLaunch::DesktopShell;
    shell::write_start_line("桌面外壳没有打开 " + shown(file) + " (" + text::hex32(static_cast<std::uint32_t>(started)) +
             ")，改由 Kova 以自己的权限打开");
  } else {
    shell::write_start_line("找不到桌面外壳 (" + text::hex32(static_cast<std::uint32_t>(found)) + ")，" + shown(file) +
             " 由 Kova 以自己的权限打开");
  }
  const auto started = Win32ShellExecutor().shell_execute("open", file, parameters, SW_SHOWNORMAL);
  if (started) return UserLaunch::ThisProcess;
  shell::write_start_line("无法打开 " + shown(file) + ": " + os_error_text(started.error()));
  return UserLaunch::Failed;
}

}  // namespace kova::platform::win32
