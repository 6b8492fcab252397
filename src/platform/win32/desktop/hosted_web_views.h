#pragma once
// The web views of the desktop's windows, as whichever shell hosts them: the
// WebView2 host once it has its controller, none on the browser-window fallback and
// in tool modes (a window without a web view has no controller).
#include <memory>
#include <mutex>

#include "platform/web_view.h"

namespace kova::platform::win32 {

class HostedWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string& window_label) override {
    std::lock_guard lock(mutex_);
    return host_ ? host_->controller(window_label) : nullptr;
  }
  // The host's views from now on; nullptr when it is gone.
  void host(std::shared_ptr<WebViews> views) {
    std::lock_guard lock(mutex_);
    host_ = std::move(views);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<WebViews> host_;
};

}  // namespace kova::platform::win32
