#include "platform/win32/shell/main_thread_tray.h"

namespace kova::platform::win32 {
namespace {

class Builder final : public shell::AppBuilder {
 public:
  Builder(std::unique_ptr<shell::AppBuilder> inner, Win32Tray& tray) : inner_(std::move(inner)), tray_(tray) {}
  void add_plugin(shell::PluginSpec plugin) override { inner_->add_plugin(std::move(plugin)); }
  shell::StateRegistry& states() override { return inner_->states(); }
  void set_setup(shell::SetupHook hook) override { inner_->set_setup(std::move(hook)); }
  void add_window_event_listener(shell::WindowEventHook hook) override {
    inner_->add_window_event_listener(std::move(hook));
  }
  void set_invoke_handler(shell::InvokeHandler handler) override { inner_->set_invoke_handler(std::move(handler)); }
  void set_quit_request_handler(shell::QuitRequestHook hook) override {
    inner_->set_quit_request_handler(std::move(hook));
  }
  void set_unfinished_work_query(shell::UnfinishedWorkQuery query) override {
    inner_->set_unfinished_work_query(std::move(query));
  }
  Result<std::unique_ptr<shell::App>> build(shell::AppConfig config) override {
    auto app = inner_->build(std::move(config));
    if (!app) return app;
    // A weak hold: the tray outlives the application, which ends its event loop first.
    std::weak_ptr<shell::AppHandle> handle = (*app)->handle().share();
    tray_.deliver_through([handle](std::function<void()> event) {
      if (auto app = handle.lock()) (void)app->run_on_main_thread(std::move(event));
    });
    return app;
  }

 private:
  std::unique_ptr<shell::AppBuilder> inner_;
  Win32Tray& tray_;
};

}  // namespace

std::unique_ptr<shell::AppBuilder> MainThreadTrayShell::create_builder(const std::vector<std::string>& args) {
  return std::make_unique<Builder>(inner_.create_builder(args), tray_);
}

}  // namespace kova::platform::win32
