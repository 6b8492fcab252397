#include "platform/sim/desktop/sim_web_view.h"

namespace kova::platform::sim {

std::optional<ComError> SimWebViews::fault(const char* operation) {
  if (auto code = faults_.check(operation)) return ComError{*code, {}};
  return std::nullopt;
}

class SimWebViews::MemoryTarget final : public WebViewMemoryTarget {
 public:
  MemoryTarget(SimWebViews& views, std::string label) : views_(views), label_(std::move(label)) {}
  ComResult<void> put_memory_usage_target_level(MemoryUsageTargetLevel level) override {
    if (auto f = views_.fault("put_MemoryUsageTargetLevel")) return std::unexpected(*f);
    {
      std::lock_guard lock(views_.mutex_);
      auto& v = views_.views_[label_];
      v.level = level;
      ++v.put_level_calls;
    }
    if (views_.processes_) views_.processes_->apply_level(label_, level);
    return {};
  }
  ComResult<MemoryUsageTargetLevel> get_memory_usage_target_level() override {
    if (auto f = views_.fault("get_MemoryUsageTargetLevel")) return std::unexpected(*f);
    std::lock_guard lock(views_.mutex_);
    const auto& v = views_.views_[label_];
    return v.level_read_back.value_or(v.level);
  }

 private:
  SimWebViews& views_;
  std::string label_;
};

class SimWebViews::Core final : public CoreWebView {
 public:
  Core(SimWebViews& views, std::string label) : views_(views), label_(std::move(label)) {}
  ComResult<std::shared_ptr<WebViewMemoryTarget>> query_memory_target() override {
    MemoryInterface kind;
    {
      std::lock_guard lock(views_.mutex_);
      kind = views_.views_[label_].memory_interface;
    }
    switch (kind) {
      case MemoryInterface::Missing:
        return std::unexpected(ComError{hresult::kNoInterface, "不支持此接口"});
      case MemoryInterface::NullPointer:
        return std::shared_ptr<WebViewMemoryTarget>();
      case MemoryInterface::Available:
        break;
    }
    return std::make_shared<MemoryTarget>(views_, label_);
  }
  ComResult<void> call_devtools_protocol_method(const std::string& method,
                                                const std::string& params_json,
                                                DevToolsCompletion completion) override {
    if (auto f = views_.fault("CallDevToolsProtocolMethod")) return std::unexpected(*f);
    bool at_once;
    {
      std::lock_guard lock(views_.mutex_);
      views_.calls_.push_back({method, params_json});
      at_once = views_.views_[label_].devtools_answer == DevToolsAnswer::AtOnce;
      if (!at_once) views_.held_.push_back(std::move(completion));
    }
    if (at_once) completion(0, "{}");
    return {};
  }

 private:
  SimWebViews& views_;
  std::string label_;
};

class SimWebViews::Controller final : public WebViewController {
 public:
  Controller(SimWebViews& views, std::string label) : views_(views), label_(std::move(label)) {}
  ComResult<bool> get_is_visible() override {
    if (auto f = views_.fault("get_IsVisible")) return std::unexpected(*f);
    std::lock_guard lock(views_.mutex_);
    const auto& v = views_.views_[label_];
    return v.visible_read_back.value_or(v.visible);
  }
  ComResult<void> put_is_visible(bool visible) override {
    if (auto f = views_.fault("put_IsVisible")) return std::unexpected(*f);
    std::lock_guard lock(views_.mutex_);
    auto& v = views_.views_[label_];
    v.visible = visible;
    ++v.put_is_visible_calls;
    return {};
  }
  ComResult<std::shared_ptr<CoreWebView>> get_core_web_view() override {
    if (auto f = views_.fault("get_CoreWebView2")) return std::unexpected(*f);
    return std::make_shared<Core>(views_, label_);
  }

 private:
  SimWebViews& views_;
  std::string label_;
};

std::shared_ptr<WebViewController> SimWebViews::controller(const std::string& window_label) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = views_.try_emplace(window_label).second;
  }
  if (first && processes_) processes_->ensure_tree(window_label);
  return std::make_shared<Controller>(*this, window_label);
}

SimWebViewState SimWebViews::state(const std::string& label) {
  std::lock_guard lock(mutex_);
  return views_[label];
}

void SimWebViews::change(const std::string& label,
                         const std::function<void(SimWebViewState&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(views_[label]);
}

std::vector<SimDevToolsCall> SimWebViews::devtools_calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool SimWebViews::complete_held_call(std::uint32_t hresult, const std::string& result_json) {
  DevToolsCompletion completion;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    completion = std::move(held_.front());
    held_.erase(held_.begin());
  }
  completion(hresult, result_json);
  return true;
}

}  // namespace kova::platform::sim
