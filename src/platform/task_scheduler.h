#pragma once
// Task Scheduler's own interface (ITaskService, ITaskFolder::RegisterTask): a task is
// registered from its definition's XML text, handed over in the call itself, so no
// file is written that another program could change before it is read.
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Connects to the local Task Scheduler and registers the task `name` in its root
  // folder ("\") from `xml` with TASK_CREATE_OR_UPDATE and the logon type
  // TASK_LOGON_INTERACTIVE_TOKEN, no account or password given: the principal is the
  // definition's own, and a task of that name is replaced. A failure's code is the
  // call's HRESULT (E_ACCESSDENIED for a task of the highest run level registered by
  // a process that is not elevated, SCHED_E_MALFORMEDXML for a definition Task
  // Scheduler does not take).
  virtual SysResult<void> register_task(const std::string& name, const std::string& xml) = 0;
};

// RegisterTask's refusals as HRESULTs.
inline constexpr std::uint32_t kTaskAccessDenied = 0x80070005;
inline constexpr std::uint32_t kTaskMalformedXml = 0x8004131A;

}  // namespace kova::platform
