#pragma once
// SIGTERM, SIGINT, SIGHUP and SIGQUIT, taken by the desktop process instead of ending it on the spot:
// while a subscription lives, each such signal reaches its callback on the watcher
// thread ("stop-signals"), so the application can end the way a user's quit does.
// When the last subscription ends, the signals end the process again.
//
// Where the system first asks whether it may end the application (the end of a
// Windows session does; a POSIX signal does not), each subscription's
// `unfinished_work` is asked: while one answers yes, the system is told what holds the
// end up; otherwise the end goes ahead at once and the request follows as usual.
#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/shell/quit_cause.h"

namespace kova::platform::shell {

class StopSignalSubscription {
 public:
  // `on_signal` runs on the watcher thread; it should only hand the request on
  // (post it to the event loop) and must not subscribe or unsubscribe.
  // `unfinished_work` runs on the watcher thread too; it must answer at once (never
  // wait for the work it looks at). Empty: nothing to finish.
  // The cause tells a session's end from every other request.
  static Result<std::unique_ptr<StopSignalSubscription>> subscribe(std::function<void(QuitCause)> on_signal,
                                                                   std::function<bool()> unfinished_work = {});

  StopSignalSubscription(const StopSignalSubscription&) = delete;
  StopSignalSubscription& operator=(const StopSignalSubscription&) = delete;
  // No call of the callback is running or follows once this returns.
  ~StopSignalSubscription();

 private:
  explicit StopSignalSubscription(unsigned long id) : id_(id) {}
  unsigned long id_;
};

}  // namespace kova::platform::shell
