#include "platform/win32/winhttp_library.h"

#include <type_traits>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

std::string winhttp_text(DWORD code) {
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  if (module && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (length != 0 && text) message.assign(text, length);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  std::string out = "WinHTTP: " + narrow(message);
  if (!message.empty()) out += ' ';
  return out + "(os error " + std::to_string(code) + ")";
}

Result<WinHttpApi> load_winhttp() {
  HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return fail(winhttp_text(GetLastError()));
  WinHttpApi api{};
  bool complete = true;
  auto resolve = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(GetProcAddress(module, name)));
    complete = complete && function != nullptr;
  };
  resolve(api.open, "WinHttpOpen");
  resolve(api.connect, "WinHttpConnect");
  resolve(api.open_request, "WinHttpOpenRequest");
  resolve(api.set_option, "WinHttpSetOption");
  resolve(api.set_timeouts, "WinHttpSetTimeouts");
  resolve(api.set_status_callback, "WinHttpSetStatusCallback");
  resolve(api.send_request, "WinHttpSendRequest");
  resolve(api.receive_response, "WinHttpReceiveResponse");
  resolve(api.query_headers, "WinHttpQueryHeaders");
  resolve(api.read_data, "WinHttpReadData");
  resolve(api.close_handle, "WinHttpCloseHandle");
  resolve(api.crack_url, "WinHttpCrackUrl");
  if (!complete) return fail("WinHTTP: winhttp.dll 缺少所需的函数");
  return api;
}

}  // namespace kova::platform::win32
