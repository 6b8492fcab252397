#pragma once
// WinHTTP, loaded from the system directory by the first request: a process that
// never makes one (every tool mode, most desktop sessions) never maps it and the
// TLS libraries it pulls in. Every call goes through this table.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "core/result.h"

namespace kova::platform::win32 {

struct WinHttpApi {
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpOpenRequest) open_request;
  decltype(&::WinHttpSetOption) set_option;
  decltype(&::WinHttpSetTimeouts) set_timeouts;
  decltype(&::WinHttpSetStatusCallback) set_status_callback;
  decltype(&::WinHttpSendRequest) send_request;
  decltype(&::WinHttpReceiveResponse) receive_response;
  decltype(&::WinHttpQueryHeaders) query_headers;
  decltype(&::WinHttpReadData) read_data;
  decltype(&::WinHttpCloseHandle) close_handle;
  decltype(&::WinHttpCrackUrl) crack_url;
};

// The table of a loaded winhttp.dll; the library stays loaded for the life of the
// process.
Result<WinHttpApi> load_winhttp();

// "WinHTTP: <the system's text> (os error N)": WinHTTP's own codes have their texts in
// winhttp.dll, the rest among the system's.
std::string winhttp_text(DWORD code);

}  // namespace kova::platform::win32
