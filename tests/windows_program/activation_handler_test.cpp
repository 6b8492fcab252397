// The process-loopback activation's completion handler as the system sees it: one
// object whatever it is asked for (the handler, IAgileObject, IInspectable), the
// free-threaded marshaler for IMarshal, whose references are the handler's own, and
// the completion passed on to the platform's handler.
#include <windows.h>

#include <inspectable.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/win32/audio/activation_completion_handler.h"

namespace {

// The free-threaded marshaler's in-process unmarshaler, {0000033A-0000-0000-C000-000000000046}
// (the mingw-w64 import library's CLSID_InProcFreeMarshaler holds another value).
constexpr CLSID kInProcFreeMarshaler = {0x0000033A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class CountedCompletion final : public kova::platform::ActivationCompletionHandler {
 public:
  kova::platform::HResult activate_completed() override {
    ++calls;
    return 0;
  }
  int calls = 0;
};

// The object behind an interface: its IUnknown, with the reference the query added
// given back.
IUnknown* identity_of(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return nullptr;
  identity->Release();
  return identity;
}

TEST(ActivationCompletionHandler, IsOneAgileObjectThatGivesTheFreeThreadedMarshalerForIMarshal) {
  auto completion = std::make_shared<CountedCompletion>();
  std::weak_ptr<CountedCompletion> watched = completion;
  HRESULT failure = S_OK;
  IActivateAudioInterfaceCompletionHandler* handler =
      kova::platform::win32::new_activation_completion_handler(std::move(completion), failure);
  ASSERT_NE(handler, nullptr) << std::hex << failure;
  IUnknown* const identity = identity_of(handler);
  ASSERT_NE(identity, nullptr);

  for (const IID& id : {IID_IAgileObject, __uuidof(IInspectable), IID_IMarshal, __uuidof(IActivateAudioInterfaceCompletionHandler)}) {
    IUnknown* answer = nullptr;
    ASSERT_EQ(handler->QueryInterface(id, reinterpret_cast<void**>(&answer)), S_OK);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(identity_of(answer), identity) << "an interface of another object";
    answer->Release();
  }
  IUnknown* none = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(handler->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // The free-threaded marshaler unmarshals in-process to the object itself.
  IMarshal* marshal = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
  CLSID unmarshaler{};
  EXPECT_EQ(marshal->GetUnmarshalClass(IID_IUnknown, identity, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &unmarshaler),
            S_OK);
  EXPECT_TRUE(IsEqualCLSID(unmarshaler, kInProcFreeMarshaler));

  IInspectable* inspectable = nullptr;
  ASSERT_EQ(handler->QueryInterface(__uuidof(IInspectable), reinterpret_cast<void**>(&inspectable)), S_OK);
  ULONG count = 7;
  IID* iids = reinterpret_cast<IID*>(1);
  EXPECT_EQ(inspectable->GetIids(&count, &iids), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  TrustLevel level = FullTrust;
  EXPECT_EQ(inspectable->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  inspectable->Release();

  EXPECT_EQ(handler->ActivateCompleted(nullptr), S_OK);
  EXPECT_EQ(watched.lock()->calls, 1);

  // The marshaler's references are the handler's: the last release frees it.
  handler->Release();
  EXPECT_FALSE(watched.expired()) << "freed while the marshaler's interface was held";
  marshal->Release();
  EXPECT_TRUE(watched.expired()) << "the handler outlives its last reference";
}

}  // namespace
