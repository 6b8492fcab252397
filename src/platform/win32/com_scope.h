#pragma once
// COM on the calling thread for the length of one call, in the multithreaded
// apartment unless the caller asks for another. A thread that already has COM (in
// either apartment) keeps it as it was.
#include <windows.h>

namespace kova::platform::win32 {

class ComScope {
 public:
  explicit ComScope(DWORD apartment = COINIT_MULTITHREADED) : result_(CoInitializeEx(nullptr, apartment)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // COM can be called: it was started here, or the thread had it already.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

}  // namespace kova::platform::win32
