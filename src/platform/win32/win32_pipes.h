#pragma once
#include "platform/pipes.h"

namespace kova::platform::win32 {

// Named mutexes and single-instance message pipes. Every pipe handle is opened for
// overlapped I/O, so each wait can be bounded.
class Win32Pipes final : public Pipes {
 public:
  SysResult<CreatedMutex> create_mutex(const std::string& name, const std::string& sddl) override;
  SysResult<void> close_mutex(MutexHandle mutex) override;
  SysResult<PipeHandle> create_pipe_server(const std::string& name,
                                           const std::string& sddl) override;
  SysResult<void> connect_pipe(PipeHandle server, std::chrono::milliseconds time_limit) override;
  SysResult<void> disconnect_pipe(PipeHandle server) override;
  SysResult<std::uint32_t> pipe_client_process_id(PipeHandle server) override;
  SysResult<PipeHandle> open_pipe(const std::string& name) override;
  SysResult<std::uint32_t> pipe_server_process_id(PipeHandle client) override;
  SysResult<std::string> read_message(PipeHandle pipe, std::size_t capacity,
                                      std::optional<std::chrono::milliseconds> time_limit) override;
  SysResult<std::size_t> write_message(PipeHandle pipe, const std::string& bytes) override;
  SysResult<void> flush_pipe(PipeHandle pipe) override;
  SysResult<void> close_pipe(PipeHandle pipe) override;
};

}  // namespace kova::platform::win32
