#include "platform/waits.h"

#include <condition_variable>
#include <mutex>

namespace kova::platform {

SysResult<std::unique_ptr<Thread>> spawn_clock_thread(Threads& threads, Waits& waits, const std::string& name,
                                                      std::size_t stack_size, std::function<void()> body) {
  struct Handshake {
    std::mutex mutex;
    std::condition_variable joined;
    bool done = false;
  };
  auto handshake = std::make_shared<Handshake>();
  auto thread = threads.spawn(name, stack_size, [&waits, name, handshake, body = std::move(body)] {
    auto membership = waits.join_clock(name);
    {
      std::lock_guard lock(handshake->mutex);
      handshake->done = true;
    }
    handshake->joined.notify_all();
    body();
  });
  if (!thread) return thread;
  // The spawner still counts as running here, so no time passes while it waits.
  std::unique_lock lock(handshake->mutex);
  handshake->joined.wait(lock, [&] { return handshake->done; });
  return thread;
}

}  // namespace kova::platform
