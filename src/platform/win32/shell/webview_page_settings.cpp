#include "platform/win32/shell/webview_page_settings.h"

namespace kova::platform::win32 {
namespace {

// Turns one switch off and reads it back: "" when it is off, else why not.
template <class Settings>
std::string turn_off(Settings& settings, HRESULT (STDMETHODCALLTYPE Settings::*put)(BOOL),
                     HRESULT (STDMETHODCALLTYPE Settings::*get)(BOOL*), const std::string& what) {
  if (const HRESULT written = (settings.*put)(FALSE); FAILED(written))
    return "未能关闭 " + what + ": " + com_error_text(com_error(written));
  BOOL now = TRUE;
  if (const HRESULT read = (settings.*get)(&now); FAILED(read))
    return "未能读回 " + what + ": " + com_error_text(com_error(read));
  return now ? "关闭 " + what + " 后读回仍是开启" : std::string();
}

template <class Interface>
ComRef<Interface> query(ICoreWebView2Settings& settings, const IID& iid) {
  ComRef<Interface> found;
  if (FAILED(settings.QueryInterface(iid, reinterpret_cast<void**>(found.put())))) found.reset();
  return found;
}

}  // namespace

std::vector<std::string> apply_page_settings(ICoreWebView2Settings& settings, bool default_context_menus) {
  settings.put_AreDevToolsEnabled(FALSE);
  settings.put_IsStatusBarEnabled(FALSE);
  settings.put_AreHostObjectsAllowed(FALSE);
  settings.put_IsWebMessageEnabled(TRUE);
  if (!default_context_menus) settings.put_AreDefaultContextMenusEnabled(FALSE);

  std::vector<std::string> lines;
  auto keep = [&lines](std::string line) {
    if (!line.empty()) lines.push_back("WebView2 " + std::move(line));
  };
  keep(turn_off(settings, &ICoreWebView2Settings::put_IsZoomControlEnabled,
                &ICoreWebView2Settings::get_IsZoomControlEnabled, "Ctrl+滚轮与 Ctrl+加减号缩放"));
  if (auto keys = query<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3))
    keep(turn_off(*keys.get(), &ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled,
                  &ICoreWebView2Settings3::get_AreBrowserAcceleratorKeysEnabled, "浏览器快捷键"));
  else
    keep("运行时不能关闭浏览器快捷键 (没有 ICoreWebView2Settings3)，F5 与 Ctrl+P 在主窗口中仍然有效");
  if (auto pinch = query<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5))
    keep(turn_off(*pinch.get(), &ICoreWebView2Settings5::put_IsPinchZoomEnabled,
                  &ICoreWebView2Settings5::get_IsPinchZoomEnabled, "双指捏合缩放"));
  else
    keep("运行时不能关闭双指捏合缩放 (没有 ICoreWebView2Settings5)，主窗口仍可用触控板或触摸屏缩放");
  return lines;
}

}  // namespace kova::platform::win32
