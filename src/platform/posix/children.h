#pragma once
#include <span>
#include <stop_token>

#include "platform/children.h"

namespace kova::platform::posix {

// Starts a host program as `ChildPrograms::start` does; `kept_fds` stay open in the
// child under their own numbers (with what the starter holds on them, such as an
// open-file-description lock).
SysResult<std::unique_ptr<StartedChild>> start_host_child(const ChildRequest& request,
                                                          std::span<const int> kept_fds = {});

// Real child processes of this executable, with pipes for the three streams.
class PosixChildPrograms final : public ChildPrograms {
 public:
  SysResult<ChildOutcome> run(const ChildRequest& request) override;
  SysResult<std::string> current_executable() override;
  SysResult<std::unique_ptr<StartedChild>> start(const ChildRequest& request, std::uint32_t creation_flags) override;
  std::uint32_t parent_process_id() override;
  void end_runs() override { ending_.request_stop(); }

 private:
  std::stop_source ending_;
};

}  // namespace kova::platform::posix
