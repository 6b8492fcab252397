#pragma once
// Child programs started by their absolute path (CreateProcessW; the search path is
// never consulted), each with only its own standard handles; a tied one in the
// process's job object, so it never outlives the process that started it.
#include <stop_token>

#include "platform/children.h"

namespace kova::platform::win32 {

class Win32ChildPrograms final : public ChildPrograms {
 public:
  SysResult<ChildOutcome> run(const ChildRequest& request) override;
  SysResult<std::string> current_executable() override;
  SysResult<std::unique_ptr<StartedChild>> start(const ChildRequest& request,
                                                 std::uint32_t creation_flags) override;
  std::uint32_t parent_process_id() override;
  void end_runs() override { ending_.request_stop(); }

 private:
  std::stop_source ending_;
};

// The programs that ship with Windows, by their absolute path under the system
// directory, without a window; a tied one joins the job like every other.
class Win32SystemPrograms final : public SystemPrograms {
 public:
  explicit Win32SystemPrograms(Win32ChildPrograms& children) : children_(children) {}
  std::string system_directory() override;
  SysResult<ChildOutcome> run(const ChildRequest& request) override;
  SysResult<StartedProcess> start(const ChildRequest& request,
                                  std::uint32_t creation_flags) override;
  // Their runs are the children's: one ending ends both.
  void end_runs() override { children_.end_runs(); }

 private:
  Win32ChildPrograms& children_;
};

// The command line CommandLineToArgvW splits back into `program` and `args`.
std::wstring command_line_of(const std::string& program, const std::vector<std::string>& args);

}  // namespace kova::platform::win32
