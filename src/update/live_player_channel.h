#pragma once
// The line channel between the application and the live-player host on the host's
// standard streams: commands written to its input, one compact JSON object a line
// with the keys in ascending byte order; messages read from its output by a reader
// thread that turns them into state and forwards each to the page; its standard
// error drained and thrown away.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"
#include "json/value.h"
#include "platform/children.h"
#include "platform/threads.h"
#include "update/live_player_state.h"

namespace kova::update {

// The longest host line, its line feed included.
inline constexpr std::size_t kHostLineLimit = 8192;

// Delivers a host message (or the reader's {"type":"closed"}) to the page as
// "live-player-state"; a page that is gone drops it.
using EmitLivePlayerState = std::function<void(const json::Value& payload)>;

// One command line to the registered host. No host: "组件已退出"; its input closed:
// "组件通信已关闭，请关闭组件后重新启动"; a failed write: "组件通信失败：" and why.
Result<void> send_host_command(LockedHost& host, const json::Value& command);

// The "close" request: sends "close" once, or reaps a host that has already left.
Result<void> request_live_player_close(LockedHost& host);

// The reader thread's body for the host with id `pid`: every line up to the end of
// its output, a read error or an over-long line, then {"type":"closed"}.
void read_live_player_channel(LivePlayerState& state, platform::ChildStream& output, std::uint32_t pid,
                              const EmitLivePlayerState& emit);

// The drain over the host's standard error: read and thrown away, so the host never
// blocks on a full pipe. A detached, unnamed thread that owns the stream.
Result<void> start_host_error_drain(platform::Threads& threads, std::unique_ptr<platform::ChildStream> errors);

// The reader thread over the host's standard output, for the host registered with
// `pid`: detached, unnamed, owning the stream and a share of the state.
Result<void> start_live_player_reader(platform::Threads& threads, std::shared_ptr<LivePlayerState> state,
                                      std::unique_ptr<platform::ChildStream> output, std::uint32_t pid,
                                      EmitLivePlayerState emit);

}  // namespace kova::update
