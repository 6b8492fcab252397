// The command bridge over a web view's message channel and the answers on the
// virtual origin: the page's calls reach the back end with what the loopback host
// would hand on, only the origin's documents are heard, calls wait for the setup and
// are refused once the application closes, events and window states reach the page.
#include "platform/shell/message_bridge.h"

#include <gtest/gtest.h>

#include <mutex>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/shell/bridge_script.h"

namespace kova::platform::shell {
namespace {

constexpr std::string_view kPage = "https://kova.invalid/index.html";

class MessageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config;
    config.windows = {{.label = "main", .visible = true}};
    config.content_security_policy = "default-src 'self'";
    config.asset = [](std::string_view path) -> std::optional<Asset> {
      if (path == "index.html") return Asset{"text/html", "<!doctype html><html><head><title>K</title></head></html>"};
      if (path == "main.js") return Asset{"text/javascript", "export {};"};
      return std::nullopt;
    };
    config.authorize_shell_call = [](std::string_view operation, std::string_view, bool local) -> Result<void> {
      if (!local || operation == "window.start_dragging") return fail("not allowed: " + std::string(operation));
      return {};
    };
    Hooks hooks;
    hooks.invoke_handler = [this](AppHandle&, CommandCall& call) {
      calls.push_back(call);
      if (call.name == "echo") call.reply->resolve(call.payload.data);
      else if (call.name == "refuse") call.reply->reject(json::write_compact(json::Value("无法完成")));
      else if (call.name == "hold") held.push_back(call.reply);
      else return false;
      return true;
    };
    core = std::make_shared<ShellCore>(std::vector<std::string>{"kova"}, config, hooks, states);
    core->listen("page-said", [this](const std::string& payload) { page_events.push_back(payload); });
    MessageBridgeSettings settings;
    settings.post = [this](std::string message) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(message));
    };
    settings.start_dragging = [this] { ++drags; };
    bridge = MessageBridge::attach(core, settings);
  }

  std::vector<std::string> take_posted() {
    std::lock_guard lock(mutex);
    return std::exchange(posted, {});
  }

  StateRegistry states;
  std::shared_ptr<ShellCore> core;
  std::shared_ptr<MessageBridge> bridge;
  std::mutex mutex;
  std::vector<std::string> posted;
  std::vector<CommandCall> calls;
  std::vector<std::shared_ptr<Reply>> held;
  std::vector<std::string> page_events;
  int drags = 0;
};

TEST_F(MessageBridgeTest, CallsAreAnsweredWithTheLoopbackBridgesJson) {
  bridge->open();
  struct Case {
    const char* message;
    const char* answer;
  } cases[] = {
      {R"({"kind":"invoke","id":1,"command":"echo","body":"{\"b\":2,\"a\":[1.5,\"x\"]}"})",
       R"({"kind":"reply","id":1,"value":{"b":2,"a":[1.5,"x"]}})"},
      {R"({"kind":"invoke","id":2,"command":"echo"})", R"({"kind":"reply","id":2,"value":{}})"},
      {R"({"kind":"invoke","id":3,"command":"refuse","body":"{}"})", R"({"kind":"reply","id":3,"error":"无法完成"})"},
      {R"({"kind":"invoke","id":4,"command":"no_such","body":"{}"})",
       R"({"kind":"reply","id":4,"error":"Command no_such not found"})"},
      {R"({"kind":"invoke","id":5,"body":"{}"})", R"({"kind":"reply","id":5,"error":"invoke needs a command name"})"},
      {R"({"kind":"invoke","id":6,"command":"echo","bytes":[1,256]})",
       R"({"kind":"reply","id":6,"error":"invoke: the bytes are not a list of bytes"})"},
      {R"({"kind":"launch","id":7})", R"({"kind":"reply","id":7,"error":"unknown message kind launch"})"},
      {R"({"kind":"emit","id":8,"target":"aux","event":"page-said","payload":1})",
       R"({"kind":"reply","id":8,"error":"emit: there is no window aux"})"},
      {R"({"kind":"emit","id":9,"event":"page-said","payload":{"n":1}})", R"({"kind":"reply","id":9,"value":null})"},
      {R"({"kind":"window","id":10,"op":"isMaximized"})", R"({"kind":"reply","id":10,"value":false})"},
      {R"({"kind":"window","id":11,"op":"startDragging"})",
       R"({"kind":"reply","id":11,"error":"not allowed: window.start_dragging"})"},
      {R"({"kind":"window","id":12,"op":"explode"})",
       R"({"kind":"reply","id":12,"error":"unknown window operation explode"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    bridge->receive(c.message, kPage);
    const auto sent = take_posted();
    ASSERT_EQ(sent.size(), 1u);
    auto got = json::parse(sent[0]);
    auto want = json::parse(c.answer);
    ASSERT_TRUE(got && want) << sent[0];
    EXPECT_EQ(json::write_compact(*got), json::write_compact(*want));
  }
  // The arguments reach the command as the page wrote them; the page's event its listener.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].payload.data, R"({"b":2,"a":[1.5,"x"]})");
  EXPECT_EQ(calls[0].payload.kind, CommandPayload::Kind::Json);
  EXPECT_EQ(calls[0].origin, "https://kova.invalid");
  EXPECT_EQ(page_events, std::vector<std::string>{R"({"n":1})"});
  EXPECT_EQ(drags, 0);
}

TEST_F(MessageBridgeTest, OnlyAJsonObjectReachesACommand) {
  bridge->open();
  const std::pair<const char*, const char*> cases[] = {
      {"{", "the body is not JSON: "},     {"NaN", "the body is not JSON: "},
      {"[1]", "the body is not a JSON object"}, {"null", "the body is not a JSON object"},
      {"\"x\"", "the body is not a JSON object"},
  };
  for (const auto& [body, refusal] : cases) {
    SCOPED_TRACE(body);
    bridge->receive(json::write_compact(json::Value::object(
                        {{"kind", "invoke"}, {"id", 1}, {"command", "echo"}, {"body", body}})),
                    kPage);
    const auto sent = take_posted();
    ASSERT_EQ(sent.size(), 1u);
    auto got = json::parse(sent[0]);
    ASSERT_TRUE(got && got->find("error") && got->find("error")->as_string()) << sent[0];
    EXPECT_TRUE(got->find("error")->as_string()->starts_with(refusal)) << sent[0];
  }
  EXPECT_TRUE(calls.empty()) << "no refused body reaches a command";
}

TEST_F(MessageBridgeTest, RawBytesReachTheCommandAsBytes) {
  bridge->open();
  bridge->receive(R"({"kind":"invoke","id":1,"command":"echo","bytes":[0,255,65]})", kPage);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].payload.kind, CommandPayload::Kind::Raw);
  EXPECT_EQ(calls[0].payload.data, std::string("\0\xff" "A", 3));
}

TEST_F(MessageBridgeTest, OnlyTheVirtualOriginsDocumentsAreHeard) {
  bridge->open();
  for (const char* source : {"https://kova.invalid.example/index.html", "http://kova.invalid/index.html",
                             "https://example.com/", "file:///C:/kova/index.html", "", "https://kova.invalidx/"}) {
    SCOPED_TRACE(source);
    bridge->receive(R"({"kind":"invoke","id":1,"command":"echo","body":"{}"})", source);
    EXPECT_TRUE(take_posted().empty());
  }
  EXPECT_TRUE(calls.empty());
  // Not messages of ours: nothing to answer.
  for (const char* message : {"[1]", "not json", R"({"id":1})", R"({"kind":"invoke","command":"echo"})"}) {
    bridge->receive(message, kPage);
    EXPECT_TRUE(take_posted().empty()) << message;
  }
  bridge->receive(R"({"kind":"invoke","id":2,"command":"echo","body":"{}"})", "https://KOVA.invalid/?x#y");
  EXPECT_EQ(take_posted().size(), 1u);
}

TEST_F(MessageBridgeTest, CallsWaitForTheSetupAndAreRefusedOnceTheApplicationCloses) {
  bridge->receive(R"({"kind":"invoke","id":1,"command":"echo","body":"{\"n\":1}"})", kPage);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(take_posted().empty());
  bridge->open();
  EXPECT_EQ(take_posted(), std::vector<std::string>{R"({"kind":"reply","id":1,"value":{"n":1}})"});

  bridge->receive(R"({"kind":"invoke","id":2,"command":"hold","body":"{}"})", kPage);
  ASSERT_EQ(held.size(), 1u);
  bridge->close();
  bridge->receive(R"({"kind":"invoke","id":3,"command":"echo","body":"{}"})", kPage);
  EXPECT_EQ(take_posted(), (std::vector<std::string>{R"({"kind":"reply","id":2,"error":"the application is closing"})",
                                                     R"({"kind":"reply","id":3,"error":"the application is closing"})"}));
  // The command's own late answer goes nowhere: the page had its one answer.
  EXPECT_FALSE(held[0]->resolve("1"));
  EXPECT_TRUE(take_posted().empty());
}

TEST_F(MessageBridgeTest, EventsAndTheMainWindowsStateReachThePage) {
  bridge->open();
  ASSERT_TRUE(core->emit("resident-status", R"({"running_games":[]})"));
  ASSERT_TRUE(core->emit("background-restore-error", "\"忙\""));
  bridge->receive(R"({"kind":"window","id":4,"op":"minimize"})", kPage);
  bridge->receive(R"({"kind":"ready"})", kPage);
  const auto sent = take_posted();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], R"({"kind":"event","event":"resident-status","payload":{"running_games":[]}})");
  EXPECT_EQ(sent[1], R"({"kind":"event","event":"background-restore-error","payload":"忙"})");
  const std::string minimized =
      R"({"kind":"window","payload":{"label":"main","visible":true,"minimized":true,"focused":false,"maximized":false,"default_context_menus":true}})";
  EXPECT_EQ(sent[2], minimized);
  EXPECT_EQ(sent[3], R"({"kind":"reply","id":4,"value":null})");
  // A page that (re)loads asks for the state it missed.
  EXPECT_EQ(sent[4], minimized);
}

TEST_F(MessageBridgeTest, TheVirtualOriginServesTheEmbeddedPagesWithTheBridge) {
  struct Case {
    const char* method;
    const char* uri;
    int status;
    const char* type;
  } cases[] = {
      {"GET", "https://kova.invalid/", 200, "text/html"},
      {"GET", "https://kova.invalid", 200, "text/html"},
      {"GET", "https://kova.invalid/main.js?v=1", 200, "text/javascript"},
      {"HEAD", "https://kova.invalid/main.js", 200, "text/javascript"},
      {"GET", "https://kova.invalid/__bridge/bridge.js", 200, "text/javascript; charset=utf-8"},
      {"GET", "https://kova.invalid/missing.js", 404, "text/plain; charset=utf-8"},
      {"GET", "https://kova.invalid/%2e%2e/secret", 404, "text/plain; charset=utf-8"},
      {"GET", "https://kova.invalid/__asset/C:\\Users\\Player\\a.wav", 404, "text/plain; charset=utf-8"},
      {"POST", "https://kova.invalid/index.html", 405, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.uri);
    auto answer = bridge->answer_request(c.method, c.uri, {});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->content_type, c.type);
    EXPECT_EQ(answer->header("X-Content-Type-Options"), "nosniff");
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_TRUE(answer->body.empty());
    }
  }
  auto page = bridge->answer_request("GET", "https://kova.invalid/index.html", {});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, inject_bridge("<!doctype html><html><head><title>K</title></head></html>", ""));
  EXPECT_EQ(page->header("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(page->header("Cache-Control"), "no-store");
  EXPECT_EQ(bridge->answer_request("GET", "https://kova.invalid/__bridge/bridge.js", {})->body, bridge_script());
  // Any other address is the web view's own business.
  for (const char* uri : {"https://example.com/", "http://kova.invalid/", "https://kova.invalid.example/"})
    EXPECT_FALSE(bridge->answer_request("GET", uri, {})) << uri;
}

}  // namespace
}  // namespace kova::platform::shell
