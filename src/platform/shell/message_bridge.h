#pragma once
// The command bridge over a web view's own message channel, and the answers to the
// requests the web view makes on the application's fixed virtual origin. The page's
// bridge script posts its calls as JSON messages; the host answers each call, pushes
// events and the window's state the same way. It carries what the loopback host
// carries (a command's JSON arguments, its JSON answer or the message it was refused
// with, events with their JSON payloads), with no port and no token: the web view
// tells which document posted a message, and only the virtual origin's are taken.
//
// Page to host: {"kind":"ready"} | {"kind":"invoke","id":N,"command":C,"body":JSON text}
//   | {"kind":"invoke","id":N,"command":C,"bytes":[0..255,...]} | {"kind":"emit","id":N,
//   "target":T,"event":E,"payload":P} | {"kind":"window","id":N,"op":O}
// Host to page: {"kind":"reply","id":N,"value":V} | {"kind":"reply","id":N,"error":text}
//   | {"kind":"event","event":E,"payload":P} | {"kind":"window","payload":state}
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/shell/http_message.h"
#include "platform/shell/shell_core.h"

namespace kova::platform::shell {

// The origin the application's pages are served on inside the web view. The name
// can never resolve, so a request the host does not take goes nowhere.
inline constexpr std::string_view kVirtualOrigin = "https://kova.invalid";

struct MessageBridgeSettings {
  // Hands one JSON message to the page (any thread; the web view's thread sends it).
  std::function<void(std::string message_json)> post;
  // Runs a page's call away from the thread that received it, so a command that
  // waits never holds up the web view. Empty: on the receiving thread.
  std::function<void(std::function<void()>)> run_call;
  // The page asked to drag its window by the title bar it draws (a native window
  // only; empty does nothing).
  std::function<void()> start_dragging;
  // Where the asset route reads the files the page may load.
  FileSystem* machine_files = nullptr;
};

class MessageBridge : public std::enable_shared_from_this<MessageBridge> {
 public:
  // A bridge for the core's pages: its events and window states go to the page from now on.
  static std::shared_ptr<MessageBridge> attach(std::shared_ptr<ShellCore> core, MessageBridgeSettings settings);

  // A message the page posted (its JSON text) and the address of the document that
  // posted it. A message from any other origin, or one that is not ours, is dropped.
  void receive(std::string_view message_json, std::string_view source);
  // Calls that came while setup ran go on from here.
  void open();
  // Calls waiting or unanswered are refused with the closing text; later ones too.
  void close();

  // The answer to the web view's request for an address on the virtual origin
  // (nullopt: not one of ours, the web view goes on without it).
  std::optional<HttpResponse> answer_request(std::string_view method, std::string_view uri,
                                             std::vector<std::pair<std::string, std::string>> headers) const;

  // The path and query of an address on the virtual origin; nullopt for any other.
  static std::optional<RequestTarget> on_origin(std::string_view uri);

 private:
  class ChannelReply;
  enum class Gate { Waiting, Open, Closed };

  MessageBridge(std::shared_ptr<ShellCore> core, MessageBridgeSettings settings)
      : core_(std::move(core)), settings_(std::move(settings)) {}
  void when_open(std::function<void(bool open)> work);
  void call(std::function<void(bool open)> work);
  void reply_value(std::int64_t id, std::string_view json_value);
  void reply_error(std::int64_t id, std::string_view message);
  bool authorized(std::string_view operation, std::int64_t id);
  void invoke(std::int64_t id, std::string command, CommandPayload payload);
  void emit(std::int64_t id, const json::Value& message);
  void window_op(std::int64_t id, std::string op);
  void post_window_state();
  void forget(const ChannelReply* reply);

  std::shared_ptr<ShellCore> core_;
  MessageBridgeSettings settings_;
  std::mutex mutex_;
  Gate gate_ = Gate::Waiting;
  std::vector<std::function<void(bool)>> deferred_;
  std::set<std::shared_ptr<ChannelReply>> unanswered_;
};

}  // namespace kova::platform::shell
