#pragma once
// The host's mutexes and pipes, as the machine's processes see them: the other end of a
// pipe is named by its id on the machine, the one its starter and process lists show.
#include "platform/pipes.h"

namespace kova::platform::sim {

class SimMachine;

class SimPipes final : public Pipes {
 public:
  SimPipes(Pipes& host, SimMachine& machine) : host_(host), machine_(machine) {}

  SysResult<CreatedMutex> create_mutex(const std::string& name, const std::string& sddl) override;
  SysResult<void> close_mutex(MutexHandle mutex) override;
  SysResult<PipeHandle> create_pipe_server(const std::string& name, const std::string& sddl) override;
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

 private:
  // The peer's id on the machine; a peer that is no process of the machine is refused
  // with ERROR_ACCESS_DENIED.
  SysResult<std::uint32_t> on_machine(SysResult<std::uint32_t> host_pid) const;

  Pipes& host_;
  SimMachine& machine_;
};

}  // namespace kova::platform::sim
