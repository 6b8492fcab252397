#pragma once
#include "platform/threads.h"

namespace kova::platform::win32 {

// CreateThread with the stack size reserved as asked, named by SetThreadDescription.
class Win32Threads final : public Threads {
 public:
  SysResult<std::unique_ptr<Thread>> spawn(const std::string& name, std::size_t stack_size,
                                           std::function<void()> body) override;
  SysResult<void> spawn_detached(const std::string& name, std::size_t stack_size,
                                 std::function<void()> body) override;
};

}  // namespace kova::platform::win32
