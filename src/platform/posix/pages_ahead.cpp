#include "platform/pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kova::platform {

struct PagesAhead::State {
  std::uintptr_t begin = 0;  // the block's first whole page
  std::size_t bytes = 0;     // from there to the block's last whole page
  std::size_t page = 0;
  std::mutex mutex;
  std::condition_variable moved;
  std::size_t reached = 0;
  bool stop = false;
  std::thread helper;

  // Each step makes present the next pages up to the lead ahead of the writer;
  // MADV_POPULATE_WRITE faults in what is not there yet and leaves the contents (and
  // the pages the writer already touched) as they are. A refusal ends the helper.
  void run() {
    std::size_t done = 0;
    while (done < bytes) {
      std::size_t until = 0;
      {
        std::unique_lock lock(mutex);
        // Up to the lead past the writer, in whole pages, once a step of them is due.
        const auto due = [&] { return std::min(bytes, (reached + kLeadBytes) & ~(page - 1)); };
        moved.wait(lock, [&] { return stop || due() >= std::min(bytes, done + kStepBytes); });
        if (stop) return;
        until = due();
      }
      while (done < until) {
        const std::size_t step = std::min(kStepBytes, until - done);
        if (::madvise(reinterpret_cast<void*>(begin + done), step, MADV_POPULATE_WRITE) != 0) return;
        done += step;
      }
    }
  }
};

PagesAhead::PagesAhead(void* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Only whole pages inside the block: the partial ones at its ends are the writer's.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + bytes) & ~(page - 1);
  if (last <= first || last - first < kStepBytes) return;
  state_ = std::make_unique<State>();
  state_->begin = first;
  state_->bytes = last - first;
  state_->page = page;
  // The writer's position counts from the block's start; the helper's from its first
  // whole page, which only keeps it a little further behind.
  state_->helper = std::thread([state = state_.get()] { state->run(); });
}

PagesAhead::~PagesAhead() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->moved.notify_one();
  state_->helper.join();
}

void PagesAhead::tell(std::size_t bytes) {
  tell_at_ = bytes + kStepBytes;
  {
    std::lock_guard lock(state_->mutex);
    state_->reached = bytes;
  }
  state_->moved.notify_one();
}

}  // namespace kova::platform
