#pragma once
#include "platform/children.h"

namespace kova::platform::posix {

// Real child processes of this executable, with pipes for the three streams.
class PosixChildPrograms final : public ChildPrograms {
 public:
  SysResult<ChildOutcome> run(const ChildRequest& request) override;
  SysResult<std::string> current_executable() override;
  SysResult<std::unique_ptr<StartedChild>> start(const ChildRequest& request, std::uint32_t creation_flags) override;
  std::uint32_t parent_process_id() override;

 private:
  SysResult<std::unique_ptr<StartedChild>> start_piped(const ChildRequest& request);
};

}  // namespace kova::platform::posix
