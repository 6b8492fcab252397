#pragma once
// An engine thread with a name, a member of the scheduler clock for its whole body,
// whose end the owner waits for through the platform's monitor (so a wait for the
// end is a wait the clock sees) and whose abnormal end (a failure escaping its body)
// is told apart from a normal one at join. Dropping a thread that was not joined lets
// it run on to its end on its own.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/sys_error.h"
#include "platform/threads.h"
#include "platform/waits.h"

namespace kova::audio {

// How a thread ended abnormally: its name and what the escaping failure said.
struct AbnormalThreadEnd {
  std::string thread_name;
  std::string what;
};

class NamedThread {
 public:
  // Starts `body` on a thread called `name`; the call returns once the thread has
  // joined the clock. `stack_size` 0 takes the system's default.
  static platform::SysResult<NamedThread> spawn(platform::Threads& threads, platform::Waits& waits,
                                                std::string name, std::size_t stack_size,
                                                std::function<void()> body);

  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) noexcept;
  ~NamedThread();

  const std::string& name() const;
  // The body has returned or failed.
  bool finished() const;
  // Waits until the body has ended or the monotonic reading reaches `deadline_ns`;
  // true once it has ended.
  bool wait_finished_until(std::uint64_t deadline_ns) const;
  // Waits for the end and joins: nothing for a normal end, else how it ended. A
  // second join answers as the first.
  std::expected<void, AbnormalThreadEnd> join();

 private:
  struct Shared;
  NamedThread(std::shared_ptr<Shared> shared, std::unique_ptr<platform::Thread> thread);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::Thread> thread_;
};

// A named thread whose body returns a value, handed over at join.
template <class R>
class NamedTask {
 public:
  static platform::SysResult<NamedTask> spawn(platform::Threads& threads, platform::Waits& waits,
                                              std::string name, std::size_t stack_size,
                                              std::function<R()> body) {
    auto slot = std::make_shared<std::optional<R>>();
    auto thread = NamedThread::spawn(threads, waits, std::move(name), stack_size,
                                     [slot, body = std::move(body)] { slot->emplace(body()); });
    if (!thread) return std::unexpected(thread.error());
    return NamedTask(std::move(*thread), std::move(slot));
  }

  const std::string& name() const { return thread_.name(); }
  bool finished() const { return thread_.finished(); }
  bool wait_finished_until(std::uint64_t deadline_ns) const {
    return thread_.wait_finished_until(deadline_ns);
  }
  // The body's value, once; an abnormal end (or a second join) gives no value.
  std::expected<R, AbnormalThreadEnd> join() {
    auto end = thread_.join();
    if (!end) return std::unexpected(std::move(end.error()));
    if (!slot_->has_value())
      return std::unexpected(AbnormalThreadEnd{thread_.name(), "result already taken"});
    R value = std::move(**slot_);
    slot_->reset();
    return value;
  }

 private:
  NamedTask(NamedThread thread, std::shared_ptr<std::optional<R>> slot)
      : thread_(std::move(thread)), slot_(std::move(slot)) {}

  NamedThread thread_;
  std::shared_ptr<std::optional<R>> slot_;
};

}  // namespace kova::audio
