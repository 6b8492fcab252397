#pragma once
// The desktop shell on Linux: the application's pages are served by a loopback web
// host to a real browser (the browser tab is window "main"), and a second start
// hands its arguments to the first over a Unix socket. SIGTERM and SIGINT reach the
// application as quit requests.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/random.h"
#include "platform/shell/core_shell.h"
#include "platform/shell/loopback_host.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/stop_signals.h"

namespace kova::platform::shell {

struct LoopbackOptions {
  // Where the single-instance socket "<identifier>.sock" lives (a private folder).
  std::string instance_folder;
  // 0 takes any free port.
  std::uint16_t port = 0;
  // The start line "kova: http://127.0.0.1:PORT/?token=TOKEN" goes here.
  std::FILE* start_line = stderr;
  std::size_t http_threads = 4;
  // What POST /__test/machine reaches in test builds.
  std::function<std::string(const std::string&)> machine_control;
  // Where the asset route reads the files the page may load (see HostSettings).
  FileSystem* machine_files = nullptr;
  // A second start ends the process through this once the first took its arguments.
  std::function<void(int code)> end_process = [](int code) { std::exit(code); };
  // The working folder a second start reports; empty takes the current one.
  std::string working_folder;
  // How long a start waits for a running instance that no longer listens (it is
  // ending), and where it tells the user it waited in vain (standard error if empty).
  std::chrono::milliseconds instance_end_wait = kInstanceEndWait;
  std::function<void(const std::string&)> instance_notice;
  // The single-instance lock is held until the process ends, not only until the
  // event loop does: what the process still finishes after its loop must not run
  // beside the next start. Off where one process runs several applications (tests).
  bool instance_lock_until_process_end = false;
  // Connections the host holds at once (see connection_cap).
  std::size_t max_connections = HostSettings::kMaxConnections;
  // The start line's address opens the page once (see HostSettings::launch_token).
  bool single_use_launch_address = false;
  // Shows the page at the start line's address once the application is ready (the
  // Windows build opens the user's browser); empty leaves that to whoever started it.
  // With a single-use launch address, a show of the main window asked for once no
  // page is open (a second start, the tray's open item) opens the page again at a
  // launch address of its own.
  std::function<void(const std::string& url)> open_page;
  // How the page is opened again at its new address once none is open; empty takes
  // open_page. The Linux desktop writes a start line for it, on which whoever opened
  // the first address (scripts/run) opens this one too.
  std::function<void(const std::string& url)> reopen_page;
};

class LoopbackBuilder final : public CoreBuilder {
 public:
  LoopbackBuilder(std::vector<std::string> args, Random& random, LoopbackOptions options)
      : CoreBuilder(std::move(args)), random_(random), options_(std::move(options)) {}
  Result<std::unique_ptr<App>> build(AppConfig config) override;

 private:
  Random& random_;
  LoopbackOptions options_;
};

// Where a running application serves its pages.
struct LoopbackAddress {
  std::uint16_t port = 0;
  std::string token;
  std::string url;
};

// How a running application shows its page in the user's browser.
struct PageOpening {
  // At Ready.
  std::function<void(const std::string& url)> open_page;
  // Once none is open (see LoopbackOptions::reopen_page).
  std::function<void(const std::string& url)> reopen_page;
  // A fresh single-use launch token each call; empty: the page is opened once.
  std::function<std::string()> new_launch_token;
};

class PageReopener;

class LoopbackApp final : public App {
 public:
  LoopbackApp(std::shared_ptr<StateRegistry> states, std::shared_ptr<ShellCore> core,
              std::unique_ptr<LoopbackHost> host, std::unique_ptr<SingleInstance> instance,
              std::unique_ptr<StopSignalSubscription> stop_signals, std::FILE* message_out,
              bool instance_lock_until_process_end = false, PageOpening page_opening = {});
  ~LoopbackApp() override;

  AppHandle& handle() override { return *core_; }
  // Starts the host, then runs the event loop on the calling thread; when the loop
  // ends, stops the host and gives up the single-instance socket.
  int run(RunEventHook on_run_event) override;

  ShellCore& core() { return *core_; }
  // Set once run has the host serving (before the Ready event).
  std::optional<LoopbackAddress> address() const;

 private:
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<ShellCore> core_;
  std::unique_ptr<LoopbackHost> host_;
  std::unique_ptr<SingleInstance> instance_;
  // Held until the application is gone: a second signal while it ends does nothing.
  std::unique_ptr<StopSignalSubscription> stop_signals_;
  std::FILE* message_out_;
  bool instance_lock_until_process_end_;
  // The instance answering that this process ends, once its loop has ended.
  SingleInstance* ending_instance_ = nullptr;
  std::function<void(const std::string& url)> open_page_;
  // Shared with the core's window observer, which may outlive this application.
  std::shared_ptr<PageReopener> reopener_;
  mutable std::mutex mutex_;
  std::optional<LoopbackAddress> address_;
};

class LoopbackShell final : public Shell {
 public:
  // `random` makes each launch's token; it must outlive the applications built.
  explicit LoopbackShell(Random& random, LoopbackOptions options = {})
      : random_(random), options_(std::move(options)) {}
  std::unique_ptr<AppBuilder> create_builder(const std::vector<std::string>& args) override;

 private:
  Random& random_;
  LoopbackOptions options_;
};

}  // namespace kova::platform::shell
