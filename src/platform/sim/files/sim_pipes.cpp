#include "platform/sim/files/sim_pipes.h"

#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

SysResult<CreatedMutex> SimPipes::create_mutex(const std::string& name, const std::string& sddl) {
  return host_.create_mutex(name, sddl);
}
SysResult<void> SimPipes::close_mutex(MutexHandle mutex) { return host_.close_mutex(mutex); }

// Both ends join the machine before they meet, so each finds the other in its lists.
SysResult<PipeHandle> SimPipes::create_pipe_server(const std::string& name, const std::string& sddl) {
  (void)machine_.self_pid();
  return host_.create_pipe_server(name, sddl);
}
SysResult<PipeHandle> SimPipes::open_pipe(const std::string& name) {
  (void)machine_.self_pid();
  return host_.open_pipe(name);
}

SysResult<void> SimPipes::connect_pipe(PipeHandle server, std::chrono::milliseconds time_limit) {
  return host_.connect_pipe(server, time_limit);
}
SysResult<void> SimPipes::disconnect_pipe(PipeHandle server) { return host_.disconnect_pipe(server); }
SysResult<std::uint32_t> SimPipes::pipe_client_process_id(PipeHandle server) {
  return on_machine(host_.pipe_client_process_id(server));
}
SysResult<std::uint32_t> SimPipes::pipe_server_process_id(PipeHandle client) {
  return on_machine(host_.pipe_server_process_id(client));
}
SysResult<std::string> SimPipes::read_message(PipeHandle pipe, std::size_t capacity,
                                              std::optional<std::chrono::milliseconds> time_limit) {
  return host_.read_message(pipe, capacity, time_limit);
}
SysResult<std::size_t> SimPipes::write_message(PipeHandle pipe, const std::string& bytes) {
  return host_.write_message(pipe, bytes);
}
SysResult<void> SimPipes::flush_pipe(PipeHandle pipe) { return host_.flush_pipe(pipe); }
SysResult<void> SimPipes::close_pipe(PipeHandle pipe) { return host_.close_pipe(pipe); }

SysResult<std::uint32_t> SimPipes::on_machine(SysResult<std::uint32_t> host_pid) const {
  if (!host_pid) return host_pid;
  // A peer of another machine is a remote end, which these pipes reject; its host id
  // could equal any id of this machine.
  if (auto pid = machine_.pid_of_host_process(*host_pid)) return *pid;
  return sys_fail(win32::kAccessDenied);
}

}  // namespace kova::platform::sim
