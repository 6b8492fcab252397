// The reader of the host's output over recorded byte streams: which lines reach the
// page, what they change, where the line limit falls and what the end of the stream
// says. A reader of a host that is no longer registered changes nothing.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <thread>

#include "support/running_child.h"
#include "unit/update/live_player_fixture.h"
#include "update/live_player_channel.h"

namespace kova::update {
namespace {

// A host's output handed out in the pieces it was written in.
class RecordedOutput final : public platform::ChildStream {
 public:
  // No piece may be empty: read would hand it out as an empty string, the same answer it gives
  // once the pieces have run out.
  explicit RecordedOutput(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}
  platform::SysResult<std::string> read(std::size_t capacity) override {
    if (pieces_.empty()) return std::string();
    std::string& front = pieces_.front();
    // substr stops at the end of the piece, so one read never joins two pieces. A piece longer
    // than `capacity` is spread over several reads, its rest staying at the front.
    std::string out = front.substr(0, capacity);
    front.erase(0, out.size());
    if (front.empty()) pieces_.pop_front();
    return out;
  }
  // The failing write lets the send test put a RecordedOutput in place of a host's input and reach
  // the broken pipe.
  platform::SysResult<void> write(std::string_view) override { return platform::sys_fail(platform::win32::kBrokenPipe); }

 private:
  std::deque<std::string> pieces_;
};

// A JSON object line of exactly `length` bytes with its line feed.
std::string line_of_length(std::size_t length) {
  // The empty frame is 23 bytes, so 8192 leaves 8192 - 23 - 1 = 8168 bytes of padding. `length`
  // has to be at least 24; below that the unsigned subtraction wraps round.
  const std::string frame = R"({"type":"pad","pad":""})";
  return R"({"type":"pad","pad":")" + std::string(length - frame.size() - 1, 'x') + "\"}\n";
}

struct ChannelCase {
  const char* name;
  std::deque<std::string> output;
  std::vector<std::string> events;
  // Sampled at the last event before "closed", because the end of the channel resets the flag in
  // every case.
  bool ready;
  // Read after the channel has ended, which sets it: even the cancelled close expects true.
  bool closing;
  std::optional<std::string> startup_error;
};

const std::string kClosed = R"({"type":"closed"})";

class LivePlayerChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(LivePlayerChannel, LinesBecomeStateAndEvents) {
  const ChannelCase& c = GetParam();
  LivePlayerState state;
  {
    // The block gives the lock back before the reader runs on this same thread and needs the host
    // itself.
    LockedHost host(state);
    // The child has to answer to pid 77, the number the reader is given below; with 78 the reader
    // of the same kind of child reports nothing.
    host.slot() = LivePlayerHost{std::make_unique<kova::testing::RunningChild>(), nullptr};
  }
  std::vector<std::string> events;
  // The flags as the last host message left them, before the end of the channel.
  bool ready_before_end = false;
  RecordedOutput output(c.output);
  read_live_player_channel(state, output, 77, [&](const json::Value& payload) {
    // The sample also pins an order: in ReadyClearsTheError the only ready line is the last before
    // "closed", so the flag must be set before its event is emitted.
    if (json::write_compact(payload) != kClosed) ready_before_end = state.ready;
    events.push_back(json::write_compact(payload));
  });
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(ready_before_end, c.ready);
  EXPECT_EQ(state.closing.load(), c.closing);
  EXPECT_FALSE(state.ready) << "the end of the channel clears ready";
  EXPECT_EQ(state.startup_error, c.startup_error);
}

// The limit counts the line feed: 8192 bytes pass as 8191 of JSON plus the feed, and the event
// lacks the feed. At 8193 the reader stops, so the valid line behind it is never seen. A comma
// between literals starts a new piece, which splits the unended line across two reads. A ready
// line without an error clears the old one, while a ready line with an error stores it.
INSTANTIATE_TEST_SUITE_P(
    Streams, LivePlayerChannel,
    ::testing::Values(
        ChannelCase{"ALineAtTheLimitPasses", {line_of_length(8192)}, {line_of_length(8192).substr(0, 8191), kClosed},
                    false, true, std::nullopt},
        ChannelCase{"ALineOverTheLimitEndsTheReader",
                    {line_of_length(8193), R"({"type":"state","ready":true})" "\n"}, {kClosed}, false, true,
                    std::nullopt},
        ChannelCase{"ALastLineWithoutAFeedCounts",
                    {R"({"type":"state","ready":true})" "\n" R"({"type":"state","ready":true,)", R"("error":"x"})"},
                    {R"({"type":"state","ready":true})", R"({"type":"state","ready":true,"error":"x"})", kClosed},
                    true, true, "x"},
        ChannelCase{"ReadyClearsTheError",
                    {R"({"type":"state","error":"x"})" "\r\n", R"({"type":"state","ready":true})" "\n"},
                    {R"({"type":"state","error":"x"})", R"({"type":"state","ready":true})", kClosed}, true, true,
                    std::nullopt},
        ChannelCase{"OtherValuesAreForwardedBrokenLinesAreNot",
                    {"[1,2]\n7\n\n{broken\n\"\xFF\"\n" R"({"type":"other"})" "\n"},
                    {"[1,2]", "7", R"({"type":"other"})", kClosed}, false, true, std::nullopt},
        ChannelCase{"ClosingThenCancelled",
                    {R"({"type":"closing"})" "\n" R"({"type":"close_cancelled"})" "\n"},
                    {R"({"type":"closing"})", R"({"type":"close_cancelled"})", kClosed}, false, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A real host's line of each length around the limit, with and without its line
// feed, the line without one being the last the host writes before it leaves.
struct HostLineCase {
  std::size_t length;
  bool feed;
  bool processed;
};

// Joining WithParamInterface to the fixture avoids the second ::testing::Test base that
// TestWithParam would bring. The leading colons matter, since a bare `testing` here is
// kova::update::testing.
class LivePlayerHostLine : public testing::LivePlayerTest, public ::testing::WithParamInterface<HostLineCase> {};

TEST_P(LivePlayerHostLine, IsProcessedUpToTheLimitItsFeedIncluded) {
  const HostLineCase& c = GetParam();
  std::unique_ptr<platform::ChildStream> output;
  start_registered_host(R"({"long_line":)" + std::to_string(c.length) + R"(,"long_line_feed":)" +
                            (c.feed ? "true" : "false") + "}",
                        &output);
  // A failed ASSERT inside start_registered_host only leaves that helper, so the test has to stop
  // here itself.
  ASSERT_TRUE(output);
  std::uint32_t pid = 0;
  {
    LockedHost host(state_);
    pid = host.slot()->pid();
  }
  testing::EventLog events;
  std::optional<std::size_t> pad;
  // No ASSERT may stand between here and the join: returning with a joinable thread ends the whole
  // process. `pad` has no lock and is therefore read only after the join.
  std::thread reader([&] {
    read_live_player_channel(state_, *output, pid, [&](const json::Value& payload) {
      if (const json::Value* text = payload.find("pad"); text && text->as_string()) pad = text->as_string()->size();
      events.add(payload);
    });
  });
  // The input stays open until the host has reported ready, or 20 seconds have passed, so that it
  // is not told to leave during its start.
  events.until(R"({"type":"state","ready":true,"embedded":true})");
  {
    LockedHost host(state_);
    host.slot()->input.reset();  // the host leaves at the end of its input
  }
  const auto seen = events.until(kClosed);
  reader.join();
  // The wait for "closed" is bounded and may return an empty list, on which back() would be
  // undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kClosed);
  ASSERT_EQ(pad.has_value(), c.processed) << seen.size() << " events";
  if (pad) {
    // The 23 bytes are the JSON around an empty pad. For 8192 bytes the pad is 8168 with the feed
    // and 8169 without it.
    EXPECT_EQ(*pad + 23 + (c.feed ? 1 : 0), c.length) << "the host wrote the bytes it was asked for";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LivePlayerHostLine,
                         ::testing::Values(HostLineCase{8191, true, true}, HostLineCase{8191, false, true},
                                           HostLineCase{8192, true, true}, HostLineCase{8192, false, true},
                                           HostLineCase{8193, true, false}, HostLineCase{8193, false, false}),
                         [](const auto& info) {
                           // Each length occurs twice and test names must be unique, so the feed
                           // is part of the name.
                           return std::to_string(info.param.length) + (info.param.feed ? "WithItsFeed" : "Unended");
                         });

TEST(LivePlayerChannelOfAnotherHost, ChangesNothingAndSaysNothing) {
  LivePlayerState state;
  {
    LockedHost host(state);
    host.slot() = LivePlayerHost{std::make_unique<kova::testing::RunningChild>(), nullptr};
  }
  std::vector<std::string> events;
  RecordedOutput output({R"({"type":"state","ready":true,"error":"x"})" "\n"});
  read_live_player_channel(state, output, 78, [&](const json::Value& p) { events.push_back(json::write_compact(p)); });
  // Not even the "closed" event is emitted for a pid that is not the registered one.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(state.ready);
  EXPECT_FALSE(state.closing);
  EXPECT_FALSE(state.startup_error);
}

TEST(LivePlayerSend, AClosedInputRefusesEveryLine) {
  LivePlayerState state;
  // send_host_command takes the lock its caller already holds, so one lock covers all three
  // stages: no host, a host without an input, and an input whose write fails.
  LockedHost host(state);
  EXPECT_EQ(send_host_command(host, json::Value::map({{"command", "close"}})).error().message, "组件已退出");
  host.slot() = LivePlayerHost{std::make_unique<kova::testing::RunningChild>(), nullptr};
  EXPECT_EQ(send_host_command(host, json::Value::map({{"command", "close"}})).error().message,
            "组件通信已关闭，请关闭组件后重新启动");
  host.slot()->input = std::make_unique<RecordedOutput>(std::deque<std::string>{});
  EXPECT_TRUE(send_host_command(host, json::Value::map({})).error().message.starts_with("组件通信失败："));
}

}  // namespace
}  // namespace kova::update
