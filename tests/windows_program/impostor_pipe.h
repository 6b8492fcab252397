#pragma once
// A process of the user that took the running desktop's names before it: it holds the
// mutex and serves the pipe, answering every start that writes to it as the desktop
// would ("ok"), on a thread of its own.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "windows_program/child_run.h"

namespace kova::testing {

// A pipe of the name, made as any program of the user may make it.
HANDLE squat_pipe(const std::wstring& name);

class ImpostorInstance {
 public:
  explicit ImpostorInstance(const std::string& identifier);
  ~ImpostorInstance();
  ImpostorInstance(const ImpostorInstance&) = delete;
  ImpostorInstance& operator=(const ImpostorInstance&) = delete;

  // Empty when it holds both names; else what kept it from them.
  const std::string& problem() const { return problem_; }
  // The bytes starts wrote to it.
  DWORD bytes_heard() const { return bytes_heard_; }
  // Waits (at most `bound`) until its thread waits for a start on the pipe, however
  // long a loaded PC takes to run it; false when it never does.
  bool wait_until_serving(DWORD bound_ms) const { return WaitForSingleObject(serving_.value, bound_ms) == WAIT_OBJECT_0; }

 private:
  void serve();
  Handle mutex_;
  Handle pipe_;
  Handle io_event_;
  Handle stop_;
  Handle serving_;
  std::string problem_;
  std::atomic<DWORD> bytes_heard_ = 0;
  std::thread thread_;
};

}  // namespace kova::testing
