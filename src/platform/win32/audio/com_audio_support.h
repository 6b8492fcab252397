#pragma once
// What the Core Audio objects of this folder share: the apartment they keep alive,
// the memory the system hands out with CoTaskMemAlloc, and the answers of their
// calls in the platform's form.
#include <windows.h>

#include <objbase.h>
#include <wrl/client.h>

#include <memory>
#include <utility>

#include "platform/audio.h"

namespace kova::platform::win32 {

// The process's multithreaded apartment, kept (CoIncrementMTAUsage) for as long as
// one of the objects made from an enumerator lives: the thread that made them may
// leave COM first, and their last Release must still find COM loaded. The objects
// are used from any thread of the apartment, as the interface allows.
class MtaUsage {
 public:
  MtaUsage() {
    if (FAILED(CoIncrementMTAUsage(&cookie_))) cookie_ = nullptr;
  }
  ~MtaUsage() {
    if (cookie_) CoDecrementMTAUsage(cookie_);
  }
  MtaUsage(const MtaUsage&) = delete;
  MtaUsage& operator=(const MtaUsage&) = delete;

 private:
  CO_MTA_USAGE_COOKIE cookie_ = nullptr;
};
using SharedMtaUsage = std::shared_ptr<const MtaUsage>;

struct CoTaskMemFreer {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};
template <class T>
using CoTaskMemory = std::unique_ptr<T, CoTaskMemFreer>;

inline HResult platform_hresult(HRESULT result) { return static_cast<HResult>(result); }

// The answer of a call that hands out a value: the system's HRESULT, except that a
// success without the value becomes E_POINTER, so no caller takes nothing for it.
inline HResult handed_out_answer(HRESULT result, bool handed_out) {
  if (SUCCEEDED(result) && !handed_out) return hr::kPointer;
  return platform_hresult(result);
}

// What a call handed out, as the platform object `Wrapper` around it, when the call
// succeeded with it; `out` is left as it was otherwise.
template <class Wrapper, class Native, class Platform>
HResult hand_out(HRESULT result, Microsoft::WRL::ComPtr<Native>& native, const SharedMtaUsage& mta,
                 std::unique_ptr<Platform>& out) {
  const HResult answer = handed_out_answer(result, native != nullptr);
  if (hr_succeeded(answer)) out = std::make_unique<Wrapper>(std::move(native), mta);
  return answer;
}

}  // namespace kova::platform::win32
