#include "platform/posix/threads.h"

#include <pthread.h>

#include "platform/posix/errno_map.h"

namespace kova::platform::posix {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux keeps 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

class PosixThread final : public Thread {
 public:
  explicit PosixThread(pthread_t id) : id_(id) {}
  ~PosixThread() override {
    if (joinable_) pthread_detach(id_);
  }
  void join() override {
    if (!joinable_) return;
    pthread_join(id_, nullptr);
    joinable_ = false;
  }
  bool joinable() const override { return joinable_; }

 private:
  pthread_t id_;
  bool joinable_ = true;
};

SysResult<pthread_t> start_thread(const std::string& name, std::size_t stack_size,
                                  std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size > 0) pthread_attr_setstacksize(&attr, stack_size);
  auto* start = new Start{name, std::move(body)};
  pthread_t id;
  const int rc = pthread_create(&id, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(errno_error(rc));
  }
  return id;
}

}  // namespace

SysResult<std::unique_ptr<Thread>> PosixThreads::spawn(const std::string& name, std::size_t stack_size,
                                                       std::function<void()> body) {
  auto id = start_thread(name, stack_size, std::move(body));
  if (!id) return std::unexpected(id.error());
  return std::unique_ptr<Thread>(new PosixThread(*id));
}

SysResult<void> PosixThreads::spawn_detached(const std::string& name, std::size_t stack_size,
                                             std::function<void()> body) {
  auto id = start_thread(name, stack_size, std::move(body));
  if (!id) return std::unexpected(id.error());
  pthread_detach(*id);
  return {};
}

}  // namespace kova::platform::posix
