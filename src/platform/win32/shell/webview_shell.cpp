#include "platform/win32/shell/webview_shell.h"

#include <mutex>
#include <optional>

#include "platform/shell/core_stop_signals.h"
#include "platform/shell/instance_claim.h"
#include "platform/shell/launch_token.h"
#include "platform/shell/loopback_host.h"
#include "platform/win32/desktop/hosted_web_views.h"
#include "platform/shell/start_line.h"
#include "platform/win32/desktop/win32_webview2_loader.h"
#include "platform/win32/shell/browser_window.h"
#include "platform/win32/shell/runtime_missing_notice.h"
#include "platform/win32/win32_random.h"

namespace kova::platform::win32 {
namespace {

using shell::AppBuilder;

// The page in the browser's app window, served by a loopback host on the running
// application's own core, once the web view is gone for good.
class BrowserStandIn {
 public:
  explicit BrowserStandIn(FileSystem* machine_files) : machine_files_(machine_files) {}
  // Main thread.
  void open(const std::shared_ptr<shell::ShellCore>& core) {
    std::lock_guard lock(mutex_);
    if (host_) return;
    shell::HostSettings settings;
    settings.machine_files = machine_files_;
    Win32Random random;
    settings.launch_token = shell::new_launch_token(random);
    host_ = std::make_unique<shell::LoopbackHost>(core, shell::new_launch_token(random), std::move(settings));
    if (auto started = host_->start(); !started) {
      shell::write_start_line(started.error().message);
      host_.reset();
      return;
    }
    host_->open();
    open_browser_window(host_->url());
  }
  void stop() {
    std::lock_guard lock(mutex_);
    if (host_) host_->stop();
  }

 private:
  FileSystem* machine_files_;
  std::mutex mutex_;
  std::unique_ptr<shell::LoopbackHost> host_;
};

class WebViewApp final : public shell::App {
 public:
  WebViewApp(std::unique_ptr<AppBuilder> states_owner, std::shared_ptr<shell::ShellCore> core,
             std::shared_ptr<WebViewHost> host, std::shared_ptr<BrowserStandIn> stand_in,
             std::unique_ptr<shell::SingleInstance> instance,
             std::unique_ptr<shell::StopSignalSubscription> stop_signals, HostedWebViews& views)
      : states_owner_(std::move(states_owner)),
        core_(std::move(core)),
        host_(std::move(host)),
        stand_in_(std::move(stand_in)),
        instance_(std::move(instance)),
        stop_signals_(std::move(stop_signals)),
        views_(views) {}
  ~WebViewApp() override {
    views_.host(nullptr);
    stand_in_->stop();
    host_->close();
  }
  shell::AppHandle& handle() override { return *core_; }
  int run(shell::RunEventHook on_run_event) override {
    auto code = core_->run([&](shell::AppHandle& app, shell::RunEvent event) {
      // Pages load while setup runs; their calls wait until the states exist.
      if (event == shell::RunEvent::Ready) host_->open_bridge();
      if (on_run_event) on_run_event(app, event);
    });
    // What the process still finishes after its loop must not run beside the next start.
    shell::SingleInstance::answer_ending_until_process_end(std::move(instance_));
    views_.host(nullptr);
    stand_in_->stop();
    host_->close();
    if (code) return *code;
    shell::write_start_line(code.error().message);
    return 1;
  }

 private:
  // The builder whose registry holds the application's states.
  std::unique_ptr<AppBuilder> states_owner_;
  std::shared_ptr<shell::ShellCore> core_;
  std::shared_ptr<WebViewHost> host_;
  std::shared_ptr<BrowserStandIn> stand_in_;
  std::unique_ptr<shell::SingleInstance> instance_;
  std::unique_ptr<shell::StopSignalSubscription> stop_signals_;
  HostedWebViews& views_;
};

// Everything the application gives the builder goes to the fallback's builder too, so
// the fallback can be built at the last moment with nothing missing.
class WebViewBuilder final : public AppBuilder {
 public:
  // `unavailable`: why there is no WebView2 to host the window (no runtime, a loader
  // that failed its check); the fallback is built at once then.
  WebViewBuilder(std::vector<std::string> args, std::unique_ptr<AppBuilder> fallback, const WebViewShellOptions& options,
                 std::optional<shell::WebViewUnavailable> unavailable)
      : args_(std::move(args)), fallback_(std::move(fallback)), options_(options), unavailable_(std::move(unavailable)) {}
  void add_plugin(shell::PluginSpec plugin) override {
    hooks_.plugins.push_back(plugin);
    fallback_->add_plugin(std::move(plugin));
  }
  shell::StateRegistry& states() override { return fallback_->states(); }
  void set_setup(shell::SetupHook hook) override {
    hooks_.setup = hook;
    fallback_->set_setup(std::move(hook));
  }
  void add_window_event_listener(shell::WindowEventHook hook) override {
    hooks_.window_event_listeners.push_back(hook);
    fallback_->add_window_event_listener(std::move(hook));
  }
  void set_invoke_handler(shell::InvokeHandler handler) override {
    hooks_.invoke_handler = handler;
    fallback_->set_invoke_handler(std::move(handler));
  }
  void set_quit_request_handler(shell::QuitRequestHook hook) override {
    hooks_.quit_request = hook;
    fallback_->set_quit_request_handler(std::move(hook));
  }
  void set_unfinished_work_query(shell::UnfinishedWorkQuery query) override {
    hooks_.unfinished_work = query;
    fallback_->set_unfinished_work_query(std::move(query));
  }

  Result<std::unique_ptr<shell::App>> build(shell::AppConfig config) override {
    const shell::WindowConfig* main = nullptr;
    for (const auto& window : config.windows)
      if (window.label == "main") main = &window;
    if (!main) return fallback_->build(std::move(config));
    if (unavailable_) return build_fallback(std::move(config), *unavailable_);
    auto instance = shell::claim_single_instance(hooks_, config, args_,
                                                 {.folder = options_.instance_folder,
                                                  .end_process = [](int code) { std::exit(code); },
                                                  .notice = options_.instance_notice});
    if (!instance) return std::unexpected(instance.error());
    auto core = std::make_shared<shell::ShellCore>(args_, config, hooks_, fallback_->states());
    auto stand_in = std::make_shared<BrowserStandIn>(options_.host.machine_files);
    WebViewHostSettings settings = options_.host;
    settings.lost = [weak_core = std::weak_ptr<shell::ShellCore>(core), weak_stand_in = std::weak_ptr(stand_in),
                     views = options_.views] {
      views->host(nullptr);
      auto alive = weak_core.lock();
      if (!alive) return;
      (void)alive->run_on_main_thread([weak_core, weak_stand_in] {
        auto core = weak_core.lock();
        auto stand_in = weak_stand_in.lock();
        if (core && stand_in) stand_in->open(core);
      });
    };
    auto host = WebViewHost::open(core, *main, *options_.loader, std::move(settings));
    if (!host) {
      // The runtime is there but gave no web view: the browser window stands in.
      instance->reset();
      core.reset();
      return build_fallback(std::move(config), {shell::WebViewUnavailableKind::Other, host.error().message});
    }
    if (*instance) shell::serve_second_starts(**instance, core);
    auto stop_signals = shell::subscribe_stop_signals(core);
    if (!stop_signals) return std::unexpected(stop_signals.error());
    options_.views->host(*host);
    return std::unique_ptr<shell::App>(new WebViewApp(std::move(fallback_), std::move(core), std::move(*host),
                                                      std::move(stand_in), std::move(*instance),
                                                      std::move(*stop_signals), *options_.views));
  }

 private:
  // The user hears why once this start holds the single instance: a second start,
  // which hands over and ends inside the build, tells nobody.
  Result<std::unique_ptr<shell::App>> build_fallback(shell::AppConfig config, const shell::WebViewUnavailable& why) {
    auto app = fallback_->build(std::move(config));
    if (app) tell_web_view_unavailable(why);
    return app;
  }

  std::vector<std::string> args_;
  shell::Hooks hooks_;
  std::unique_ptr<AppBuilder> fallback_;
  const WebViewShellOptions& options_;
  const std::optional<shell::WebViewUnavailable> unavailable_;
};

}  // namespace

std::unique_ptr<AppBuilder> WebViewShell::create_builder(const std::vector<std::string>& args) {
  auto version = options_.loader->available_version(std::nullopt);
  std::optional<shell::WebViewUnavailable> unavailable;
  if (!version) unavailable = web_view_unavailable(version.error());
  return std::make_unique<WebViewBuilder>(args, fallback_.create_builder(args), options_, std::move(unavailable));
}

}  // namespace kova::platform::win32
