#include "engine/named_thread.h"

#include <exception>
#include <mutex>

namespace kova::audio {

struct NamedThread::Shared {
  std::string name;
  std::unique_ptr<platform::Monitor> monitor;
  bool ended = false;
  std::optional<AbnormalThreadEnd> abnormal;
};

platform::SysResult<NamedThread> NamedThread::spawn(platform::Threads& threads,
                                                    platform::Waits& waits, std::string name,
                                                    std::size_t stack_size,
                                                    std::function<void()> body) {
  auto shared = std::make_shared<Shared>();
  shared->name = name;
  shared->monitor = waits.create_monitor(name + " end");
  auto thread = platform::spawn_clock_thread(
      threads, waits, name, stack_size, [shared, body = std::move(body)]() mutable {
        std::optional<AbnormalThreadEnd> abnormal;
        try {
          // What the body holds (a channel's end) goes with it, before the end is told.
          auto run = std::move(body);
          run();
        } catch (const std::exception& e) {
          abnormal = AbnormalThreadEnd{shared->name, e.what()};
        } catch (...) {
          abnormal = AbnormalThreadEnd{shared->name, "unknown failure"};
        }
        std::unique_lock lock(*shared->monitor);
        shared->ended = true;
        shared->abnormal = std::move(abnormal);
        shared->monitor->notify_all();
      });
  if (!thread) return std::unexpected(thread.error());
  return NamedThread(std::move(shared), std::move(*thread));
}

NamedThread::NamedThread(std::shared_ptr<Shared> shared, std::unique_ptr<platform::Thread> thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (thread_ && thread_->joinable()) (void)join();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

// The platform thread lets a thread that is still joinable run on detached.
NamedThread::~NamedThread() = default;

const std::string& NamedThread::name() const { return shared_->name; }

bool NamedThread::finished() const {
  std::unique_lock lock(*shared_->monitor);
  return shared_->ended;
}

bool NamedThread::wait_finished_until(std::uint64_t deadline_ns) const {
  std::unique_lock lock(*shared_->monitor);
  while (!shared_->ended)
    if (!shared_->monitor->wait_until(deadline_ns)) return shared_->ended;
  return true;
}

std::expected<void, AbnormalThreadEnd> NamedThread::join() {
  {
    std::unique_lock lock(*shared_->monitor);
    while (!shared_->ended) shared_->monitor->wait();
  }
  // The body has ended: what is left of the thread ends without waiting on anything.
  if (thread_ && thread_->joinable()) thread_->join();
  if (shared_->abnormal) return std::unexpected(*shared_->abnormal);
  return {};
}

}  // namespace kova::audio
