/*
 * Wraps an ActivationCompletionHandler in a reference-counted COM object that can be called from
 * any apartment. new_activation_completion_handler creates it with one reference and then
 * aggregates the free-threaded marshaler. QueryInterface hands out the object's own interfaces or
 * the marshaler's IMarshal, and ActivateCompleted forwards to the wrapped handler.
 */
#include "platform/win32/audio/activation_completion_handler.h"

#include <inspectable.h>

#include <atomic>

namespace kova::platform::win32 {
namespace {

class CompletionHandler final : public IActivateAudioInterfaceCompletionHandler,
                                public IAgileObject,
                                public IInspectable {
 public:
  explicit CompletionHandler(std::shared_ptr<ActivationCompletionHandler> handler)
      : handler_(std::move(handler)) {}

  // The marshaler is made with this object as its outer one: its IMarshal counts
  // references here.
  HRESULT aggregate_marshaler() { return CoCreateFreeThreadedMarshaler(identity(), &marshaler_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Each base carries its own IUnknown, so a request for IUnknown must yield the same base
    // pointer every time: COM compares object identity by that address.
    if (id == __uuidof(IUnknown) || id == __uuidof(IActivateAudioInterfaceCompletionHandler))
      *object = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    else if (id == __uuidof(IAgileObject))
      *object = static_cast<IAgileObject*>(this);
    else if (id == __uuidof(IInspectable))
      *object = static_cast<IInspectable*>(this);
    else if (id == __uuidof(IMarshal) && marshaler_)
      return marshaler_->QueryInterface(id, object);
    else
      return E_NOINTERFACE;
    // The IMarshal branch has returned before this, since the marshaler's QueryInterface already
    // counts its reference on this outer object.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because references_ no longer exists after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The operation is not passed on; the handler's own result becomes the HRESULT.
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    return static_cast<HRESULT>(handler_->activate_completed());
  }

  // Not a Windows Runtime class: no interfaces to list, an empty name, base trust.
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    if (!count || !iids) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    if (!level) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }

 private:
  // Private, so outside code can end the object only through Release.
  ~CompletionHandler() {
    if (marshaler_) marshaler_->Release();
  }
  IUnknown* identity() { return static_cast<IActivateAudioInterfaceCompletionHandler*>(this); }

  // Starts at one for the creator's reference, which passes to the caller on success.
  std::atomic<ULONG> references_{1};
  std::shared_ptr<ActivationCompletionHandler> handler_;
  // The marshaler's own (inner) IUnknown.
  IUnknown* marshaler_ = nullptr;
};

}  // namespace

IActivateAudioInterfaceCompletionHandler* new_activation_completion_handler(
    std::shared_ptr<ActivationCompletionHandler> handler, HRESULT& failure) {
  auto* made = new CompletionHandler(std::move(handler));
  failure = made->aggregate_marshaler();
  if (FAILED(failure)) {
    // Drops the only reference, which deletes the object; the reason stays in failure.
    made->Release();
    return nullptr;
  }
  return made;
}

}  // namespace kova::platform::win32
