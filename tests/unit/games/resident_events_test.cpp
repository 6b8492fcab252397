// The two runtime status events: held back while the window is hidden, admitted by
// one shared numbering, refused when too large, retried while a change is pending.
#include "games/resident/status_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "games/resident/system_telemetry.h"

namespace kova::games::resident {
namespace {

// The main window as the bridge reports it.
enum class Window { none, shown, hidden, gone };

// Both status and telemetry calls end in the same sent_ and lines_, because each bridge made here
// captures this fixture. The tests steer the outcome through window_ and emit_failures_ and then
// read what came out.
class ResidentEventsTest : public ::testing::Test {
 protected:
  // The emitter shares state_ and sequencer_ with the test body. A status stored through state_ is
  // therefore what the emitter sends next, and telemetry admitted through *sequencer_ draws on the
  // same numbering.
  ResidentEventsTest() {
    emitter_.bridge = bridge();
    emitter_.state = state_;
    emitter_.sequencer = sequencer_;
  }
  RuntimeEventBridge bridge() {
    RuntimeEventBridge b;
    // Reads window_ at call time, so a test can change the window after the bridge is built. An
    // empty optional means there is no main window, while a failed Result means its state could
    // not be read; the emitters receive these as separate answers.
    b.main_window_shown = [this]() -> std::optional<Result<bool>> {
      switch (window_) {
        case Window::none: return std::nullopt;
        case Window::shown: return Result<bool>(true);
        case Window::hidden: return Result<bool>(false);
        case Window::gone: return Result<bool>(fail("主窗口已不可用，无法确认采样状态"));
      }
      return std::nullopt;
    };
    b.emit = [this](std::string_view event, std::string payload) -> Result<void> {
      // The racing test emits from two threads at once, so the failure countdown and the append to
      // sent_ happen under one lock.
      std::lock_guard hold(mutex_);
      // Each refusal uses up one count and records nothing: with emit_failures_ at 1, the next
      // emission fails and the one after it lands in sent_.
      if (emit_failures_ > 0) {
        --emit_failures_;
        return fail("page gone");
      }
      sent_.emplace_back(event, std::move(payload));
      return {};
    };
    b.error_line = [this](std::string_view line) {
      std::lock_guard hold(mutex_);
      lines_.emplace_back(line);
    };
    return b;
  }
  // Stores a new status without telling the emitter. A test has to pass true to
  // emit_resident_status, or rely on a change that is already pending, for it to go out.
  void change_status(std::string library_error) {
    ResidentStatus s = new_resident_status();
    s.monitoring = true;
    s.library_error = std::move(library_error);
    (void)state_->replace_status(std::move(s));
  }
  std::size_t sent_count(std::string_view event) {
    // Takes no lock, so call it when no other thread is emitting.
    return static_cast<std::size_t>(std::ranges::count_if(sent_, [&](const auto& e) { return e.first == event; }));
  }

  Window window_ = Window::shown;
  int emit_failures_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> sent_;
  std::vector<std::string> lines_;
  std::shared_ptr<ResidentState> state_ = std::make_shared<ResidentState>();
  std::shared_ptr<RuntimeEventSequencer> sequencer_ = std::make_shared<RuntimeEventSequencer>();
  ResidentStatusEmitter emitter_;
};

TEST_F(ResidentEventsTest, AChangeInTheTrayWaitsAndGoesOutOnceWhenShownAgain) {
  window_ = Window::hidden;
  change_status("A");
  emit_resident_status(emitter_, true);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(emitter_.emit_pending);

  change_status("B");  // the window comes back later than the change
  window_ = Window::shown;
  // Passing false is enough here: the hidden attempt left emit_pending set, and that alone makes
  // this call send. It also clears the mark, so the second call adds nothing.
  emit_resident_status(emitter_, false);  // the telemetry pass
  emit_resident_status(emitter_, false);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, kResidentStatusEvent);
  // The payload is built from the state at sending time. "A" was replaced while the window was
  // hidden and never goes out.
  EXPECT_NE(sent_[0].second.find(R"("library_error":"B")"), std::string::npos) << "the then current status";
  EXPECT_FALSE(emitter_.emit_pending);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ResidentEventsTest, WhoDecidesWhetherAStatusGoesOut) {
  struct Case {
    const char* name;
    Window window;
    bool force;
    bool sent;
  };
  // A status goes out when it is forced and the window is not known to be hidden. A missing or
  // unreadable window counts as visible, so a failed reading cannot hold a change back.
  const std::vector<Case> cases = {
      {"shown and changed", Window::shown, true, true},
      {"shown, nothing new", Window::shown, false, false},
      {"no main window", Window::none, true, true},
      {"unreadable window", Window::gone, true, true},
      {"unreadable window, nothing new", Window::gone, false, false},
      {"hidden", Window::hidden, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    // A leftover pending mark would make a row with force false send, so each row starts without
    // one.
    emitter_.emit_pending = false;
    window_ = c.window;
    emit_resident_status(emitter_, c.force);
    EXPECT_EQ(sent_.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(emitter_.emit_pending, c.force && !c.sent);
  }
}

TEST_F(ResidentEventsTest, AnOversizedStatusIsRefusedAndStaysPendingAFailedEmitIsRetried) {
  // The error text alone is as long as the largest payload, so the JSON around it pushes the event
  // over the limit.
  change_status(std::string(kMaxEventPayloadBytes, 'x'));
  emit_resident_status(emitter_, true);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(lines_, (std::vector<std::string>{"Runtime 状态协议拒绝事件: Some(PayloadTooLarge)"}));
  EXPECT_TRUE(emitter_.emit_pending);

  change_status("small again");
  emit_failures_ = 1;
  // Unforced: the refused status left its change pending, and that drives this attempt and the
  // retry below.
  emit_resident_status(emitter_, false);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(emitter_.emit_pending) << "a failed emit keeps the change";
  emit_resident_status(emitter_, false);
  EXPECT_EQ(sent_.size(), 1u) << "the retry takes a new number and is admitted";
  EXPECT_FALSE(emitter_.emit_pending);
  // Still the one line from the oversized status; a failed emit writes none.
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(ResidentEventsTest, TelemetryIsDroppedWhileHiddenAndNeverRetried) {
  SystemTelemetry record;
  record.available = true;
  const auto b = bridge();
  for (Window w : {Window::hidden, Window::shown, Window::gone, Window::none}) {
    window_ = w;
    emit_system_telemetry(b, *sequencer_, record);
  }
  // Four windows, three records: the hidden one is dropped. Had it been kept for later, the shown
  // window would have brought the count to four.
  EXPECT_EQ(sent_count(kSystemTelemetryEvent), 3u);
  emit_failures_ = 1;
  emit_system_telemetry(b, *sequencer_, record);
  emit_system_telemetry(b, *sequencer_, record);
  // Two calls with one failure add one record, 3 + 1 = 4. A retry of the failed record would have
  // made it 5.
  EXPECT_EQ(sent_count(kSystemTelemetryEvent), 4u) << "the failed record is gone, the next one goes";
}

TEST_F(ResidentEventsTest, TheTwoEventsRacingNeverRefuseEachOther) {
  change_status("racing");
  const auto b = bridge();
  SystemTelemetry record;
  std::thread telemetry([&] {
    for (int i = 0; i < 500; ++i) emit_system_telemetry(b, *sequencer_, record);
  });
  // Forced on each turn, so the unchanged status is sent 500 times and, with 500 telemetry
  // records, gives the 1000 expected below. Numbering and admission must act as one step, or a
  // late lower number would be refused and leave a line.
  for (int i = 0; i < 500; ++i) emit_resident_status(emitter_, true);
  // The join comes before lines_ and sent_ are read without the mutex.
  telemetry.join();
  // The streamed text is evaluated on failure alone, so front() is not called on an empty vector.
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  EXPECT_EQ(sent_.size(), 1000u);
}

TEST(RuntimeEventSequencerTest, AdmitsRisingNumbersUpToTheCap) {
  RuntimeEventSequencer sequencer;
  // The limit itself is still admitted; one byte more is refused.
  EXPECT_EQ(sequencer.admit(kMaxEventPayloadBytes), std::nullopt);
  EXPECT_EQ(sequencer.admit(kMaxEventPayloadBytes + 1), RuntimeEventRejection::PayloadTooLarge);
  EXPECT_EQ(sequencer.admit(0), std::nullopt) << "a refusal does not block the next event";
  EXPECT_EQ(rejection_line(RuntimeEventRejection::SequenceRegression), "Some(SequenceRegression)");
}

}  // namespace
}  // namespace kova::games::resident
