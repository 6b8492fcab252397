// The message a later start hands to the running instance, and where the instance
// listens: the same on every platform.
#include <mutex>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform/shell/single_instance.h"

namespace kova::platform::shell {

// The result must stay on one line, because the sender ends it with a newline and the receiver
// cuts there; JSON escapes any newline inside an argument. One argument "a" and folder "/t" give
// {"args":["a"],"cwd":"/t"}.
std::string encode_instance_message(const InstanceMessage& message) {
  json::Value args = json::Value::array();
  for (const auto& a : message.args) args.push_back(json::Value(a));
  json::Value root = json::Value::object();
  root.push("args", std::move(args));
  root.push("cwd", json::Value(message.cwd));
  return json::write_compact(root);
}

Result<InstanceMessage> decode_instance_message(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail("single instance: unreadable message: " + root.error().message);
  const json::Value* args = root->find("args");
  const json::Value* cwd = root->find("cwd");
  if (!root->is_object() || !args || !args->is_array() || !cwd || !cwd->is_string())
    return fail("single instance: the message needs \"args\" (strings) and \"cwd\"");
  InstanceMessage message;
  for (const json::Value& a : *args->as_array()) {
    // One argument of another type rejects the whole message, so a start is never delivered with
    // part of its arguments.
    if (!a.is_string())
      return fail("single instance: the message needs \"args\" (strings) and \"cwd\"");
    message.args.push_back(*a.as_string());
  }
  message.cwd = *cwd->as_string();
  return message;
}

std::string instance_socket_path(const std::string& folder, const std::string& identifier) {
  // Returning here also keeps back() below from being called on an empty string, which is
  // undefined.
  if (folder.empty()) return identifier + ".sock";
  return folder + (folder.back() == '/' ? "" : "/") + identifier + ".sock";
}

namespace {

// The instances answering that their process ends, reachable until it does.
struct KeptInstances {
  std::mutex mutex;
  std::vector<std::unique_ptr<SingleInstance>> all;
};
KeptInstances& kept_instances() {
  // Never deleted, so static destruction at exit does not run the kept instances' destructors,
  // which would release the lock while the process is still ending.
  static KeptInstances* const kept = new KeptInstances();
  return *kept;
}

}  // namespace

SingleInstance* SingleInstance::answer_ending_until_process_end(std::unique_ptr<SingleInstance> instance) {
  if (!instance) return nullptr;
  // Set before the instance is stored; from then on answers_ending() is true whatever the core's
  // query says.
  instance->ending_for_good_ = true;
  KeptInstances& kept = kept_instances();
  std::lock_guard lock(kept.mutex);
  kept.all.push_back(std::move(instance));
  // The pointer stays valid when the vector grows, since only the owning pointers move.
  return kept.all.back().get();
}

// "/r/k.sock" gives "/r/k.lock", and a path without the suffix just gains ".lock".
std::string instance_lock_path(const std::string& socket_path) {
  constexpr std::string_view suffix = ".sock";
  if (socket_path.ends_with(suffix))
    return socket_path.substr(0, socket_path.size() - suffix.size()) + ".lock";
  return socket_path + ".lock";
}

}  // namespace kova::platform::shell
