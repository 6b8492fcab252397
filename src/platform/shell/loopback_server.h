#pragma once
// The loopback host's HTTP server: a few threads, each with an I/O context of its own,
// serve every connection without blocking; a connection lives on one of them and its
// route runs there, so an answer given at once goes out from the thread that read the
// request. A connection costs a socket, not a thread, so idle and slow connections and
// open event streams hold up nobody, and a route that waits holds up only the
// connections of its thread; a request whose head does not arrive in time is closed. The HTTP
// library stays inside the implementation.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"
#include "platform/shell/http_message.h"
#include "platform/shell/loopback_event_stream.h"

namespace kova::platform::shell {

struct ServerLimits {
  // From a connection's first byte of a request (or its opening) to the end of the
  // request head.
  std::chrono::milliseconds head_deadline{2000};
  // For the body once the head is in, and for every write to the peer.
  std::chrono::milliseconds transfer_deadline{30000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds keep_alive_idle{30000};
  // An idle event stream gets a comment this often; a page that went away without
  // closing is found out by it.
  std::chrono::milliseconds event_heartbeat{15000};
  // How long stop() lets answers already due reach their pages.
  std::chrono::milliseconds drain_bound{1000};
  std::size_t max_head_bytes = 16u << 10;
  // Every request, whatever its transfer form (a chunked body is refused as soon as
  // it grows past it); routes may set a lower one.
  std::size_t max_body_bytes = 16u << 20;
  // Past this many open connections the oldest that never showed the token makes
  // room for a new one; one that showed it is never pushed out (see Screening).
  std::size_t max_connections = 1024;
  // Routes that may wait at once; the server runs one thread more than this.
  std::size_t workers = 4;
};

// The way back of one request: any thread may answer, once.
class Responder {
 public:
  struct Slot;
  explicit Responder(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

  // Sends `response`; later calls (and calls after the server stopped) do nothing.
  void respond(HttpResponse response) const;
  // Answers with an event stream: `head`'s status and headers, then the frames of
  // `events` until they end or the page goes. `on_end` runs once when the stream is
  // over, whichever way it ends.
  void stream(HttpResponse head, std::shared_ptr<EventStream::Subscription> events,
              std::function<void()> on_end) const;

 private:
  std::shared_ptr<Slot> slot_;
};

// What the screen made of a request head.
struct Screening {
  // Refuses the request there and then: its body is never read and the connection closes.
  std::optional<HttpResponse> refusal;
  // The request showed the token: its connection is never pushed out to make room.
  // One that was only let through (a front-end file any copy of the program serves)
  // proves nothing and makes room like any other.
  bool proven = false;
};

struct ServerRoutes {
  // On the connection's thread, once a request's head is in (the body is empty).
  // Unless it refuses the request, `*body_limit` (the server's limit) may be lowered for it.
  std::function<Screening(const HttpRequest& head, std::size_t* body_limit)> screen;
  // On the connection's thread, once the whole request is in. Must not wait long (it
  // holds up that thread's connections): a command's answer comes back through the
  // responder, at once or from any thread later.
  std::function<void(HttpRequest request, Responder responder)> handle;
};

class LoopbackServer {
 public:
  LoopbackServer(ServerRoutes routes, ServerLimits limits);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1:`port` (0 takes any free port); answers the port.
  Result<std::uint16_t> listen(std::uint16_t port);
  // Serves on the server's own threads.
  void start();
  // Stops accepting, lets answers already due reach their pages (bounded), closes
  // every connection and joins the server's threads. Idempotent.
  void stop();
  // Runs `work` on one of the server's threads.
  void run_on_worker(std::function<void()> work);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::platform::shell
