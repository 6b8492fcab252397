// The host's building blocks: where the bridge goes into a page, the SSE wire form,
// the event fan-out and the once-only reply.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/shell/bridge_script.h"
#include "platform/shell/loopback_event_stream.h"
#include "platform/shell/loopback_reply.h"

namespace kova::platform::shell {
namespace {

const std::string kTags =
    "<meta name=\"kova-token\" content=\"t0k\"><script src=\"/__bridge/bridge.js\"></script>";

TEST(BridgeInjection, TheBridgeComesFirstInHead) {
  struct Case {
    std::string page;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"<!doctype html><html><head><script src=\"app.js\"></script></head></html>",
            "<!doctype html><html><head>" + kTags +
                "<script src=\"app.js\"></script></head></html>"},
           {"<HTML><HEAD lang=\"zh\">\n<title>x</title><script>go()</script>",
            "<HTML><HEAD lang=\"zh\">" + kTags + "\n<title>x</title><script>go()</script>"},
           // <header> is not <head>; without a head the bridge follows <html>.
           {"<!DOCTYPE html><html lang=\"zh\"><body><header>h</header><script>go()</script>",
            "<!DOCTYPE html><html lang=\"zh\">" + kTags +
                "<body><header>h</header><script>go()</script>"},
           // Never before the doctype (quirks mode).
           {"<!doctype html><script>go()</script>",
            "<!doctype html>" + kTags + "<script>go()</script>"},
           {"<script>go()</script>", kTags + "<script>go()</script>"},
       }) {
    EXPECT_EQ(inject_bridge(c.page, "t0k"), c.expected) << c.page;
  }
}

TEST(BridgeInjection, TheTokenCannotBreakOutOfItsAttribute) {
  EXPECT_NE(
      inject_bridge("<head>", "\"><script>x</script>").find("content=\"&quot;&gt;&lt;script&gt;"),
      std::string::npos);
}

// The data lines of one frame, joined the way EventSource joins them.
std::string data_of(const std::string& frame) {
  std::string data;
  std::size_t pos = 0;
  while (pos < frame.size()) {
    const std::size_t end = frame.find('\n', pos);
    const std::string line = frame.substr(pos, end - pos);
    if (line.starts_with("data: ")) data += (data.empty() ? "" : "\n") + line.substr(6);
    pos = end + 1;
  }
  return data;
}

TEST(SseFrame, CarriesNameAndPayloadAndSurvivesLineBreaks) {
  EXPECT_EQ(sse_frame(7, "tick", "{\"n\":1}"),
            "id: 7\ndata: {\"event\":\"tick\",\"payload\":{\"n\":1}}\n\n");
  EXPECT_EQ(sse_frame(1, "a\"b", ""), "id: 1\ndata: {\"event\":\"a\\\"b\",\"payload\":null}\n\n");
  const std::string pretty = "{\n  \"n\": 1,\r\n  \"m\": 2\r}";
  const std::string frame = sse_frame(2, "p", pretty);
  EXPECT_EQ(frame.find("\n\n"), frame.size() - 2) << "only the frame's end is a blank line";
  EXPECT_EQ(frame.find('\r'), std::string::npos);
  EXPECT_EQ(data_of(frame), "{\"event\":\"p\",\"payload\":{\n  \"n\": 1,\n  \"m\": 2\n}}");
}

TEST(EventStream, EverySubscriberGetsEveryEventInOrder) {
  EventStream stream;
  auto a = stream.subscribe(std::nullopt, [] { return std::vector<std::string>{"first\n\n"}; });
  auto b = stream.subscribe(std::nullopt, {});
  std::thread publisher([&] {
    for (int i = 0; i < 200; ++i) stream.publish("e", std::to_string(i));
  });
  std::string got_a, got_b;
  auto expected_until = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += sse_frame(i + 1, "e", std::to_string(i));
    return s;
  };
  const std::string all = expected_until(200);
  for (int spins = 0; spins < 10000 && (got_a.size() < all.size() + 14 || got_b.size() < all.size() + 7);
       ++spins) {
    got_a += a->next(std::chrono::milliseconds(50)).text;
    got_b += b->next(std::chrono::milliseconds(50)).text;
  }
  publisher.join();
  // Each stream first learns the newest id there is (none yet).
  EXPECT_EQ(got_a, "id: 0\n\nfirst\n\n" + all);
  EXPECT_EQ(got_b, "id: 0\n\n" + all);
}

TEST(EventStream, CloseHandsOutWhatIsQueuedThenEnds) {
  EventStream stream;
  auto s = stream.subscribe(std::nullopt, {});
  stream.publish("last", "1");
  stream.close();
  auto batch = s->next(std::chrono::milliseconds(0));
  EXPECT_EQ(batch.text, "id: 0\n\n" + sse_frame(1, "last", "1"));
  EXPECT_FALSE(batch.ended);
  EXPECT_TRUE(s->next(std::chrono::seconds(5)).ended) << "an ended stream answers at once";
  EXPECT_TRUE(stream.subscribe(std::nullopt, {})->next(std::chrono::seconds(5)).ended);
}

TEST(EventStream, APageThatStopsReadingIsCutOffNotBuffered) {
  EventStream stream(/*max_backlog_bytes=*/1000);
  auto reader = stream.subscribe(std::nullopt, {});
  auto stalled = stream.subscribe(std::nullopt, {});
  for (int i = 0; i < 100; ++i) {
    stream.publish("e", std::string(20, 'x'));
    reader->next(std::chrono::milliseconds(0));
  }
  EXPECT_EQ(stream.subscribers(), 1u);
  std::string rest;
  EventStream::Subscription::Batch batch;
  while (!(batch = stalled->next(std::chrono::seconds(5))).ended) rest += batch.text;
  EXPECT_LE(rest.size(), 1000u);
}

// Many pages that stop reading share one budget: the one furthest behind goes first,
// a page that reads keeps its stream, and a cut page comes back with what it missed.
TEST(EventStream, PagesThatStopReadingShareOneBudgetAndTheSlowestGoesFirst) {
  const std::string payload(80, 'x');
  const std::size_t frame = sse_frame(1, "e", payload).size();
  EventStream stream(/*max_backlog_bytes=*/1u << 20, ReplayLimits{}, /*total_backlog_bytes=*/10 * frame);
  auto reader = stream.subscribe(std::nullopt, {});
  (void)reader->take();
  auto early = stream.subscribe(std::nullopt, {});
  (void)early->take();
  stream.publish("e", payload);
  stream.publish("e", payload);
  auto late = stream.subscribe(std::nullopt, {});
  (void)late->take();
  // early: 2 + n unread, late: n; the total passes 10 frames at n = 4.
  for (int i = 0; i < 4; ++i) {
    stream.publish("e", payload);
    EXPECT_NE(reader->take().text, "");
  }
  EXPECT_EQ(stream.subscribers(), 2u);
  // The slowest's queue is let go at once: it ends without its unread frames.
  const auto cut = early->take();
  EXPECT_TRUE(cut.ended);
  EXPECT_EQ(cut.text, "");
  EXPECT_FALSE(late->take().ended);
  // It reconnects with the last id it saw and gets every event since, in order.
  auto back = stream.subscribe(std::uint64_t{0}, {});
  const std::string caught_up = back->take().text;
  for (std::uint64_t id = 1; id <= 6; ++id) EXPECT_NE(caught_up.find("id: " + std::to_string(id) + "\n"), std::string::npos);
}

// Ten events published into a stream that keeps `limits`; the frames a page gets
// when it reconnects having last seen `last`.
std::string reconnect_after(std::optional<std::uint64_t> last, ReplayLimits limits) {
  EventStream stream(8u << 20, limits);
  for (int i = 0; i < 10; ++i) stream.publish("e", std::to_string(i));
  auto page = stream.subscribe(last, [] { return std::vector<std::string>{"opening\n\n"}; });
  stream.publish("e", "10");
  return page->take().text;
}

std::string frames(std::uint64_t first_id, std::uint64_t last_id) {
  std::string out;
  for (std::uint64_t id = first_id; id <= last_id; ++id) out += sse_frame(id, "e", std::to_string(id - 1));
  return out;
}

// What follows the catch-up: the newest id, then the stream's own opening.
const std::string kOpening = "id: 10\n\nopening\n\n";

TEST(EventStream, AReconnectingPageGetsWhatItMissedOnceOrOneResync) {
  const ReplayLimits four{.events = 4, .bytes = 1u << 20};
  const std::string resync = sse_frame(10, kResyncControlEvent, "null");
  struct Case {
    const char* what;
    std::optional<std::uint64_t> last;
    ReplayLimits limits;
    std::string expected;
  };
  const Case cases[] = {
      {"a first connection", std::nullopt, four, kOpening + frames(11, 11)},
      {"nothing missed", 10, four, kOpening + frames(11, 11)},
      {"two missed", 8, four, frames(9, 10) + kOpening + frames(11, 11)},
      {"exactly what is kept", 6, four, frames(7, 10) + kOpening + frames(11, 11)},
      {"one more than is kept", 5, four, resync + kOpening + frames(11, 11)},
      {"every event missed", 0, four, resync + kOpening + frames(11, 11)},
      {"an id of another launch", 99, four, resync + kOpening + frames(11, 11)},
      // The byte bound holds too: three frames fit, a fourth does not.
      {"kept by size", 6, ReplayLimits{.events = 100, .bytes = 3 * frames(10, 10).size()},
       resync + kOpening + frames(11, 11)},
      {"within the size", 7, ReplayLimits{.events = 100, .bytes = 3 * frames(10, 10).size()},
       frames(8, 10) + kOpening + frames(11, 11)},
  };
  for (const Case& c : cases) EXPECT_EQ(reconnect_after(c.last, c.limits), c.expected) << c.what;
}

TEST(EventStream, ACutStreamResumesWithoutHoleOrRepeatWhileEventsKeepComing) {
  // Keeps every event: what is tested is the join of catch-up and live events.
  EventStream stream(8u << 20, ReplayLimits{.events = 4096, .bytes = 64u << 20});
  auto page = stream.subscribe(std::nullopt, {});
  std::atomic<bool> done = false;
  std::thread publisher([&] {
    for (int i = 0; i < 2000; ++i) stream.publish("e", std::to_string(i));
    done = true;
  });
  // A page that loses its stream every few frames and reconnects with the last id
  // it saw, as EventSource does.
  std::string seen;
  // The page has seen "nothing yet" of this stream, which is id 0.
  std::optional<std::uint64_t> last = 0;
  // The ids of the events (frames with data); a frame of an id alone only says
  // where the stream stands.
  auto read_ids = [&](const std::string& text) {
    for (std::size_t at = 0, end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2) {
      const std::string frame = text.substr(at, end - at);
      if (frame.find("data: ") == std::string::npos) continue;
      last = std::stoull(frame.substr(frame.find("id: ") + 4));
      seen += std::to_string(*last) + ",";
    }
  };
  // Bounded by time, not by rounds: a new stream starts with its id frame, so a round
  // never waits, and a round count ran out while a starved publisher was at 1,819.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!done || *last < 2000) && std::chrono::steady_clock::now() < give_up) {
    read_ids(page->next(std::chrono::milliseconds(5)).text);
    stream.unsubscribe(page);
    read_ids(page->take().text);
    page = stream.subscribe(last, {});
  }
  publisher.join();
  std::string expected;
  for (int id = 1; id <= 2000; ++id) expected += std::to_string(id) + ",";
  EXPECT_EQ(seen, expected);
}

TEST(EventStream, TheWakerRunsOnceAfterEachEmptyTake) {
  EventStream stream;
  auto page = stream.subscribe(std::nullopt, {});
  int woken = 0;
  page->on_ready([&] { ++woken; });
  stream.publish("e", "1");
  EXPECT_EQ(woken, 0) << "not armed before a take found nothing";
  EXPECT_FALSE(page->take().text.empty());
  EXPECT_TRUE(page->take().text.empty());
  stream.publish("e", "2");
  stream.publish("e", "3");
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(page->take().text, sse_frame(2, "e", "2") + sse_frame(3, "e", "3"));
  EXPECT_TRUE(page->take().text.empty());
  stream.close();
  EXPECT_EQ(woken, 2) << "the end wakes an armed page too";
  EXPECT_TRUE(page->take().ended);
}

TEST(LoopbackReply, TakesExactlyOneAnswer) {
  LoopbackReply reply;
  EXPECT_TRUE(reply.resolve("1"));
  EXPECT_FALSE(reply.resolve("2"));
  EXPECT_FALSE(reply.reject("\"no\""));
  const ReplyAnswer answer = reply.wait();
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.json_value, "1");
}

TEST(LoopbackReply, RacingAnswersFromManyThreadsYieldOneWinner) {
  for (int round = 0; round < 50; ++round) {
    LoopbackReply reply;
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        if (t % 2 ? reply.reject("\"r\"") : reply.resolve(std::to_string(t))) ++winners;
      });
    const ReplyAnswer answer = reply.wait();
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(answer.resolved, answer.json_value != "\"r\"");
  }
}

TEST(PendingReplies, ClosingAnswersTheWaitingAndRefusesNewCalls) {
  PendingReplies pending;
  auto waiting = pending.open();
  auto finished = pending.open();
  ASSERT_TRUE(finished->resolve("true"));
  pending.done(finished);
  pending.close("closing");
  EXPECT_FALSE(waiting->resolve("late")) << "the close was its one answer";
  EXPECT_EQ(waiting->wait().json_value, "\"closing\"");
  EXPECT_EQ(finished->wait().json_value, "true");
  EXPECT_EQ(pending.open(), nullptr);
}

}  // namespace
}  // namespace kova::platform::shell
