#include "platform/win32/services/win32_task_scheduler.h"

#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>

#include "platform/win32/com_scope.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

// Task Scheduler's class (CLSID_TaskScheduler), spelled here so no import library of
// GUIDs is needed for it.
constexpr CLSID kTaskSchedulerClass = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};

template <class T>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_) pointer_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  T** out() { return &pointer_; }
  T* operator->() const { return pointer_; }

 private:
  T* pointer_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const std::string& text) {
    const std::wstring w = wide(text);
    value_ = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  }
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_ = nullptr;
};

std::unexpected<SysError> hresult_failure(HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  SysError error{code, {}};
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length > 0 && text) {
    std::wstring message(text, length);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
      message.pop_back();
    error.message = narrow(message);
  }
  if (text) LocalFree(text);
  return std::unexpected(error);
}

}  // namespace

SysResult<void> Win32TaskScheduler::register_task(const std::string& name, const std::string& xml) {
  const ComScope com;
  ComPointer<ITaskService> service;
  HRESULT result = CoCreateInstance(kTaskSchedulerClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                                    reinterpret_cast<void**>(service.out()));
  if (FAILED(result)) return hresult_failure(result);
  VARIANT none;
  VariantInit(&none);
  result = service->Connect(none, none, none, none);
  if (FAILED(result)) return hresult_failure(result);
  ComPointer<ITaskFolder> root;
  const Bstr root_path("\\");
  result = service->GetFolder(root_path.get(), root.out());
  if (FAILED(result)) return hresult_failure(result);
  ComPointer<IRegisteredTask> registered;
  const Bstr task_name(name);
  const Bstr definition(xml);
  result = root->RegisterTask(task_name.get(), definition.get(), TASK_CREATE_OR_UPDATE, none, none,
                              TASK_LOGON_INTERACTIVE_TOKEN, none, registered.out());
  if (FAILED(result)) return hresult_failure(result);
  return {};
}

}  // namespace kova::platform::win32
