// The event-driven HTTP/1.1 server behind the loopback host (Boost.Beast over Asio).
// This is the one file that sees the library: keep it that way, it is heavy to
// compile.
#include "platform/shell/loopback_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

namespace kova::platform::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

class ServerConnection;
using Connection = ServerConnection;

// A connection lives on one of the server's threads, each with an I/O context of its
// own: everything it does runs there, one thing at a time, with no hand-over between
// threads on the way from its request to its answer.
using Home = net::io_context::executor_type;

// The way onto a connection's thread from any other: open while the server runs,
// shut for good before its I/O context goes away, so a late answer or a late event of
// a page that is gone has nowhere to land.
class ServerIoGate {
 public:
  template <class F>
  bool post(const Home& home, F&& work) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    net::post(home, std::forward<F>(work));
    return true;
  }
  // Runs `work` here when this is `home`'s thread, else posts it there. Asked under
  // the gate's lock: the context is alive while the gate is open.
  template <class F>
  bool run_or_post(const Home& home, F&& work) {
    std::unique_lock lock(mutex_);
    if (!open_) return false;
    if (!home.running_in_this_thread()) {
      net::post(home, std::forward<F>(work));
      return true;
    }
    lock.unlock();
    work();
    return true;
  }
  void shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};
using IoGate = ServerIoGate;

namespace {

HttpResponse plain_response(int status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
  r.close = true;
  return r;
}

// The one coding a request body may come in here is a lone "chunked" (in any letter
// case, without padding): a list or another coding may be read another way by
// whoever sees the request next.
bool transfer_coding_accepted(const std::vector<std::string_view>& codings) {
  if (codings.empty()) return true;
  return codings.size() == 1 && beast::iequals(beast::string_view(codings[0].data(), codings[0].size()), "chunked");
}

enum class HeadScan { Partial, Whole, Folded };

// Looks at the raw head before the parser does, which would join a folded line (one
// that starts with a space or a tab) onto the one before: a Host, token or
// Transfer-Encoding spread over two lines may be read another way by whoever sees the
// request next, so such a request is refused whole. `held` is what has arrived; a head
// longer than `limit` is the parser's to refuse.
HeadScan scan_head(std::string_view held, std::size_t limit) {
  const std::size_t end = held.find("\r\n\r\n");
  const std::string_view head = held.substr(0, end == std::string_view::npos ? held.size() : end + 2);
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    if (at + 2 < head.size() && (head[at + 2] == ' ' || head[at + 2] == '\t')) return HeadScan::Folded;
  }
  if (end != std::string_view::npos || held.size() > limit) return HeadScan::Whole;
  return HeadScan::Partial;
}

bool is_http_error(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category();
}

// A call made in place on the non-blocking socket found nothing more to do now: the
// rest is the loop's to wait for.
bool would_wait(const beast::error_code& ec) {
  return ec == net::error::would_block || ec == net::error::try_again;
}

// Statuses whose answers never carry a body, nor a length of one.
bool bodiless_status(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// The head of an answer, written into `out` (whose buffer is reused from answer to
// answer): the status line, the content type, the answer's own headers, its length and,
// when the connection ends with it, "Connection: close".
void answer_head(const HttpResponse& r, bool keep, std::string& out) {
  const auto line = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  };
  const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(r.status));
  out.assign("HTTP/1.1 ").append(std::to_string(r.status)).append(" ");
  out.append(reason.data(), reason.size()).append("\r\n");
  if (!r.content_type.empty()) line("Content-Type", r.content_type);
  for (const auto& [name, value] : r.headers) line(name, value);
  if (!bodiless_status(r.status)) line("Content-Length", std::to_string(r.body.size()));
  if (!keep) line("Connection", "close");
  out.append("\r\n");
}

}  // namespace

// Reads a request straight into its HttpRequest: the request line and the head's
// fields as the parser meets them, the body as it comes. The parser keeps no copy of
// its own. Fields after the head (a chunked body's trailer) are not the request's and
// are dropped.
class RequestReader final : public http::basic_parser<true> {
 public:
  explicit RequestReader(HttpRequest& into) : into_(into) {}
  std::string_view target() const { return target_; }
  bool head_request() const { return verb_ == http::verb::head; }

 private:
  void on_request_impl(http::verb method, beast::string_view method_text, beast::string_view target, int,
                       beast::error_code&) override {
    verb_ = method;
    into_.method.assign(method_text.data(), method_text.size());
    target_.assign(target.data(), target.size());
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    if (head_done_) return;
    into_.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override { head_done_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    // The parser has held the length to the body limit already.
    if (length) into_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view piece, beast::error_code&) override {
    into_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, beast::error_code&) override {
    into_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  HttpRequest& into_;
  std::string target_;
  http::verb verb_ = http::verb::unknown;
  bool head_done_ = false;
};

struct Responder::Slot {
  Slot(std::shared_ptr<IoGate> g, Home h, std::weak_ptr<Connection> c)
      : gate(std::move(g)), home(std::move(h)), connection(std::move(c)) {}
  std::shared_ptr<IoGate> gate;
  Home home;
  std::weak_ptr<Connection> connection;
  std::atomic<bool> used = false;
};

struct LoopbackServer::Impl {
  Impl(ServerRoutes routes_in, ServerLimits limits_in)
      : ios(contexts((limits_in.workers == 0 ? 1 : limits_in.workers) + 1)),
        own(ios.front()->get_executor()),
        routes(std::move(routes_in)),
        limits(limits_in),
        acceptor(own),
        retry_accept(own),
        drain_timer(own),
        sweep_timer(own) {}

  static std::vector<std::unique_ptr<net::io_context>> contexts(std::size_t count) {
    std::vector<std::unique_ptr<net::io_context>> made;
    for (std::size_t i = 0; i < count; ++i) made.push_back(std::make_unique<net::io_context>(1));
    return made;
  }
  // The thread the next connection lives on, in turn.
  Home next_home() { return ios[next_context++ % ios.size()]->get_executor(); }
  void stop_threads() {
    for (auto& io : ios) io->stop();
  }

  void accept();
  // Every so often: each connection whose deadline passed is told so, on its thread.
  void sweep();
  void admit(tcp::socket socket, const Home& home);
  void forget(Connection& connection);
  void begin_drain();
  // Asked at every answer, so without the list's lock; it is set under the lock, with
  // the list as it then stands.
  bool is_draining() const { return draining.load(); }

  // Declared first: destroyed last, after everything that holds their sockets.
  std::vector<std::unique_ptr<net::io_context>> ios;
  // Where the acceptor and the drain run (the first thread).
  Home own;
  std::atomic<std::size_t> next_context = 0;
  std::shared_ptr<IoGate> gate = std::make_shared<IoGate>();
  ServerRoutes routes;
  const ServerLimits limits;
  tcp::acceptor acceptor;
  net::steady_timer retry_accept;
  net::steady_timer drain_timer;
  net::steady_timer sweep_timer;
  // One per I/O context, one more than the workers: a route runs on its connection's
  // thread, so a route that waits holds up only the connections of that thread.
  std::vector<std::thread> threads;
  // Every open connection, oldest first (and by stop() once the threads are gone).
  mutable std::mutex live_mutex;
  std::list<std::shared_ptr<Connection>> live;
  std::atomic<bool> draining = false;
  bool started = false;
  bool stopped = false;
};

// One accepted connection, driven from request to request on its home thread.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
  static constexpr std::size_t kHeadReadBytes = 4096;

 public:
  enum class Phase { Head, Body, Working, Writing, Idle, Streaming, Lingering, Closed };

  ServerConnection(LoopbackServer::Impl& server, tcp::socket socket, Home home)
      : server_(server), home_(std::move(home)), socket_(std::move(socket)) {}

  // Under the server's list lock: where the connection is in it, while it is.
  std::list<std::shared_ptr<Connection>>::iterator where;
  bool listed = false;

  const Home& home() const { return home_; }
  // Waiting for a request that has not come.
  bool waiting_for_request() const { return phase_ == Phase::Head || phase_ == Phase::Idle; }
  // A request of this connection showed the token (see Screening). Read by the
  // acceptor's thread too.
  bool proven() const { return proven_; }
  // Its request was refused: it only lingers over the answer.
  bool refused() const { return refused_; }

  void start() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    // Writes made in place answer would_block rather than wait (see write_response).
    socket_.non_blocking(true, ec);
    const auto peer = socket_.remote_endpoint(ec);
    if (!ec) peer_ = peer.address().to_string();
    read_head();
  }

  // I/O thread: the route's answer.
  void send(HttpResponse response) {
    if (phase_ != Phase::Working) return;
    write_response(std::move(response));
  }

  void start_stream(HttpResponse head, std::shared_ptr<EventStream::Subscription> events,
                    std::function<void()> on_end) {
    if (phase_ != Phase::Working) {
      if (on_end) on_end();
      return;
    }
    phase_ = Phase::Streaming;
    events_ = std::move(events);
    on_stream_end_ = std::move(on_end);
    stream_head_ = std::make_unique<http::response<http::empty_body>>(http::status::ok, 11);
    auto& res = *stream_head_;
    res.result(static_cast<unsigned>(head.status));
    if (!head.content_type.empty()) res.set(http::field::content_type, head.content_type);
    for (const auto& [name, value] : head.headers) res.set(name, value);
    res.keep_alive(false);
    res.chunked(true);
    stream_serializer_ = std::make_unique<http::response_serializer<http::empty_body>>(res);
    events_->on_ready([gate = server_.gate, home = home_, weak = weak_from_this()] {
      gate->post(home, [weak] {
        if (auto c = weak.lock()) c->pump();
      });
    });
    writing_ = true;
    arm(server_.limits.transfer_deadline);
    http::async_write_header(socket_, *stream_serializer_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               self->writing_ = false;
                               if (ec) return self->close();
                               self->pump();
                             });
    read_sink();
  }

  // The server is stopping: what waits for a request goes now, the rest finishes.
  void drain() {
    if (waiting_for_request() || phase_ == Phase::Body) close();
  }

  void close() {
    if (phase_ == Phase::Closed) return;
    const bool was_streaming = phase_ == Phase::Streaming;
    phase_ = Phase::Closed;
    disarm();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    if (was_streaming) end_stream();
    server_.forget(*this);
  }

 private:
  void read_head() {
    phase_ = Phase::Head;
    request_ = HttpRequest{};
    // Room for the fields a browser's request carries, so that they go in without
    // the list growing on the way.
    request_.headers.reserve(12);
    parser_.emplace(request_);
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_head_bytes));
    parser_->body_limit(server_.limits.max_body_bytes);
    arm(server_.limits.head_deadline);
    gather_head();
  }

  // Reads until the whole head is held (or more than its limit), refusing a folded
  // line on the way, then hands the head to the parser, which reads what is held.
  //
  // What has arrived is read and parsed here and now (the socket does not block); the
  // loop is asked to wait only when nothing more is there, so a request that came whole
  // costs one wake-up and one read.
  void gather_head() {
    for (;;) {
      const std::string_view held(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      const HeadScan scan = scan_head(held, server_.limits.max_head_bytes);
      if (scan == HeadScan::Folded) return refuse(plain_response(400, "bad request: folded header line"));
      if (scan == HeadScan::Whole) return parse_head();
      beast::error_code ec;
      const std::size_t n = socket_.read_some(buffer_.prepare(kHeadReadBytes), ec);
      if (would_wait(ec)) {
        socket_.async_read_some(buffer_.prepare(kHeadReadBytes), [self = shared_from_this()](beast::error_code read_ec,
                                                                                             std::size_t read) {
          if (self->phase_ != Phase::Head) return;
          if (read_ec) return self->refuse_broken(read_ec);
          self->buffer_.commit(read);
          self->gather_head();
        });
        return;
      }
      if (ec) return refuse_broken(ec);
      buffer_.commit(n);
    }
  }

  void parse_head() {
    beast::error_code ec;
    http::read_header(socket_, buffer_, *parser_, ec);
    if (!would_wait(ec)) return on_head(ec);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_head(ec);
    });
  }

  void on_head(beast::error_code ec) {
    if (phase_ != Phase::Head) return;
    if (ec) return refuse_broken(ec);
    auto target = parse_target(parser_->target());
    if (!target) return refuse(plain_response(400, "bad request target"));
    request_.path = std::move(target->path);
    request_.query = std::move(target->query);
    request_.peer_address = peer_;
    // Two lengths (even equal ones) or a list of them: whoever reads this request
    // after us might pick another one, so nobody reads it.
    std::size_t lengths = 0;
    bool length_list = false;
    for (const auto& [name, value] : request_.headers) {
      if (!beast::iequals(beast::string_view(name.data(), name.size()), "Content-Length")) continue;
      ++lengths;
      length_list = length_list || value.find(',') != std::string::npos;
    }
    if (lengths > 1 || length_list) return refuse(plain_response(400, "bad request: more than one Content-Length"));
    if (!transfer_coding_accepted(request_.header_values("Transfer-Encoding")))
      return refuse(plain_response(400, "bad request: unsupported Transfer-Encoding"));

    std::size_t limit = server_.limits.max_body_bytes;
    if (server_.routes.screen) {
      Screening screening = server_.routes.screen(request_, &limit);
      if (screening.refusal) return refuse(std::move(*screening.refusal));
      if (screening.proven) proven_ = true;
    } else {
      proven_ = true;
    }
    if (const auto length = parser_->content_length(); length && *length > limit)
      return refuse(plain_response(413, "request body too large"));
    parser_->body_limit(limit);
    keep_alive_ = parser_->keep_alive();
    head_only_ = parser_->head_request();
    if (parser_->is_done()) return dispatch();
    phase_ = Phase::Body;
    arm(server_.limits.transfer_deadline);
    // A small body came with its head: read from what is held, no wait.
    beast::error_code read_ec;
    http::read(socket_, buffer_, *parser_, read_ec);
    if (!would_wait(read_ec)) return on_body(read_ec);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_body(ec);
                     });
  }

  void on_body(beast::error_code ec) {
    if (phase_ != Phase::Body) return;
    if (ec) return refuse_broken(ec);
    dispatch();
  }

  // A request that did not read as HTTP, or a peer that went away or took too long.
  void refuse_broken(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(plain_response(413, "request body too large"));
    if (ec == http::error::header_limit) return refuse(plain_response(431, "request head too large"));
    // A connection that ends between requests, or before sending anything, just ends.
    if (ec == http::error::end_of_stream || ec == net::error::eof || !is_http_error(ec)) return close();
    refuse(plain_response(400, "bad request"));
  }

  void refuse(HttpResponse response) {
    refused_ = true;
    response.close = true;
    write_response(std::move(response));
  }

  // The route runs here, on the connection's thread: an answer it gives at once goes
  // out from this thread, with no hand-over to another. A route that waits holds up
  // the connections of this thread, none of the others.
  void dispatch() {
    // A page that gave its request up (its call refused at a lost link) has closed the
    // connection before the request was read: a desktop that stopped and wakes up must
    // not carry out a press that was refused meanwhile.
    if (peer_gone()) return close();
    phase_ = Phase::Working;
    parser_.reset();
    // A route may take as long as its command does; nothing times out meanwhile.
    disarm();
    const Responder responder(std::make_shared<Responder::Slot>(server_.gate, home_, weak_from_this()));
    HttpRequest request = std::move(request_);
    request_ = HttpRequest{};
    try {
      server_.routes.handle(std::move(request), responder);
    } catch (...) {
      responder.respond(plain_response(500, "internal error"));
    }
  }

  // The socket does not block: a peek finds what is there without waiting, and a peer
  // that closed (or reset) its side reads as the end, however much it sent before.
  bool peer_gone() {
    std::array<char, 1> probe{};
    beast::error_code ec;
    socket_.receive(net::buffer(probe), tcp::socket::message_peek, ec);
    return ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::connection_aborted;
  }

  void write_response(HttpResponse r) {
    const bool keep = keep_alive_ && !r.close && !server_.is_draining() && phase_ == Phase::Working;
    answer_head(r, keep, out_head_);
    // A HEAD answer says how long the body would be and sends none of it.
    out_body_ = head_only_ || bodiless_status(r.status) ? std::string() : std::move(r.body);
    phase_ = Phase::Writing;
    arm(server_.limits.transfer_deadline);
    // Most answers fit the socket's buffer: written here and now, not after the loop
    // has heard that the socket is writable (a system call and a turn of the loop). The
    // socket does not block (see start), so a page that reads nothing holds up nobody:
    // what is left is written as the socket takes it.
    const std::array<net::const_buffer, 2> whole{net::buffer(out_head_), net::buffer(out_body_)};
    beast::error_code ec;
    const std::size_t sent = net::write(socket_, whole, ec);
    if (!ec) return written(keep);
    if (!would_wait(ec)) return close();
    const std::size_t head_sent = std::min(sent, out_head_.size());
    const std::array<net::const_buffer, 2> rest{net::buffer(out_head_) + head_sent,
                                                net::buffer(out_body_) + (sent - head_sent)};
    net::async_write(socket_, rest, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      if (self->phase_ != Phase::Writing) return;
      if (ec) return self->close();
      self->written(keep);
    });
  }

  void written(bool keep) {
    // The body came from the route and may be large; the head's buffer is kept for the next.
    std::string().swap(out_body_);
    if (!keep) return linger();
    wait_for_next_request();
  }

  void wait_for_next_request() {
    head_only_ = false;
    keep_alive_ = false;
    if (server_.is_draining()) return close();
    if (buffer_.size() > 0) return read_head();
    phase_ = Phase::Idle;
    arm(server_.limits.keep_alive_idle);
    // A read, not a wait for readiness: the loop asks the system for nothing more when
    // the socket was already watched for reading (a wait would re-register it).
    socket_.async_read_some(buffer_.prepare(kHeadReadBytes), [self = shared_from_this()](beast::error_code ec,
                                                                                         std::size_t n) {
      if (self->phase_ != Phase::Idle) return;
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  // Ends the connection after a last answer without losing it: closing with unread
  // bytes from the peer would reset the connection and could destroy the answer
  // before the peer read it. So: no more sending, read and drop what still comes,
  // briefly.
  void linger() {
    phase_ = Phase::Lingering;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    arm(std::chrono::milliseconds(500));
    read_sink();
  }

  // Reads what the peer still sends and drops it: while lingering, and while an
  // event stream runs (its page sends nothing more; a read that ends means it went
  // away). One such read at a time.
  void read_sink() {
    if (sink_reading_) return;
    sink_reading_ = true;
    socket_.async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code ec,
                                                                            std::size_t) {
      self->sink_reading_ = false;
      if (self->phase_ != Phase::Lingering && self->phase_ != Phase::Streaming) return;
      if (ec) return self->close();
      self->read_sink();
    });
  }

  void pump() {
    if (phase_ != Phase::Streaming || writing_) return;
    auto batch = events_->take();
    if (!batch.text.empty()) return write_chunk(std::move(batch.text));
    if (batch.ended) {
      writing_ = true;
      arm(server_.limits.transfer_deadline);
      net::async_write(socket_, http::make_chunk_last(),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (self->phase_ != Phase::Streaming) return;
                         self->end_stream();
                         if (ec) return self->close();
                         self->linger();
                       });
      return;
    }
    arm(server_.limits.event_heartbeat);
  }

  void write_chunk(std::string text) {
    writing_ = true;
    chunk_ = std::move(text);
    arm(server_.limits.transfer_deadline);
    net::async_write(socket_, http::make_chunk(net::buffer(chunk_)),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (self->phase_ != Phase::Streaming) return;
                       if (ec) return self->close();
                       self->pump();
                     });
  }

  void end_stream() {
    if (events_) events_->on_ready({});
    events_.reset();
    if (auto on_end = std::move(on_stream_end_)) {
      on_stream_end_ = nullptr;
      on_end();
    }
  }

  void on_deadline() {
    // An idle stream gets its heartbeat; everything else that ran out of time ends.
    if (phase_ == Phase::Streaming && !writing_) return write_chunk(": idle\n\n");
    close();
  }

  // The server's sweep finds a deadline that passed (see Impl::sweep): no timer per
  // connection, which would cost a system call at every step of every request.
  void arm(std::chrono::milliseconds after) {
    deadline_ = (std::chrono::steady_clock::now() + after).time_since_epoch().count();
  }
  void disarm() { deadline_ = kNoDeadline; }

 public:
  bool overdue(std::int64_t now) const { return deadline_.load() <= now; }
  // In the connection's turn, once the sweep found it overdue.
  void check_deadline() {
    if (phase_ == Phase::Closed || !overdue(std::chrono::steady_clock::now().time_since_epoch().count())) return;
    disarm();
    on_deadline();
  }

 private:

  LoopbackServer::Impl& server_;
  Home home_;
  tcp::socket socket_;
  static constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
  std::atomic<std::int64_t> deadline_ = kNoDeadline;
  Phase phase_ = Phase::Head;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<RequestReader> parser_;
  HttpRequest request_;
  // The answer being written: kept here until the socket has taken all of it.
  std::string out_head_;
  std::string out_body_;
  bool keep_alive_ = false;
  bool head_only_ = false;
  std::atomic<bool> proven_ = false;
  std::atomic<bool> refused_ = false;
  std::array<char, 512> sink_{};
  bool sink_reading_ = false;

  std::shared_ptr<EventStream::Subscription> events_;
  std::function<void()> on_stream_end_;
  std::unique_ptr<http::response<http::empty_body>> stream_head_;
  std::unique_ptr<http::response_serializer<http::empty_body>> stream_serializer_;
  std::string chunk_;
  bool writing_ = false;
};

void Responder::respond(HttpResponse response) const {
  if (slot_->used.exchange(true)) return;
  // Answered on the connection's own thread (a route that answered at once): straight out.
  slot_->gate->run_or_post(slot_->home, [weak = slot_->connection, response = std::move(response)]() mutable {
    if (auto c = weak.lock()) c->send(std::move(response));
  });
}

void Responder::stream(HttpResponse head, std::shared_ptr<EventStream::Subscription> events,
                       std::function<void()> on_end) const {
  if (slot_->used.exchange(true)) return;
  auto end = std::make_shared<std::function<void()>>(std::move(on_end));
  const bool posted = slot_->gate->post(
      slot_->home, [weak = slot_->connection, head = std::move(head), events = std::move(events), end]() mutable {
        if (auto c = weak.lock()) return c->start_stream(std::move(head), std::move(events), std::move(*end));
        if (*end) (*end)();
      });
  if (!posted && *end) (*end)();
}

void LoopbackServer::Impl::accept() {
  const Home strand = next_home();
  acceptor.async_accept(strand, net::bind_executor(own, [this, strand](beast::error_code ec, tcp::socket socket) {
    if (is_draining() || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      retry_accept.expires_after(std::chrono::milliseconds(50));
      retry_accept.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    admit(std::move(socket), strand);
    accept();
  }));
}

void LoopbackServer::Impl::sweep() {
  // A deadline is kept to within this much.
  constexpr auto kEvery = std::chrono::milliseconds(50);
  sweep_timer.expires_after(kEvery);
  sweep_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    {
      std::lock_guard lock(live_mutex);
      for (const auto& c : live)
        if (c->overdue(now)) net::post(c->home(), [c] { c->check_deadline(); });
    }
    sweep();
  });
}

void LoopbackServer::Impl::admit(tcp::socket socket, const Home& strand) {
  std::unique_lock lock(live_mutex);
  if (live.size() >= limits.max_connections) {
    // Room is made only by a connection that never showed the token: the oldest one
    // refused and lingering over its answer, else the oldest that has not sent a
    // request. A newcomer has shown nothing yet, so it never pushes out one that did;
    // when only such connections are left, the newcomer goes.
    auto unproven = std::find_if(live.begin(), live.end(), [](const auto& c) { return !c->proven() && c->refused(); });
    if (unproven == live.end())
      unproven = std::find_if(live.begin(), live.end(), [](const auto& c) { return !c->proven(); });
    if (unproven == live.end()) {
      beast::error_code ec;
      socket.close(ec);
      return;
    }
    // Out of the count now; it closes in its own turn.
    const auto evicted = *unproven;
    evicted->listed = false;
    live.erase(unproven);
    net::post(evicted->home(), [evicted] { evicted->close(); });
  }
  auto connection = std::make_shared<Connection>(*this, std::move(socket), strand);
  live.push_back(connection);
  connection->where = std::prev(live.end());
  connection->listed = true;
  lock.unlock();
  net::dispatch(strand, [connection] { connection->start(); });
}

void LoopbackServer::Impl::forget(Connection& connection) {
  std::lock_guard lock(live_mutex);
  if (connection.listed) live.erase(connection.where);
  connection.listed = false;
  if (draining && live.empty()) stop_threads();
}

void LoopbackServer::Impl::begin_drain() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(live_mutex);
    draining = true;
    if (live.empty()) return stop_threads();
    open.assign(live.begin(), live.end());
  }
  beast::error_code ec;
  acceptor.close(ec);
  retry_accept.cancel();
  for (const auto& c : open) net::post(c->home(), [c] { c->drain(); });
  drain_timer.expires_after(limits.drain_bound);
  drain_timer.async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec) stop_threads();
  });
}

LoopbackServer::LoopbackServer(ServerRoutes routes, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(routes), limits)) {}

LoopbackServer::~LoopbackServer() { stop(); }

Result<std::uint16_t> LoopbackServer::listen(std::uint16_t port) {
  Impl& s = *impl_;
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  return s.acceptor.local_endpoint().port();
}

void LoopbackServer::start() {
  Impl& s = *impl_;
  if (s.started) return;
  s.started = true;
  net::post(s.own, [&s] {
    s.accept();
    s.sweep();
  });
  for (auto& io : s.ios) {
    s.threads.emplace_back([context = io.get()] {
      // run() returns only when stop() stops the context; keep it from running out of
      // work before then.
      auto guard = net::make_work_guard(*context);
      context->run();
    });
  }
}

void LoopbackServer::stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  if (!s.threads.empty()) {
    net::post(s.own, [&s] { s.begin_drain(); });
    for (auto& t : s.threads) t.join();
    s.threads.clear();
  }
  s.gate->shut();
  // The threads are gone: closing the sockets left is this thread's job now.
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(s.live_mutex);
    open.assign(s.live.begin(), s.live.end());
  }
  for (const auto& c : open) c->close();
}

void LoopbackServer::run_on_worker(std::function<void()> work) {
  // Once the threads are gone, nothing runs it (as a stopped pool would not).
  net::post(impl_->next_home(), std::move(work));
}

}  // namespace kova::platform::shell
