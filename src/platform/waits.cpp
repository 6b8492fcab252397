/*
 * Starts threads that join the scheduler clock before their body runs, and holds the spawner until
 * they have. Both spawn functions wrap the body with joining_body and share a Handshake with the
 * new thread, which joins, sets done, notifies and then runs the body.
 */
#include "platform/waits.h"

#include <condition_variable>
#include <mutex>

namespace kova::platform {

namespace {

// The spawner waits until the thread has joined the clock; it still counts as running
// meanwhile, so no time passes before the thread's start.
struct Handshake {
  std::mutex mutex;
  std::condition_variable joined;
  bool done = false;

  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a thread that sets done before the spawner gets here, as well as
    // spurious wake-ups.
    joined.wait(lock, [&] { return done; });
  }
};

std::function<void()> joining_body(Waits& waits, std::string name, std::shared_ptr<Handshake> handshake,
                                   std::function<void()> body) {
  // The handshake is shared because the spawner may return while the thread is still in
  // notify_all; waits is held by reference and must outlive the thread.
  return [&waits, name = std::move(name), handshake = std::move(handshake), body = std::move(body)] {
    auto membership = waits.join_clock(name);
    {
      std::lock_guard lock(handshake->mutex);
      handshake->done = true;
    }
    handshake->joined.notify_all();
    body();
  };
}

}  // namespace

SysResult<std::unique_ptr<Thread>> spawn_clock_thread(Threads& threads, Waits& waits, const std::string& name,
                                                      std::size_t stack_size, std::function<void()> body) {
  auto handshake = std::make_shared<Handshake>();
  auto thread = threads.spawn(name, stack_size, joining_body(waits, name, handshake, std::move(body)));
  // After a failed spawn nothing would set done, so the wait would never end.
  if (thread) handshake->wait();
  return thread;
}

SysResult<void> spawn_detached_clock_thread(Threads& threads, Waits& waits, const std::string& name,
                                            std::size_t stack_size, std::function<void()> body) {
  auto handshake = std::make_shared<Handshake>();
  auto started = threads.spawn_detached(name, stack_size, joining_body(waits, name, handshake, std::move(body)));
  if (started) handshake->wait();
  return started;
}

}  // namespace kova::platform
