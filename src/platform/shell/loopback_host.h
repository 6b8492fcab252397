#pragma once
// The loopback web host: serves the embedded front end to a browser on 127.0.0.1
// and carries the command bridge between its pages and a ShellCore. Every request
// must come from a loopback peer, name our own Host (and Origin, when it sends one)
// and hold the per-launch token; anything else gets 403 and changes nothing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/files.h"
#include "platform/shell/shell_core.h"

namespace kova::platform::shell {

struct HostSettings {
  // 0 takes any free port.
  std::uint16_t port = 0;
  // Where the one start line goes ("kova: http://127.0.0.1:PORT/?token=TOKEN").
  std::FILE* start_line = stderr;
  // Threads that run the routes. A command's answer does not hold one (it comes
  // back whenever the command answers), nor does a connection or an event stream.
  std::size_t http_threads = 4;
  // A connection that has not sent a whole request head this long after it opened
  // (or after its first byte of a later request) is closed.
  std::chrono::milliseconds head_deadline{2000};
  // Test builds: POST /__test/machine hands its body to this and answers with what it
  // returns (the simulated machine's outside control); unset, the route answers 404.
  std::function<std::string(const std::string&)> machine_control;
  // The machine's files, from which GET /__asset/<path> serves the files the asset
  // scope allows; unset, the route answers 404.
  FileSystem* machine_files = nullptr;
  // Connections held at once; beyond it a new one takes the place of the oldest that
  // never proved the token (a refused one, one that has not asked yet, or one that
  // only read front-end files).
  std::size_t max_connections = kMaxConnections;
  static constexpr std::size_t kMaxConnections = 1024;
  // The token of the start line's address, apart from the launch's own: the address
  // sits in the browser's command line, which other local users can read, so it opens
  // the page once (the page then holds the launch token) and is then refused. Empty:
  // the address carries the launch token itself.
  std::string launch_token;
};

// The connections a process may hold with `open_file_limit` descriptors (0: unknown):
// a quarter of them, at most HostSettings::kMaxConnections, so that the files, pipes
// and stores its commands open never run out because of idle connections.
std::size_t connection_cap(std::uint64_t open_file_limit);

// The control events the host pushes to pages besides the application's own.
inline constexpr std::string_view kWindowControlEvent = "__kova:window";
inline constexpr std::string_view kClosedControlEvent = "__kova:closed";

class LoopbackHost {
 public:
  // `token`: the per-launch secret (hex). The host watches `core` for events and
  // window changes from construction on.
  LoopbackHost(std::shared_ptr<ShellCore> core, std::string token, HostSettings settings);
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  // Binds 127.0.0.1, writes the start line and serves on the host's own threads.
  // Pages and assets are served at once; calls into the back end wait for `open`.
  Result<void> start();
  // The setup hook has run: commands, page events and window operations go through.
  void open();
  // Tells pages the application ended, answers calls still waiting, stops serving.
  void stop();

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string url() const;
  // A host with a launch address of its own takes `launch_token` in place of the
  // last one (used or not, the last one opens nothing from now on) and answers the
  // new address.
  std::string renew_launch_address(std::string launch_token);
  // A page is showing in a browser: one of its documents holds an event stream and has
  // not said it went away (closed, reloading). A browser that ended without a word
  // leaves none.
  bool page_open() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::platform::shell
