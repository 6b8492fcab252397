#include "platform/shell/loopback_shell.h"

#include "platform/shell/core_stop_signals.h"
#include "platform/shell/instance_claim.h"
#include "platform/shell/launch_token.h"
#include "platform/shell/start_line.h"

namespace kova::platform::shell {

// In a browser the main window is the page. A show of the window asked for while no
// page is open (none of its documents holds an event stream: it said it went, or the
// browser ended without saying so) opens the page again at a new single-use launch
// address; the last one opens nothing from then on. Runs on the main thread.
class PageReopener {
 public:
  PageReopener(LoopbackHost& host, PageOpening opening) : host_(&host), opening_(std::move(opening)) {}

  void ready() {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    host_ = nullptr;
  }

  void shown(const std::string& label) {
    if (label != "main") return;
    std::string url;
    {
      std::lock_guard lock(mutex_);
      if (!host_ || !ready_ || host_->page_open()) return;
      url = host_->renew_launch_address(opening_.new_launch_token());
    }
    opening_.reopen_page(url);
  }

 private:
  std::mutex mutex_;
  LoopbackHost* host_;
  const PageOpening opening_;
  // The first page opens at Ready.
  bool ready_ = false;
};

Result<std::unique_ptr<App>> LoopbackBuilder::build(AppConfig config) {
  auto instance = claim_single_instance(hooks_, config, args_,
                                       {.folder = options_.instance_folder,
                                        .working_folder = options_.working_folder,
                                        .end_process = options_.end_process,
                                        .end_wait = options_.instance_end_wait,
                                        .notice = options_.instance_notice});
  if (!instance) return fail(std::move(instance.error()));
  auto core = make_core(std::move(config));
  if (*instance) serve_second_starts(**instance, core);
  auto stop_signals = subscribe_stop_signals(core);
  if (!stop_signals) return fail(std::move(stop_signals.error()));
  HostSettings settings;
  settings.port = options_.port;
  settings.start_line = options_.start_line;
  settings.http_threads = options_.http_threads;
  settings.machine_control = options_.machine_control;
  settings.machine_files = options_.machine_files;
  settings.max_connections = options_.max_connections;
  if (options_.single_use_launch_address) settings.launch_token = new_launch_token(random_);
  auto host = std::make_unique<LoopbackHost>(core, new_launch_token(random_), settings);
  PageOpening opening{options_.open_page, options_.reopen_page ? options_.reopen_page : options_.open_page, {}};
  if (options_.single_use_launch_address)
    opening.new_launch_token = [&random = random_] { return shell::new_launch_token(random); };
  return std::unique_ptr<App>(new LoopbackApp(
      states_, std::move(core), std::move(host), std::move(*instance), std::move(*stop_signals),
      options_.start_line, options_.instance_lock_until_process_end, std::move(opening)));
}

LoopbackApp::LoopbackApp(std::shared_ptr<StateRegistry> states, std::shared_ptr<ShellCore> core,
                         std::unique_ptr<LoopbackHost> host,
                         std::unique_ptr<SingleInstance> instance,
                         std::unique_ptr<StopSignalSubscription> stop_signals,
                         std::FILE* message_out, bool instance_lock_until_process_end,
                         PageOpening page_opening)
    : states_(std::move(states)),
      core_(std::move(core)),
      host_(std::move(host)),
      instance_(std::move(instance)),
      stop_signals_(std::move(stop_signals)),
      message_out_(message_out),
      instance_lock_until_process_end_(instance_lock_until_process_end),
      open_page_(page_opening.open_page) {
  if (!page_opening.reopen_page || !page_opening.new_launch_token) return;
  reopener_ = std::make_shared<PageReopener>(*host_, std::move(page_opening));
  core_->observe_shows([reopener = reopener_](const std::string& label) { reopener->shown(label); });
}

LoopbackApp::~LoopbackApp() {
  if (reopener_) reopener_->detach();
  instance_.reset();
  // The process ends right after: its socket goes now, its lock with the process.
  if (ending_instance_) ending_instance_->remove_socket_file();
  host_->stop();
  stop_signals_.reset();
}

int LoopbackApp::run(RunEventHook on_run_event) {
  if (auto started = host_->start(); !started) {
    write_start_line(started.error().message, message_out_);
    instance_.reset();
    return 1;
  }
  {
    std::lock_guard lock(mutex_);
    address_ = LoopbackAddress{host_->port(), host_->token(), host_->url()};
  }
  auto code = core_->run([this, &on_run_event](AppHandle& app, RunEvent event) {
    // Pages may load while setup runs; their calls wait until the states exist.
    if (event == RunEvent::Ready) {
      host_->open();
      if (open_page_) open_page_(host_->url());
      if (reopener_) reopener_->ready();
    }
    if (on_run_event) on_run_event(app, event);
  });
  // A start from now on must not hand its arguments to this one while it shuts down:
  // it is told this process is ending and waits for it (or, in a process that goes on,
  // becomes the new first instance).
  if (instance_lock_until_process_end_) ending_instance_ = SingleInstance::answer_ending_until_process_end(std::move(instance_));
  instance_.reset();
  if (reopener_) reopener_->detach();
  host_->stop();
  if (code) return *code;
  // A failed setup ends the run; say why, as a failed start does.
  write_start_line(code.error().message, message_out_);
  return 1;
}

std::optional<LoopbackAddress> LoopbackApp::address() const {
  std::lock_guard lock(mutex_);
  return address_;
}

std::unique_ptr<AppBuilder> LoopbackShell::create_builder(const std::vector<std::string>& args) {
  return std::make_unique<LoopbackBuilder>(args, random_, options_);
}

}  // namespace kova::platform::shell
