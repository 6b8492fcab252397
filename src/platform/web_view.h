#pragma once
// The web view hosted in a window (the WebView2 controller, its core web view, the
// memory-usage-target interface and the DevTools protocol channel). Every call is a
// COM call: it fails with an HRESULT and, when the runtime attaches one, an error
// message. All of them belong to the main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kova::platform {

namespace hresult {
inline constexpr std::uint32_t kFail = 0x80004005;         // E_FAIL
inline constexpr std::uint32_t kPointer = 0x80004003;      // E_POINTER
inline constexpr std::uint32_t kNoInterface = 0x80004002;  // E_NOINTERFACE
inline constexpr std::uint32_t kAbort = 0x80004004;        // E_ABORT
inline constexpr std::uint32_t kInvalidState = 0x8007139F;
}  // namespace hresult

struct ComError {
  std::uint32_t hresult = hresult::kFail;
  // The error information attached to the failure, else the system's message for the
  // HRESULT; empty when there is neither.
  std::string message;
};

template <class T = void>
using ComResult = std::expected<T, ComError>;

// "<message> (0xXXXXXXXX)", or the code alone when there is no message.
std::string com_error_text(const ComError& error);

enum class MemoryUsageTargetLevel : std::uint32_t { Normal = 0, Low = 1 };

// ICoreWebView2_19: the memory usage target.
class WebViewMemoryTarget {
 public:
  virtual ~WebViewMemoryTarget() = default;
  virtual ComResult<void> put_memory_usage_target_level(MemoryUsageTargetLevel level) = 0;
  virtual ComResult<MemoryUsageTargetLevel> get_memory_usage_target_level() = 0;
};

// Completion of a DevTools protocol call: the call's HRESULT and its result JSON.
using DevToolsCompletion =
    std::function<void(std::uint32_t hresult, const std::string& result_json)>;

// ICoreWebView2.
class CoreWebView {
 public:
  virtual ~CoreWebView() = default;
  // QueryInterface for ICoreWebView2_19. A runtime may answer success with a null
  // pointer; the caller treats that as E_POINTER.
  virtual ComResult<std::shared_ptr<WebViewMemoryTarget>> query_memory_target() = 0;
  // CallDevToolsProtocolMethod: the completion runs later on the main thread (or
  // never, when the runtime drops the call).
  virtual ComResult<void> call_devtools_protocol_method(const std::string& method,
                                                        const std::string& params_json,
                                                        DevToolsCompletion completion) = 0;
};

// ICoreWebView2Controller.
class WebViewController {
 public:
  virtual ~WebViewController() = default;
  virtual ComResult<bool> get_is_visible() = 0;
  virtual ComResult<void> put_is_visible(bool visible) = 0;
  virtual ComResult<std::shared_ptr<CoreWebView>> get_core_web_view() = 0;
};

// The web views of the application's windows, by window label.
class WebViews {
 public:
  virtual ~WebViews() = default;
  // The controller of the window's web view, nullptr when the window has none.
  virtual std::shared_ptr<WebViewController> controller(const std::string& window_label) = 0;
};

}  // namespace kova::platform
