#pragma once
// Named mutexes and single-instance message pipes between the real processes of one
// machine root. Both live in its run folder, which only the owning user can enter:
// "Global\NAME" is the file mutexes/NAME held with flock (every open handle holds it
// shared, so the name exists while any handle does), "\\.\pipe\NAME" is the
// SOCK_SEQPACKET socket pipes/NAME, whose one instance is claimed with an flock on
// pipes/NAME.instance. Process ids are the host's. The security descriptors the
// callers pass grant their own user only, which the folder's mode 0700 (and 0600 on
// each file) already gives, so they are not read.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pipes.h"

namespace kova::platform::posix {

class PosixPipes final : public Pipes {
 public:
  explicit PosixPipes(std::string run_folder);
  ~PosixPipes() override;

  SysResult<CreatedMutex> create_mutex(const std::string& name, const std::string&) override;
  SysResult<void> close_mutex(MutexHandle mutex) override;
  SysResult<PipeHandle> create_pipe_server(const std::string& name, const std::string&) override;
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
  struct Object;
  // The descriptor a pipe handle reads and writes through (the server's connection
  // or the client's socket), or the handle's error.
  SysResult<int> message_fd(PipeHandle pipe);
  SysResult<std::string> folder(const std::string& sub);
  std::uintptr_t keep(std::unique_ptr<Object> object);
  std::string run_folder_;
  std::mutex mutex_;
  std::uintptr_t next_ = 1;
  std::map<std::uintptr_t, std::unique_ptr<Object>> objects_;
};

}  // namespace kova::platform::posix
