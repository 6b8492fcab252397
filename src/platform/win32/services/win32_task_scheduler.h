#pragma once
#include "platform/task_scheduler.h"

namespace kova::platform::win32 {

// ITaskService through COM on the calling thread, for the length of one call.
class Win32TaskScheduler final : public TaskScheduler {
 public:
  SysResult<void> register_task(const std::string& name, const std::string& xml) override;
};

}  // namespace kova::platform::win32
