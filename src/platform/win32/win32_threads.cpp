#include "platform/win32/win32_threads.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// The name is for debuggers and crash reports; a system without the call runs the
// thread the same.
void name_thread(HANDLE handle, const std::string& name) {
  static const auto call = reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (call) (void)call(handle, wide(name).c_str());
}

DWORD WINAPI run_body(void* parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

class Win32Thread final : public Thread {
 public:
  explicit Win32Thread(HANDLE handle) : handle_(handle) {}
  ~Win32Thread() override {
    if (handle_) CloseHandle(handle_);
  }
  void join() override {
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  bool joinable() const override { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

SysResult<HANDLE> start_thread(const std::string& name, std::size_t stack_size,
                               std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE handle = CreateThread(nullptr, stack_size, run_body, owned.get(),
                               stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (!handle) return last_fail();
  owned.release();
  name_thread(handle, name);
  return handle;
}

}  // namespace

SysResult<std::unique_ptr<Thread>> Win32Threads::spawn(const std::string& name,
                                                       std::size_t stack_size,
                                                       std::function<void()> body) {
  auto handle = start_thread(name, stack_size, std::move(body));
  if (!handle) return std::unexpected(handle.error());
  return std::make_unique<Win32Thread>(*handle);
}

SysResult<void> Win32Threads::spawn_detached(const std::string& name, std::size_t stack_size,
                                             std::function<void()> body) {
  auto handle = start_thread(name, stack_size, std::move(body));
  if (!handle) return std::unexpected(handle.error());
  CloseHandle(*handle);
  return {};
}

}  // namespace kova::platform::win32
