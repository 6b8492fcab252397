#pragma once
// A shell with no transport: the application runs on ShellCore alone and whoever
// holds the core delivers page traffic directly. Tests drive the application
// through it; the loopback host builds on the same builder.
#include <memory>

#include "platform/shell.h"
#include "platform/shell/shell_core.h"

namespace kova::platform::shell {

class CoreBuilder : public AppBuilder {
 public:
  explicit CoreBuilder(std::vector<std::string> args) : args_(std::move(args)) {}
  void add_plugin(PluginSpec plugin) override { hooks_.plugins.push_back(std::move(plugin)); }
  StateRegistry& states() override { return *states_; }
  void set_setup(SetupHook hook) override { hooks_.setup = std::move(hook); }
  void add_window_event_listener(WindowEventHook hook) override {
    hooks_.window_event_listeners.push_back(std::move(hook));
  }
  void set_invoke_handler(InvokeHandler handler) override { hooks_.invoke_handler = std::move(handler); }
  void set_quit_request_handler(QuitRequestHook hook) override { hooks_.quit_request = std::move(hook); }
  void set_unfinished_work_query(UnfinishedWorkQuery query) override { hooks_.unfinished_work = std::move(query); }
  Result<std::unique_ptr<App>> build(AppConfig config) override;

 protected:
  // The core of the application being built, with the builder's states and hooks.
  std::shared_ptr<ShellCore> make_core(AppConfig config);

  std::vector<std::string> args_;
  Hooks hooks_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
};

class CoreApp : public App {
 public:
  CoreApp(std::shared_ptr<StateRegistry> states, std::shared_ptr<ShellCore> core)
      : states_(std::move(states)), core_(std::move(core)) {}
  AppHandle& handle() override { return *core_; }
  int run(RunEventHook on_run_event) override;
  ShellCore& core() { return *core_; }

 private:
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<ShellCore> core_;
};

// Hands out the last application it built, so a test can drive it.
class CoreShell : public Shell {
 public:
  std::unique_ptr<AppBuilder> create_builder(const std::vector<std::string>& args) override;
};

}  // namespace kova::platform::shell
