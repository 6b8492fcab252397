// The loopback host over real HTTP: an application started in-process on its own
// thread, a tiny front end, a fake invoke handler, and httplib::Client as the page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/posix/files.h"
#include "platform/shell/loopback_shell.h"
#include "platform/sim/files/sim_files.h"
#include "support/sim_test.h"

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;

// Bytes 0, 1, 2, ...: the token is "000102...1f".
class CountingRandom final : public Random {
 public:
  // The counter goes on from one call to the next and wraps from 255 to 0. The token is 00 to 1f
  // only as long as its 32 bytes are the first ones drawn, so an earlier draw would change what
  // expected_token has to return.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
  }

 private:
  std::uint8_t next_ = 0;
};

std::string expected_token() {
  std::string t;
  constexpr char digits[] = "0123456789abcdef";
  // Writes each byte as its high and then its low digit: for i = 31, 31 >> 4 is 1 and 31 & 15 is
  // 15, which gives "1f". The result has 64 characters.
  for (int i = 0; i < 32; ++i) {
    t.push_back(digits[i >> 4]);
    t.push_back(digits[i & 15]);
  }
  return t;
}

// Has a head, a title and a script of its own because ServesAssetsWithTheirTypeAndPolicy checks
// where the host puts its additions in relation to each of them.
constexpr std::string_view kIndex =
    "<!doctype html><html><head><title>t</title><script "
    "src=\"/app.js\"></script></head><body></body></html>";
constexpr std::string_view kCsp = "default-src 'self'";

AppConfig tiny_config() {
  AppConfig config;
  config.identifier = "test.kova";
  config.windows = {WindowConfig{"main", "Kova", "index.html", 800, 600, true}};
  // Knows two files; any other path gives nullopt, which the host answers with 404.
  config.asset = [](std::string_view path) -> std::optional<Asset> {
    if (path == "index.html") return Asset{"text/html; charset=utf-8", std::string(kIndex)};
    if (path == "app.js") return Asset{"text/javascript", "console.log(1)"};
    return std::nullopt;
  };
  config.content_security_policy = std::string(kCsp);
  return config;
}

// Waits (bounded) for a predicate guarded by one mutex; what the tests use instead
// of sleeping.
class Signal {
 public:
  template <class F>
  void change(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    // Notifies after the lock is gone, so a woken waiter can take the mutex at once.
    cv_.notify_all();
  }
  template <class P>
  bool wait(P predicate, std::chrono::milliseconds bound = 5s) {
    // The predicate runs with the mutex held, so it must not call change or wait on the same
    // Signal. The result is the predicate's last value, hence false when the bound passes without
    // it.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, predicate);
  }
  // Public so that a test can hold it while reading guarded data without waiting for anything, as
  // opened_count does.
  std::mutex mutex_;

 private:
  std::condition_variable cv_;
};

struct SetupState {
  int value = 42;
};

class LoopbackHostTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // Builds and runs the application on its own thread until its Ready event.
  void start(SetupHook extra_setup = nullptr, bool wait_ready = true) {
    // The host writes its start line into this temporary file, and
    // AnnouncesOneStartLineWithTheLaunchToken reads it back.
    start_line_ = std::tmpfile();
    LoopbackOptions options;
    options.start_line = start_line_;
    options.http_threads = 4;
    options.machine_files = machine_files();
    // Runs after the defaults above, so a derived fixture can replace any of them. Like
    // machine_files and config_for_test it is virtual and reached from SetUp, when the derived
    // members already exist.
    adjust(options);
    shell_ = std::make_unique<LoopbackShell>(random_, options);
    auto builder = shell_->create_builder({"kova"});
    builder->set_setup([this, extra_setup](AppHandle& app) -> Result<void> {
      // The state and the listener are registered before extra_setup runs, so a hook that blocks
      // or fails finds both in place.
      app.states().manage(std::make_shared<SetupState>(), "SetupState");
      app.listen("page-said", [this](const std::string& payload) {
        signal_.change([&] { page_said_.push_back(payload); });
      });
      if (extra_setup) return extra_setup(app);
      return {};
    });
    builder->add_window_event_listener([this](AppHandle&, Window& window, WindowEvent& event) {
      // The close is prevented before the event is recorded, and it is recorded either way, so a
      // test can see a request that was turned down.
      if (event.kind == WindowEventKind::CloseRequested && keep_window_on_close_)
        event.prevent_close();
      signal_.change([&] { window_events_.emplace_back(window.label(), event.kind); });
    });
    builder->set_invoke_handler(
        [this](AppHandle& app, CommandCall& call) { return handle(app, call); });
    auto app = builder->build(config_for_test());
    ASSERT_TRUE(app) << app.error().message;
    // Takes over the application from the builder's result. The cast relies on LoopbackShell
    // building a LoopbackApp, whose address() and core() the tests need.
    app_.reset(static_cast<LoopbackApp*>(app->release()));
    // run blocks until the application ends, so it needs a thread of its own. The exit code and
    // ended_ change under one lock: whoever has seen ended_ can rely on exit_code_.
    runner_ = std::thread([this] {
      const int code = app_->run([this](AppHandle&, RunEvent event) {
        if (event == RunEvent::Ready) signal_.change([&] { ready_ = true; });
      });
      signal_.change([&] {
        exit_code_ = code;
        ended_ = true;
      });
    });
    // Without the wait address_ stays empty, and the caller has to fill it in, as
    // LoopbackSetupTest does.
    if (!wait_ready) return;
    ASSERT_TRUE(signal_.wait([&] { return ready_; })) << "the application never got ready";
    address_ = *app_->address();
  }

  virtual AppConfig config_for_test() { return tiny_config(); }
  virtual void adjust(LoopbackOptions&) {}
  virtual FileSystem* machine_files() { return nullptr; }

  void stop() {
    // Nothing was started when the build failed, so there is no thread to join.
    if (!app_) return;
    app_->handle().exit(0);
    // The order matters. The runner must be done with the application before app_ is destroyed,
    // and the late-answer threads use signal_ and must end before the fixture goes. A std::thread
    // destroyed while still joinable would end the process.
    if (runner_.joinable()) runner_.join();
    for (auto& t : late_answers_) t.join();
    app_.reset();
    if (start_line_) std::fclose(start_line_);
  }

  // Returns true for a command it knows, even when the answer comes later, and false for an
  // unknown one, which the host turns into "Command ... not found". The call is recorded before
  // the name is looked at, so commands_run_ counts unknown commands too, and a test that has its
  // answer can rely on the record.
  bool handle(AppHandle& app, CommandCall& call) {
    signal_.change([&] {
      ++commands_run_;
      last_call_ = call;
    });
    // The comma answers first and then yields true; what resolve returns is dropped.
    if (call.name == "echo") return call.reply->resolve(call.payload.data), true;
    // Answers are JSON text, hence the inner quotes. This one arrives as {"error":"boom"}.
    if (call.name == "fail") return call.reply->reject("\"boom\""), true;
    if (call.name == "fail-object") return call.reply->reject("{\"code\":7}"), true;
    if (call.name == "setup-state") {
      call.reply->resolve(app.state<SetupState>() ? "true" : "false");
      return true;
    }
    if (call.name == "later") {
      // Answered from another thread once the test lets it.
      late_answers_.emplace_back([this, reply = call.reply] {
        signal_.wait([&] { return release_later_; }, 10s);
        const bool first = reply->resolve("\"late\"");
        const bool second = reply->resolve("\"again\"");
        // Both results are stored in one step, so a waiter that sees the first can read the
        // second.
        signal_.change([&] { late_results_ = {first, second}; });
      });
      return true;
    }
    if (call.name == "hold") {
      // Keeps the reply without answering, which leaves the request waiting until something else
      // ends it.
      signal_.change([&] { held_.push_back(call.reply); });
      return true;
    }
    return false;
  }

  // Each request made through client() gets a client, and with it a connection, of its own, so
  // nothing carries over from one request to the next.
  std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", address_.port);
    c->set_connection_timeout(5s);
    c->set_read_timeout(10s);
    return c;
  }
  httplib::Headers with_token(httplib::Headers extra = {}) {
    // Headers is a multimap, so the token is added next to whatever the caller passed in and
    // replaces nothing.
    extra.emplace("X-Kova-Token", address_.token);
    return extra;
  }
  httplib::Result invoke(const std::string& command, const std::string& body,
                         const std::string& content_type = "application/json",
                         httplib::Headers extra = {}) {
    // The command goes into the path as it stands; names with special characters must come in
    // already percent-encoded, such as "a%22b%5Cc".
    return client()->Post(("/__bridge/invoke/" + command).c_str(), with_token(std::move(extra)),
                          body, content_type.c_str());
  }
  json::Value body_json(const httplib::Result& result) {
    auto v = json::parse(result->body);
    EXPECT_TRUE(v) << result->body;
    // A body that doesn't parse fails the test but still gives a default value, so the caller can
    // go on without dereferencing an error.
    return v ? *v : json::Value();
  }
  std::optional<WindowState> main_window() { return app_->core().window_state("main"); }

  // Declared before shell_, which is built with it, so it is destroyed after it.
  CountingRandom random_;
  std::FILE* start_line_ = nullptr;
  std::unique_ptr<LoopbackShell> shell_;
  std::unique_ptr<LoopbackApp> app_;
  std::thread runner_;
  LoopbackAddress address_;

  // Guards the flags and records below that the application's callbacks write from other threads.
  // keep_window_on_close_ is atomic instead, and late_answers_ is joined only once runner_ has
  // ended.
  Signal signal_;
  bool ready_ = false;
  bool ended_ = false;
  // -1 until run returns, so an exit code of 0 can't be mistaken for no exit.
  int exit_code_ = -1;
  int commands_run_ = 0;
  CommandCall last_call_;
  std::vector<std::string> page_said_;
  std::vector<std::pair<std::string, WindowEventKind>> window_events_;
  std::atomic<bool> keep_window_on_close_ = false;
  bool release_later_ = false;
  std::pair<bool, bool> late_results_;
  std::vector<std::thread> late_answers_;
  std::vector<std::shared_ptr<Reply>> held_;
};

TEST_F(LoopbackHostTest, AnnouncesOneStartLineWithTheLaunchToken) {
  ASSERT_EQ(address_.token, expected_token());
  // The stream was last written to, and C stdio needs a flush or a reposition before it may be
  // read. The whole content is compared, so a second line would fail the test as well.
  std::fflush(start_line_);
  std::rewind(start_line_);
  char buffer[512] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, start_line_);
  EXPECT_EQ(std::string(buffer, n), "kova: http://127.0.0.1:" + std::to_string(address_.port) +
                                        "/?token=" + expected_token() + "\n");
}

TEST_F(LoopbackHostTest, RefusedRequestsGet403AndChangeNothing) {
  const std::string port = std::to_string(address_.port);
  std::string wrong = address_.token;
  // Changes the last digit whatever it is. The expected token ends in "1f", so here it becomes
  // "10".
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  // The rows about host, origin and fetch site carry the right token, so it is their other header
  // that gets them refused. The cookie row shows the right token in a place where it doesn't
  // count.
  const std::vector<Case> cases = {
      {"no token", {}},
      {"a wrong token", {{"X-Kova-Token", wrong}}},
      {"a foreign origin", {{"X-Kova-Token", address_.token}, {"Origin", "http://evil.example"}}},
      {"another local origin",
       {{"X-Kova-Token", address_.token}, {"Origin", "http://127.0.0.1:1"}}},
      {"a foreign host", {{"X-Kova-Token", address_.token}, {"Host", "evil.example:" + port}}},
      {"a host without port", {{"X-Kova-Token", address_.token}, {"Host", "127.0.0.1"}}},
      {"a same-site page", {{"X-Kova-Token", address_.token}, {"Sec-Fetch-Site", "same-site"}}},
      {"the token as a cookie", {{"Cookie", "kova_token_" + port + "=" + address_.token}}},
  };
  for (const Case& c : cases) {
    for (const char* path :
         {"/__bridge/invoke/echo", "/__bridge/window/minimize", "/__bridge/emit"}) {
      // The body names an event the fixture listens to, so an emit that slipped through would show
      // up in page_said_.
      auto r = client()->Post(path, c.headers, "{\"event\":\"page-said\"}", "application/json");
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->status, 403) << c.what << " " << path;
      EXPECT_FALSE(r->body.empty());
    }
    for (const char* path : {"/__bridge/events", "/__test/window"}) {
      auto read = client()->Get(path, c.headers);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->status, 403) << c.what << " GET " << path;
    }
  }
  auto wrong_query = client()->Get(("/?token=" + wrong).c_str());
  EXPECT_EQ(wrong_query->status, 403);
  // The refusal page itself must not give the right token away.
  EXPECT_EQ(wrong_query->body.find(address_.token), std::string::npos);

  EXPECT_EQ(commands_run_, 0);
  EXPECT_FALSE(main_window()->minimized);
  // An empty change takes and releases the mutex. Whatever a callback wrote under it before then
  // is visible to the plain reads that follow; other tests use it the same way.
  signal_.change([] {});
  EXPECT_TRUE(page_said_.empty());
}

// The token reaches the page it opened and is kept nowhere the browser would hand to
// another port; a reload, which comes without it, gets the page without it, and the
// front end's own files need none.
TEST_F(LoopbackHostTest, TheTokenGoesOnlyToThePageItOpened) {
  const std::string meta = "<meta name=\"kova-token\" content=\"";
  auto page = client()->Get(("/?token=" + address_.token).c_str());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  EXPECT_NE(page->body.find(meta + address_.token + "\">"), std::string::npos) << page->body;

  auto reload = client()->Get("/");
  ASSERT_EQ(reload->status, 200);
  EXPECT_FALSE(reload->has_header("Set-Cookie"));
  // The tag is still there on a reload, with empty content: the text looked for is content=""
  // followed by the closing bracket.
  EXPECT_NE(reload->body.find(meta + "\">"), std::string::npos) << reload->body;
  EXPECT_EQ(reload->body.find(address_.token), std::string::npos);
  for (const char* path : {"/app.js", "/__bridge/bridge.js"}) {
    auto r = client()->Get(path);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << path;
  }
  // Everything else still wants the header.
  EXPECT_EQ(client()->Get("/__bridge/events")->status, 403);
  EXPECT_EQ(client()->Get("/__asset/C%3A%5Cx.wav")->status, 403);
  EXPECT_EQ(client()->Post("/__bridge/invoke/echo", "{}", "application/json")->status, 403);
}

TEST_F(LoopbackHostTest, ServesAssetsWithTheirTypeAndPolicy) {
  auto index = client()->Get("/", with_token());
  ASSERT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), kCsp);
  EXPECT_EQ(index->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(index->get_header_value("Cache-Control"), "no-store");
  const std::string& html = index->body;
  // "<head>" is six characters long, so this is the position right behind the tag, where the
  // token's meta tag has to start. The bridge script comes next, ahead of the title and of the
  // page's own script, so it runs before that script with the token already in the document.
  const std::size_t head_end = html.find("<head>") + 6;
  EXPECT_EQ(html.find("<meta name=\"kova-token\" content=\"" + address_.token + "\">"), head_end);
  EXPECT_LT(html.find("<meta name=\"kova-token\""), html.find("<script src=\"/__bridge/bridge.js\"></script>"));
  EXPECT_LT(html.find("/__bridge/bridge.js"), html.find("<title>"));
  EXPECT_LT(html.find("/__bridge/bridge.js"), html.find("<script src=\"/app.js\">"));

  auto script = client()->Get("/app.js", with_token());
  ASSERT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(script->body, "console.log(1)");
  EXPECT_EQ(script->get_header_value("X-Content-Type-Options"), "nosniff");

  auto bridge = client()->Get("/__bridge/bridge.js", with_token());
  ASSERT_EQ(bridge->status, 200);
  EXPECT_NE(bridge->body.find("__KOVA_SHELL__"), std::string::npos);
  EXPECT_EQ(bridge->body.find(address_.token), std::string::npos)
      << "the script is the same for every launch";

  // Paths that try to step out of the front end get the same 404 as a file that doesn't exist.
  for (const char* missing : {"/missing.js", "/../app.js", "/js/../app.js"}) {
    EXPECT_EQ(client()->Get(missing, with_token())->status, 404) << missing;
  }
}

// A kept-alive connection of a local program that reads the front end's files (which
// need no token) and asks again now and then.
class FileReader {
 public:
  explicit FileReader(std::uint16_t port) : port_(port), fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is remembered, not reported; read_page then returns false.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~FileReader() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  FileReader(const FileReader&) = delete;

  // True when the page came whole and the connection stays open.
  bool read_page(std::string_view path) {
    const std::string request =
        "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    // MSG_NOSIGNAL matters because the host may have closed this connection already. The write
    // would then raise SIGPIPE and end the test program instead of returning an error.
    if (!connected_ || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return false;
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      const std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = got.find("Content-Length: ");
        // "Content-Length: " has 16 characters, so the number starts there; without the header the
        // body counts as empty. The answer is whole once the text holds the headers, the four
        // characters of the blank line and the body. With end at 100 and a length of 14 that takes
        // 118 bytes.
        const std::size_t length = at == std::string::npos ? 0 : std::strtoul(got.c_str() + at + 16, nullptr, 10);
        if (got.size() >= end + 4 + length) return got.starts_with("HTTP/1.1 200") && got.find("Connection: close") == std::string::npos;
      }
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 100 ms so the five-second deadline is looked at again even when nothing
      // arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the host closed the connection before the answer was whole, and a negative
      // value is an error.
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  std::uint16_t port_;
  int fd_;
  bool connected_ = false;
};

class CappedHostTest : public LoopbackHostTest {
 protected:
  static constexpr std::size_t kCap = 16;
  void adjust(LoopbackOptions& options) override { options.max_connections = kCap; }
};

// Reading the front end's files needs no token, so such a connection proves nothing:
// a program that holds more of them than the cap, and keeps them busy, never keeps
// the page's fresh connections out.
TEST_F(CappedHostTest, ConnectionsThatOnlyReadFrontEndFilesNeverCutThePageOff) {
  std::vector<std::unique_ptr<FileReader>> held;
  // Opens 24 connections against a cap of 16. The host may close some of them, so what read_page
  // returns is left unchecked here.
  for (std::size_t i = 0; i < kCap + 8; ++i) {
    held.push_back(std::make_unique<FileReader>(address_.port));
    (void)held.back()->read_page(i % 3 == 0 ? "/" : i % 3 == 1 ? "/app.js" : "/__bridge/bridge.js");
  }
  int answered = 0;
  for (int call = 0; call < 12; ++call) {
    // The program asks again on every connection it still holds before each call.
    for (auto& reader : held) (void)reader->read_page("/");
    // invoke opens a new connection, which has to find room although the readers have just been
    // active.
    auto r = invoke("echo", "{\"n\":" + std::to_string(call) + "}");
    answered += r && r->status == 200;
  }
  EXPECT_EQ(answered, 12);
}

// Machine files behind the asset route: "C:\\..." is a folder of the test's own.
class AssetRouteTest : public LoopbackHostTest {
 protected:
  // The address is taken during SetUp, when files_ is already built. The host keeps using it until
  // stop, which runs before the members are destroyed.
  FileSystem* machine_files() override { return &files_; }
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(real_.write_whole(drive_ + "/" + name, std::span<const char>(bytes.data(), bytes.size())));
  }
  httplib::Result get(const std::string& machine_path, httplib::Headers extra = {}) {
    // The machine path is encoded because its colon and backslashes must travel as part of a
    // single URL path.
    return client()->Get(("/__asset/" + httplib::detail::encode_query_param(machine_path)).c_str(), with_token(std::move(extra)));
  }

  void TearDown() override {
    // The application stops first, so nothing reads from the folder while it is removed. After a
    // failure the folder is kept.
    LoopbackHostTest::TearDown();
    if (!HasFailure()) kova::testing::remove_tree(drive_);
  }

  posix::PosixFileSystem real_;
  sim::FaultPlan faults_;
  std::string drive_ = kova::testing::make_scratch_folder("asset-route");
  // Built from the three members above, so it has to stay below them.
  sim::SimFileSystem files_{real_, faults_, drive_};
};

TEST_F(AssetRouteTest, ServesOnlyAllowedFilesWholeOrByRange) {
  // Each digit is its own offset, so a range can be read off its answer: bytes 2-5 are "2345".
  write("take.wav", "0123456789");
  AssetScope& scope = app_->handle().asset_scope();
  EXPECT_EQ(get("C:\\take.wav")->status, 403) << "not granted yet";
  ASSERT_TRUE(scope.allow_file("C:\\take.wav"));

  auto whole = get("C:\\take.wav");
  ASSERT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  // Another letter case and a forward slash still name the granted file, both for the scope and
  // for the read.
  auto part = get("c:/TAKE.wav", {{"Range", "bytes=2-5"}});
  ASSERT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/10");
  // A range without a start counts from the end: the last three of ten bytes are "789".
  auto tail = get("C:\\take.wav", {{"Range", "bytes=-3"}});
  ASSERT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "789");
  // Offset 10 is one past the last byte, so there is nothing to send. The 416 answer gives the
  // size in place of a range.
  auto past = get("C:\\take.wav", {{"Range", "bytes=10-"}});
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */10");

  // Being allowed is not enough. A granted path without a file behind it gives 404, while a path
  // that isn't granted gives 403.
  ASSERT_TRUE(scope.allow_file("C:\\gone.wav"));
  EXPECT_EQ(get("C:\\gone.wav")->status, 404);
  EXPECT_EQ(client()->Get(("/__asset/" + httplib::detail::encode_query_param("C:\\take.wav")).c_str())->status, 403)
      << "the token guards the route like every other";

  ASSERT_TRUE(scope.forbid_file("C:\\take.wav"));
  EXPECT_EQ(get("C:\\take.wav")->status, 403);
  // The second allow reports success, yet the earlier forbid still wins.
  ASSERT_TRUE(scope.allow_file("C:\\take.wav"));
  EXPECT_EQ(get("C:\\take.wav")->status, 403) << "forbidden for the rest of the process";
}

TEST_F(LoopbackHostTest, InvokeAnswersInItsWireForm) {
  struct Case {
    std::string command;
    std::string body;
    int status;
    std::string answer;
  };
  // An empty body counts as an empty object, so echo returns "{}". The error is always a JSON
  // string: the object that fail-object rejects with arrives as escaped text, and the decoded name
  // a"b\c is escaped again in its message.
  for (const Case& c : std::vector<Case>{
           {"echo", "{\"a\":[1,2]}", 200, "{\"a\":[1,2]}"},
           {"echo", "", 200, "{}"},
           {"fail", "{}", 400, "{\"error\":\"boom\"}"},
           {"fail-object", "{}", 400, "{\"error\":\"{\\\"code\\\":7}\"}"},
           {"nope", "{}", 400, "{\"error\":\"Command nope not found\"}"},
           {"name%20with%7Cpipe", "{}", 400, "{\"error\":\"Command name with|pipe not found\"}"},
           {"a%22b%5Cc", "{}", 400, "{\"error\":\"Command a\\\"b\\\\c not found\"}"},
       }) {
    auto r = invoke(c.command, c.body);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, c.status) << c.command;
    EXPECT_EQ(r->body, c.answer) << c.command;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  }
}

TEST_F(LoopbackHostTest, OnlyAJsonObjectReachesACommand) {
  struct Case {
    const char* what;
    std::string body;
    std::string refusal;  // the start of the answer's error text
  };
  const Case cases[] = {
      {"an object left open", "{", "the body is not JSON: "},
      {"NaN", "NaN", "the body is not JSON: "},
      {"an array", "[1]", "the body is not a JSON object"},
      {"a string", "\"text\"", "the body is not a JSON object"},
      {"null", "null", "the body is not a JSON object"},
      {"a number", "1", "the body is not a JSON object"},
      {"bytes that are not UTF-8", "\xff\xfe", "the body is not JSON: "},
      {"a text member that is not UTF-8", "{\"a\":\"\xff\"}", "the body is not JSON: "},
      {"an object and more", "{} {}", "the body is not JSON: "},
      {"two objects' worth of one key", "{\"a\":1,\"a\":2", "the body is not JSON: "},
  };
  for (const Case& c : cases) {
    // The unknown command gets the same message about the body, which shows that the body is
    // judged before the name is looked up.
    for (const char* command : {"echo", "nope"}) {
      auto r = invoke(command, c.body);
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->status, 400) << c.what;
      const json::Value answer = body_json(r);
      // Falls back to empty text when the answer has no error string, so the check below fails
      // instead of a null pointer being dereferenced.
      const std::string text = answer.find("error") && answer.find("error")->as_string() ? *answer.find("error")->as_string() : "";
      EXPECT_TRUE(text.starts_with(c.refusal)) << c.what << ": " << text;
    }
  }
  signal_.change([] {});
  EXPECT_EQ(commands_run_, 0) << "no refused body reaches a command";

  // An object reaches the command already read, so it is never read twice.
  ASSERT_EQ(invoke("echo", "{\"a\": [1, 2]}")->status, 200);
  ASSERT_EQ(invoke("echo", "")->status, 200);
  signal_.change([] {});
  // last_call_ belongs to the second call, the one with an empty body. Its arguments must be an
  // empty object, not missing.
  ASSERT_TRUE(last_call_.payload.arguments);
  EXPECT_EQ(json::write_compact(*last_call_.payload.arguments), "{}");
}

TEST_F(LoopbackHostTest, TheCallCarriesWindowOriginAndPayloadKind) {
  const std::string own = "http://127.0.0.1:" + std::to_string(address_.port);
  const std::string named = "http://localhost:" + std::to_string(address_.port);
  struct Case {
    std::string content_type;
    httplib::Headers headers;
    CommandPayload::Kind kind;
    std::string origin;
  };
  for (const Case& c : std::vector<Case>{
           {"application/json", {}, CommandPayload::Kind::Json, own},
           {"application/json; charset=utf-8",
            {{"Origin", named}},
            CommandPayload::Kind::Json,
            named},
           {"application/octet-stream", {}, CommandPayload::Kind::Raw, own},
           {"text/plain", {}, CommandPayload::Kind::Raw, own},
       }) {
    // A JSON call carries its argument object; a bytes payload, its bytes as sent.
    const std::string body = c.kind == CommandPayload::Kind::Json ? "{\"a\":1}" : "\x01\x02";
    auto r = invoke("echo", body, c.content_type, c.headers);
    ASSERT_EQ(r->status, 200) << c.content_type;
    signal_.change([] {});
    EXPECT_EQ(last_call_.payload.kind, c.kind) << c.content_type;
    EXPECT_EQ(last_call_.payload.data, body);
    EXPECT_EQ(last_call_.window_label, "main");
    EXPECT_EQ(last_call_.origin, c.origin);
  }
}

TEST_F(LoopbackHostTest, ACommandMayAnswerLaterFromAnotherThreadExactlyOnce) {
  // invoke blocks until the reply comes, so it runs on another thread. The async policy is needed:
  // a deferred call would not start until get, and the wait below would time out.
  auto pending = std::async(std::launch::async, [&] { return invoke("later", "{}"); });
  ASSERT_TRUE(signal_.wait([&] { return commands_run_ == 1; }));
  // The command has been counted by now, so the request did reach the handler and is waiting for
  // its reply.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "answered before the command did";
  signal_.change([&] { release_later_ = true; });
  auto r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "\"late\"");
  ASSERT_TRUE(signal_.wait([&] { return late_results_.first; }));
  EXPECT_FALSE(late_results_.second) << "a second answer must be refused";
}

TEST_F(LoopbackHostTest, ClosingAnswersAWaitingCallOnceAndLetsTheHostStop) {
  auto pending = std::async(std::launch::async, [&] { return invoke("hold", "{}"); });
  ASSERT_TRUE(signal_.wait([&] { return held_.size() == 1; }));
  // The fixture never answers "hold", so the 400 below comes from the host as it closes. Without
  // it the request would keep waiting and the application could not end.
  app_->handle().exit(0);
  auto r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"the application is closing\"}");
  ASSERT_TRUE(signal_.wait([&] { return ended_; }));
  // The reply is still held here, but the host's closing answer has used it up, so a later one is
  // turned down.
  EXPECT_FALSE(held_[0]->resolve("\"too late\""));
}

// Reads an event stream on its own thread and keeps the messages' data.
class EventReader {
 public:
  EventReader(std::uint16_t port, const std::string& token, httplib::Headers extra = {})
      : client_("127.0.0.1", port) {
    // A stream may be silent for a while, so the timeout is longer than the waits in the tests.
    client_.set_read_timeout(20s);
    extra.emplace("X-Kova-Token", token);
    // Started in the constructor's body, when all members are built, because the thread uses them
    // from its first callback.
    thread_ = std::thread([this, extra] {
      client_.Get("/__bridge/events", extra,
                  [this](const char* data, std::size_t size) {
                    signal_.change([&] {
                      buffer_.append(data, size);
                      opened_ = true;
                      // A chunk may hold several frames or only part of one. Each blank line ends
                      // a frame, and what follows the last one stays in buffer_ for the next
                      // chunk.
                      for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
                        // Keeps the first of the two line breaks, so each line of the frame ends
                        // in one and the loop below always finds it. For "data: 1" and a blank
                        // line, end is 7, the frame takes 8 characters and 9 are erased.
                        const std::string frame = buffer_.substr(0, end + 1);
                        buffer_.erase(0, end + 2);
                        std::string data_text;
                        for (std::size_t pos = 0; pos < frame.size();) {
                          const std::size_t nl = frame.find('\n', pos);
                          const std::string line = frame.substr(pos, nl - pos);
                          if (line.starts_with("data: "))
                            data_text += (data_text.empty() ? "" : "\n") + line.substr(6);
                          pos = nl + 1;
                        }
                        // Frames without data, such as comments, are skipped. The data of several
                        // lines has been joined with line breaks by now, as event streams define
                        // it.
                        if (!data_text.empty()) messages_.push_back(*json::parse(data_text));
                      }
                    });
                    // Returning false makes the client drop the request. stop_ is atomic because
                    // it is read here without the lock.
                    return !stop_;
                  });
      signal_.change([&] { closed_ = true; });
    });
  }
  // Leaves like a closed tab: the connection goes away under the reading thread.
  ~EventReader() {
    signal_.change([&] { stop_ = true; });
    // Closes the socket under a read that may be blocked. Without it join could wait for the next
    // chunk or the 20-second timeout.
    client_.stop();
    thread_.join();
  }
  bool wait_open() {
    return signal_.wait([&] { return opened_; });
  }
  // The messages named `event`, once there are at least `n`.
  std::vector<json::Value> wait_for(std::string_view event, std::size_t n) {
    std::vector<json::Value> named;
    // The predicate may run many times, so it builds the list anew on each run. When the bound
    // passes, the caller gets the shorter list, which is why the tests check its size.
    signal_.wait([&] {
      named.clear();
      for (const auto& m : messages_)
        if (*m.find("event")->as_string() == event) named.push_back(m);
      return named.size() >= n;
    });
    return named;
  }
  bool wait_closed() {
    return signal_.wait([&] { return closed_; });
  }

 private:
  Signal signal_;
  std::string buffer_;
  std::vector<json::Value> messages_;
  bool opened_ = false;
  bool closed_ = false;
  std::atomic<bool> stop_ = false;
  httplib::Client client_;
  std::thread thread_;
};

// The browser fallback: the page is opened in the user's browser at Ready, at an
// address that opens it once. The page is open while one of its documents holds an
// event stream and has not said it went: a show of the window asked for otherwise (a
// second start, the tray's open item) opens it again at an address of its own, also
// when the browser ended without a word or never loaded the page.
class BrowserFallbackTest : public LoopbackHostTest {
 protected:
  void adjust(LoopbackOptions& options) override {
    options.single_use_launch_address = true;
    options.open_page = [this](const std::string& url) { signal_.change([&] { opened_.push_back(url); }); };
  }
  httplib::Result visit(const std::string& url) { return client()->Get(url.substr(url.find('/', 7)).c_str()); }
  // The document `page` of the page says it went (closed, reloading).
  void page_went(const std::string& page) {
    const std::string body = "{\"page\":\"" + page + "\",\"visible\":false}";
    ASSERT_EQ(client()->Post("/__bridge/window/state", with_token(), body, "application/json")->status, 200);
  }
  // Shows the window as show_main_window does, and waits until the main thread ran it.
  void show_window() {
    auto window = app_->handle().get_window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    std::promise<void> ran;
    // Posted after the show, so once this task has run the show has been dealt with, and a count
    // read afterwards includes its effect.
    ASSERT_TRUE(app_->core().run_on_main_thread([&] { ran.set_value(); }));
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  }
  // Shows the window until the page is opened again (the host hears of a stream's end
  // once its socket closes); true when it was, within a bound.
  bool show_until_opened(std::size_t count) {
    // Up to 250 tries with 20 ms between them, about five seconds. Going past the wanted count
    // returns false, so a page opened twice is a failure too.
    for (int i = 0; i < 250; ++i) {
      show_window();
      if (opened_count() >= count) return opened_count() == count;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::size_t opened_count() {
    std::lock_guard lock(signal_.mutex_);
    return opened_.size();
  }
  std::vector<std::string> opened_;
};

TEST_F(BrowserFallbackTest, AShowWhileNoDocumentHoldsAStreamOpensThePageAgainAtAFreshSingleUseAddress) {
  ASSERT_TRUE(signal_.wait([&] { return opened_.size() == 1; }));
  const std::string first = opened_[0];
  EXPECT_EQ(first.find(address_.token), std::string::npos) << "the address carries a token of its own";

  // A browser that ended at once never loaded the page: a show opens it again.
  ASSERT_TRUE(show_until_opened(2));
  // This address was never used; the newer one alone made it worthless.
  EXPECT_EQ(visit(first)->status, 403) << "the first address opens nothing once a newer one is out";
  auto page = visit(opened_[1]);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(address_.token), std::string::npos) << "the page holds the launch's own token";
  EXPECT_EQ(visit(opened_[1])->status, 403) << "the address opens the page once";

  {
    // While a document holds its stream, a show brings nothing new, even after a hide.
    EventReader document(address_.port, address_.token, {{"X-Kova-Page", "p1"}});
    ASSERT_TRUE(document.wait_open());
    show_window();
    ASSERT_TRUE(app_->handle().get_window("main")->hide());
    show_window();
    EXPECT_EQ(opened_count(), 2u);
    // The browser is killed: the stream ends, nothing is said.
  }
  ASSERT_TRUE(show_until_opened(3));
  EXPECT_EQ(visit(opened_[2])->status, 200);

  // A document that said it went counts no more, although its stream still runs.
  EventReader going(address_.port, address_.token, {{"X-Kova-Page", "p2"}});
  ASSERT_TRUE(going.wait_open());
  show_window();
  EXPECT_EQ(opened_count(), 3u);
  // The stream of "p2" stays open to the end of the test, so the page that opens next can only be
  // due to this message.
  page_went("p2");
  ASSERT_TRUE(show_until_opened(4));
  EXPECT_NE(opened_[3], opened_[2]);
  EXPECT_EQ(opened_[3].find(address_.token), std::string::npos);
  EXPECT_EQ(visit(opened_[3])->status, 200);
}

// The tabs of one browser share one stream, held by one of them and naming the others:
// each document it names counts until it says it went, whichever tab holds the stream.
TEST_F(BrowserFallbackTest, TheDocumentsASharedStreamNamesCountUntilEachSaysItWent) {
  ASSERT_TRUE(signal_.wait([&] { return opened_.size() == 1; }));
  // The list holds an empty entry and names tab-b twice. The empty one must not count as a
  // document that never leaves, and one message from tab-b must settle both mentions. After holder
  // and tab-b have gone, tab-c is left; after tab-c, none.
  EventReader shared(address_.port, address_.token, {{"X-Kova-Page", "holder"}, {"X-Kova-Pages", "tab-b,,tab-c,tab-b"}});
  ASSERT_TRUE(shared.wait_open());
  for (const char* went : {"holder", "tab-b"}) {
    page_went(went);
    show_window();
    EXPECT_EQ(opened_count(), 1u) << "after " << went << " went, another named document still shows the window";
  }
  page_went("tab-c");
  ASSERT_TRUE(show_until_opened(2));
}

TEST_F(LoopbackHostTest, EventsReachThePageInTheOrderEmitted) {
  EventReader reader(address_.port, address_.token);
  ASSERT_TRUE(reader.wait_open());
  // The stream is registered before its first bytes leave: nothing emitted now is lost.
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) (void)app_->handle().emit("other", std::to_string(i));
  });
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(app_->handle().emit("tick", "{\"n\":" + std::to_string(i) + "}"));
  other.join();
  (void)app_->handle().emit("pretty", "{\n  \"line\": \"two\"\n}");
  // The two threads may interleave freely, so each event name is checked for its own order and not
  // for a place among the others.
  const auto ticks = reader.wait_for("tick", 100);
  ASSERT_EQ(ticks.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(json::write_compact(ticks[i]),
              "{\"event\":\"tick\",\"payload\":{\"n\":" + std::to_string(i) + "}}");
  const auto others = reader.wait_for("other", 50);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(*others[i].find("payload")->as_u64(), static_cast<std::uint64_t>(i));
  // This payload contains line breaks, which must not break up the frame it travels in.
  const auto pretty = reader.wait_for("pretty", 1);
  ASSERT_EQ(pretty.size(), 1u);
  EXPECT_EQ(*pretty[0].find("payload")->find("line")->as_string(), "two");
}

TEST_F(LoopbackHostTest, AReconnectingPageCatchesUpFromItsLastEventId) {
  // Sent while no page listens: kept all the same.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(app_->handle().emit("tick", std::to_string(i)));
  {
    // Asks for what came after id 0, and gets all five events although no stream was open when
    // they were emitted.
    EventReader reconnected(address_.port, address_.token, {{"Last-Event-ID", "0"}});
    const auto ticks = reconnected.wait_for("tick", 5);
    ASSERT_EQ(ticks.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*ticks[i].find("payload")->as_u64(), static_cast<std::uint64_t>(i));
  }
  EventReader first(address_.port, address_.token);
  ASSERT_TRUE(first.wait_open());
  ASSERT_TRUE(app_->handle().emit("tick", "5"));
  EXPECT_EQ(first.wait_for("tick", 1).size(), 1u) << "a first connection starts with what comes next";
  // An id this launch never gave: the page cannot catch up event by event.
  EventReader stale(address_.port, address_.token, {{"Last-Event-ID", "999999"}});
  EXPECT_EQ(stale.wait_for("__kova:resync", 1).size(), 1u);
}

TEST_F(LoopbackHostTest, CommandBodiesHaveALimitOfTheirOwn) {
  // 3 MiB of text and eight characters around it, which is below the limit of 4 MiB (4,194,304
  // bytes).
  const std::string fits = "{\"a\":\"" + std::string(3u << 20, 'a') + "\"}";
  auto r = invoke("echo", fits);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), fits.size());
  // One byte over the limit. Blanks are no JSON object either, so 413 instead of 400 shows that
  // the size is judged first.
  auto over = invoke("echo", std::string((4u << 20) + 1, ' '));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  signal_.change([] {});
  EXPECT_EQ(commands_run_, 1) << "a refused body never reaches a command";
}

TEST_F(LoopbackHostTest, BackEndWindowChangesArePushedAndTheStreamEndsWithTheApp) {
  EventReader reader(address_.port, address_.token);
  ASSERT_TRUE(reader.wait_open());
  const auto opening = reader.wait_for("__kova:window", 1);
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(*opening[0].find("payload")->find("visible")->as_bool(), true)
      << "a new page learns the state first";

  auto window = app_->handle().get_window("main");
  ASSERT_TRUE(window->hide());
  ASSERT_TRUE(window->set_focus());
  // The count includes the opening message, so hide is at index 1 and set_focus at index 2.
  const auto pushed = reader.wait_for("__kova:window", 3);
  ASSERT_EQ(pushed.size(), 3u);
  EXPECT_EQ(*pushed[1].find("payload")->find("visible")->as_bool(), false);
  EXPECT_EQ(*pushed[2].find("payload")->find("focused")->as_bool(), true);

  // The page is told with a message of its own before the stream ends, so it can tell a closed
  // application from a lost connection.
  app_->handle().exit(0);
  EXPECT_EQ(reader.wait_for("__kova:closed", 1).size(), 1u);
  EXPECT_TRUE(reader.wait_closed()) << "the stream must end so the host can stop";
}

TEST_F(LoopbackHostTest, PageEmitsReachBackEndListeners) {
  auto r = client()->Post("/__bridge/emit", with_token(),
                          "{\"target\":\"main\",\"event\":\"page-said\",\"payload\":{\"x\":1}}",
                          "application/json");
  ASSERT_EQ(r->status, 200);
  ASSERT_TRUE(signal_.wait([&] { return page_said_.size() == 1; }));
  EXPECT_EQ(page_said_[0], "{\"x\":1}");

  auto emitted = client()->Get("/__test/emitted", with_token());
  EXPECT_EQ(emitted->body, "[{\"event\":\"page-said\",\"payload\":{\"x\":1}}]");

  // An unknown window, a missing event name, an array and text that isn't JSON are each turned
  // down before a listener hears of them.
  for (const char* bad : {"{\"target\":\"settings\",\"event\":\"page-said\"}", "{\"payload\":1}",
                          "[1]", "not json"}) {
    EXPECT_EQ(client()->Post("/__bridge/emit", with_token(), bad, "application/json")->status, 400)
        << bad;
  }
  signal_.change([] {});
  EXPECT_EQ(page_said_.size(), 1u);
}

TEST_F(LoopbackHostTest, WindowOperationsFromThePageChangeTheWindow) {
  auto op = [&](const std::string& name, const std::string& body = "{}") {
    return client()->Post(("/__bridge/window/" + name).c_str(), with_token(), body,
                          "application/json");
  };
  EXPECT_EQ(op("isMaximized")->body, "false");
  EXPECT_EQ(op("toggleMaximize")->status, 200);
  EXPECT_EQ(op("isMaximized")->body, "true");
  EXPECT_EQ(op("startDragging")->status, 200);
  EXPECT_EQ(op("minimize")->status, 200);
  EXPECT_TRUE(main_window()->minimized);

  // The page reports the tab coming back, then being hidden.
  EXPECT_EQ(op("state", "{\"minimized\":false}")->status, 200);
  EXPECT_FALSE(main_window()->minimized);
  EXPECT_EQ(op("state", "{\"visible\":false}")->status, 200);
  EXPECT_FALSE(main_window()->visible);
  EXPECT_EQ(op("state", "[]")->status, 400);

  auto seen = client()->Get("/__test/window", with_token());
  // Compared as text, so the order of the fields is part of what is checked.
  EXPECT_EQ(seen->body,
            "{\"label\":\"main\",\"visible\":false,\"minimized\":false,\"focused\":false,"
            "\"maximized\":true,"
            "\"default_context_menus\":true}");
  auto set = client()->Post("/__test/window", with_token(), "{\"visible\":true,\"focused\":true}",
                            "application/json");
  EXPECT_NE(set->body.find("\"visible\":true,\"minimized\":false,\"focused\":true"),
            std::string::npos)
      << set->body;
}

// An access check that refuses two operations and records every one it saw.
class CheckedLoopbackHostTest : public LoopbackHostTest {
 protected:
  AppConfig config_for_test() override {
    AppConfig config = tiny_config();
    config.authorize_shell_call = [this](std::string_view op, std::string_view window,
                                         bool local) -> Result<void> {
      // Leaves a trace such as "window.minimize@main", with a "!" added for a call that isn't
      // local. The list expected below has none, so each of these calls counted as local.
      signal_.change([&] { checked_.push_back(std::string(op) + "@" + std::string(window) + (local ? "" : "!")); });
      if (op == "window.minimize" || op == "event.emit_to")
        return fail("Command " + std::string(op) + " not allowed by ACL");
      return {};
    };
    return config;
  }
  std::vector<std::string> checked_;
};

TEST_F(CheckedLoopbackHostTest, ShellOperationsPassTheAccessCheck) {
  auto op = [&](const std::string& name) {
    return client()->Post(("/__bridge/window/" + name).c_str(), with_token(), "{}", "application/json");
  };
  auto refused = op("minimize");
  EXPECT_EQ(refused->status, 400);
  // as_string gives a pointer, so [0] is the whole text and not its first character.
  EXPECT_EQ(body_json(refused).find("error")->as_string()[0], "Command window.minimize not allowed by ACL");
  EXPECT_FALSE(main_window()->minimized);
  EXPECT_EQ(op("isMaximized")->body, "false");
  auto emitted = client()->Post("/__bridge/emit", with_token(), R"({"target":"main","event":"page-said"})",
                                "application/json");
  EXPECT_EQ(emitted->status, 400);
  // Program commands are the program's business, not the shell's table.
  EXPECT_EQ(invoke("echo", "{\"a\":1}")->body, "{\"a\":1}");
  signal_.change([] {});
  std::lock_guard lock(signal_.mutex_);
  // The page's isMaximized is checked as window.is_maximized, and an emit with a target as
  // event.emit_to. The echo call is missing from the list because it doesn't go through this
  // check.
  EXPECT_EQ(checked_, (std::vector<std::string>{"window.minimize@main", "window.is_maximized@main",
                                                "event.emit_to@main"}));
  EXPECT_TRUE(page_said_.empty());
}

TEST_F(LoopbackHostTest, APreventedCloseKeepsTheWindow) {
  keep_window_on_close_ = true;
  auto r = client()->Post("/__test/close", with_token(), "{}", "application/json");
  EXPECT_EQ(r->body, "{\"closed\":false}");
  EXPECT_TRUE(main_window().has_value());
  signal_.change([] {});
  // Exactly one event: the request was made, and no later step of closing followed it.
  ASSERT_EQ(window_events_.size(), 1u);
  EXPECT_EQ(window_events_[0],
            std::make_pair(std::string("main"), WindowEventKind::CloseRequested));
  EXPECT_FALSE(ended_);
}

TEST_F(LoopbackHostTest, ThePageClosingTheLastWindowEndsTheApp) {
  auto r = client()->Post("/__bridge/window/close", with_token(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The answer to the close can arrive before run has returned, so the exit code is read only
  // after this wait.
  ASSERT_TRUE(signal_.wait([&] { return ended_; }));
  EXPECT_EQ(exit_code_, 0);
  ASSERT_FALSE(window_events_.empty());
  EXPECT_EQ(window_events_[0].second, WindowEventKind::CloseRequested);
}

TEST_F(LoopbackHostTest, ThePushedTestEventReachesPages) {
  EventReader reader(address_.port, address_.token);
  ASSERT_TRUE(reader.wait_open());
  auto r = client()->Post("/__test/event", with_token(),
                          "{\"event\":\"status\",\"payload\":[1,\"a\"]}", "application/json");
  ASSERT_EQ(r->status, 200);
  const auto got = reader.wait_for("status", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::write_compact(*got[0].find("payload")), "[1,\"a\"]");
}

// Calls wait for the setup hook: a page can load while it runs, but no command sees
// the back end before its states exist.
class LoopbackSetupTest : public LoopbackHostTest {
 protected:
  void SetUp() override {
    // The hook holds setup open until the test releases it. Ready isn't reached meanwhile, so
    // start must not wait for it.
    start(
        [this](AppHandle&) -> Result<void> {
          signal_.change([&] { in_setup_ = true; });
          // The bound lets the application go on even if the release never comes.
          signal_.wait([&] { return release_setup_; }, 10s);
          return {};
        },
        /*wait_ready=*/false);
    ASSERT_TRUE(signal_.wait([&] { return in_setup_; }));
    // The host serves before the event loop (and so the setup hook) starts.
    ASSERT_TRUE(app_->address());
    address_ = *app_->address();
  }
  void TearDown() override {
    // Must come before the base class stops the application: its runner thread may still be in the
    // hook, and joining it would have to wait for the hook's bound.
    signal_.change([&] { release_setup_ = true; });
    LoopbackHostTest::TearDown();
  }
  bool in_setup_ = false;
  bool release_setup_ = false;
};

TEST_F(LoopbackSetupTest, CallsWaitForSetupWhilePagesLoad) {
  EXPECT_EQ(client()->Get("/", with_token())->status, 200);
  auto early = std::async(std::launch::async, [&] {
    auto c = client();
    // Short on purpose: the call is expected to get no answer at all, so the result itself is
    // false, not an error status.
    c->set_read_timeout(300ms);
    return c->Post("/__bridge/invoke/setup-state", with_token(), "{}", "application/json");
  });
  EXPECT_FALSE(early.get()) << "a command ran while setup was still running";
  signal_.change([&] { release_setup_ = true; });
  // A new call, because the first client has given up by now. The state was registered before the
  // blocking hook ran, so the command finds it.
  auto r = invoke("setup-state", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "true");
}

}  // namespace
}  // namespace kova::platform::shell
