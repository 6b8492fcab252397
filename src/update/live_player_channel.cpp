#include "update/live_player_channel.h"

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/sys_error.h"

namespace kova::update {
namespace {

// What a host message changes, for the host the reader belongs to.
void apply_host_message(LivePlayerState& state, const json::Value& message) {
  const json::Value* type = message.is_object() ? message.find("type") : nullptr;
  if (!type || !type->as_string()) return;
  const std::string& kind = *type->as_string();
  if (kind == "state") {
    const json::Value* ready = message.find("ready");
    state.ready.exchange(ready && ready->as_bool().value_or(false));
    const json::Value* error = message.find("error");
    std::lock_guard lock(state.startup_error_mutex);
    if (error && error->as_string()) state.startup_error = *error->as_string();
    else state.startup_error.reset();
  } else if (kind == "closing") {
    state.closing.exchange(true);
  } else if (kind == "close_cancelled") {
    state.closing.exchange(false);
  }
}

bool is_reader_host(LockedHost& host, std::uint32_t pid) { return host.slot() && host.slot()->pid() == pid; }

// Reads lines of at most `kHostLineLimit` bytes, holding at most one byte more than
// that: enough to tell a full last line from a longer one.
class LineReader {
 public:
  explicit LineReader(platform::ChildStream& stream) : stream_(stream) {}
  // The next line without its line feed; nullopt at the end of the stream, on a read
  // error or on a line over the limit. A last line without a line feed counts, so a
  // full limit of bytes without one is over the limit only when a byte follows it.
  std::optional<std::string> next() {
    line_.clear();
    for (;;) {
      const auto feed = pending_.find('\n', scanned_);
      if (feed != std::string::npos) {
        if (feed + 1 > kHostLineLimit) return std::nullopt;
        line_.assign(pending_, 0, feed);
        pending_.erase(0, feed + 1);
        scanned_ = 0;
        return line_;
      }
      if (pending_.size() > kHostLineLimit) return std::nullopt;
      scanned_ = pending_.size();
      auto piece = stream_.read(kHostLineLimit + 1 - pending_.size());
      if (!piece || piece->empty()) {
        if (!piece || pending_.empty()) return std::nullopt;
        line_.swap(pending_);
        pending_.clear();
        scanned_ = 0;
        return line_;
      }
      pending_ += *piece;
    }
  }

 private:
  platform::ChildStream& stream_;
  std::string pending_;
  std::size_t scanned_ = 0;
  std::string line_;
};

void drain(platform::ChildStream& errors) {
  for (;;) {
    auto piece = errors.read(kHostLineLimit);
    if (!piece || piece->empty()) return;
  }
}

}  // namespace

Result<void> send_host_command(LockedHost& host, const json::Value& command) {
  auto& slot = host.slot();
  if (!slot) return fail("组件已退出");
  if (!slot->input) return fail("组件通信已关闭，请关闭组件后重新启动");
  auto written = slot->input->write(json::write_compact(command) + "\n");
  if (!written) return fail("组件通信失败：" + platform::os_error_text(written.error()));
  return {};
}

Result<void> request_live_player_close(LockedHost& host) {
  LivePlayerState& state = host.state();
  auto& slot = host.slot();
  if (!slot) return {};
  // A host that has left is unregistered; its exit code says how it went.
  const auto reap_exited = [&](std::string_view after) -> std::optional<Result<void>> {
    auto code = slot->process->exit_code();
    if (!code) return fail(platform::os_error_text(code.error()));
    if (!*code) return std::nullopt;
    slot.reset();
    state.closing.exchange(false);
    if (**code == 0) return Result<void>{};
    return fail("组件异常退出（" + exit_status_text(**code) + "）" + std::string(after));
  };
  if (auto exited = reap_exited("，请检查组件诊断")) return *exited;
  if (state.closing.load()) return {};
  auto sent = send_host_command(host, json::Value::map({{"command", "close"}}));
  if (sent) {
    state.closing.exchange(true);
    return {};
  }
  if (auto exited = reap_exited("：" + sent.error().message)) return *exited;
  return sent;
}

void read_live_player_channel(LivePlayerState& state, platform::ChildStream& output, std::uint32_t pid,
                              const EmitLivePlayerState& emit) {
  LineReader reader(output);
  while (auto line = reader.next()) {
    auto message = json::parse(*line);
    if (!message) continue;
    bool forward = false;
    {
      LockedHost host(state);
      if (is_reader_host(host, pid)) {
        apply_host_message(state, *message);
        forward = true;
      }
    }
    if (forward) emit(*message);
  }
  LockedHost host(state);
  if (!is_reader_host(host, pid)) return;
  state.ready.exchange(false);
  state.closing.exchange(true);
  emit(json::Value::object({{"type", "closed"}}));
}

Result<void> start_host_error_drain(platform::Threads& threads, std::unique_ptr<platform::ChildStream> errors) {
  std::shared_ptr<platform::ChildStream> stream = std::move(errors);
  auto started = threads.spawn_detached("", 0, [stream] { drain(*stream); });
  if (!started) return fail(platform::os_error_text(started.error()));
  return {};
}

Result<void> start_live_player_reader(platform::Threads& threads, std::shared_ptr<LivePlayerState> state,
                                      std::unique_ptr<platform::ChildStream> output, std::uint32_t pid,
                                      EmitLivePlayerState emit) {
  std::shared_ptr<platform::ChildStream> stream = std::move(output);
  auto started = threads.spawn_detached("", 0, [state = std::move(state), stream, pid, emit = std::move(emit)] {
    read_live_player_channel(*state, *stream, pid, emit);
  });
  if (!started) return fail(platform::os_error_text(started.error()));
  return {};
}

}  // namespace kova::update
