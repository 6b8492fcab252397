#pragma once
// Named threads with an explicit stack size (CreateThread + SetThreadDescription).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

class Thread {
 public:
  virtual ~Thread() = default;
  virtual void join() = 0;
  virtual bool joinable() const = 0;
};

class Threads {
 public:
  virtual ~Threads() = default;
  // stack_size 0 takes the system's default.
  virtual SysResult<std::unique_ptr<Thread>> spawn(const std::string& name, std::size_t stack_size,
                                                   std::function<void()> body) = 0;
  // Starts a thread nobody joins; it ends with its body.
  virtual SysResult<void> spawn_detached(const std::string& name, std::size_t stack_size,
                                         std::function<void()> body) = 0;
};

}  // namespace kova::platform
