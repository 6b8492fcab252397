#pragma once
// Named kernel objects two processes of one user meet through: a named mutex
// (CreateMutexW without initial ownership) and a message-mode named pipe with a single
// instance (CreateNamedPipeW, ConnectNamedPipe, ReadFile/WriteFile of whole messages,
// FlushFileBuffers, DisconnectNamedPipe, GetNamedPipeClientProcessId on the server
// end; CreateFileW and GetNamedPipeServerProcessId on the client end). Both are
// reachable by the creating user only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

namespace win32 {
inline constexpr std::uint32_t kPipeBusy = 231;
inline constexpr std::uint32_t kPipeNotConnected = 233;
inline constexpr std::uint32_t kPipeConnected = 535;
}  // namespace win32

struct MutexHandle {
  std::uintptr_t value = 0;
};
struct PipeHandle {
  std::uintptr_t value = 0;
};

// A named mutex: the handle, and whether the name already existed (GetLastError
// ERROR_ALREADY_EXISTS after a successful create). The object lives while any
// process holds a handle to it.
struct CreatedMutex {
  MutexHandle handle;
  bool already_existed = false;
};

class Pipes {
 public:
  virtual ~Pipes() = default;
  // "Global\NAME" with the security descriptor `sddl`. A name outside that namespace
  // fails with ERROR_INVALID_NAME.
  virtual SysResult<CreatedMutex> create_mutex(const std::string& name, const std::string& sddl) = 0;
  virtual SysResult<void> close_mutex(MutexHandle mutex) = 0;

  // "\\.\pipe\NAME": the first and only instance of the name (FILE_FLAG_FIRST_PIPE_INSTANCE,
  // one instance, remote clients rejected) with the security descriptor `sddl`. A
  // name that any process holds already fails with ERROR_ACCESS_DENIED.
  virtual SysResult<PipeHandle> create_pipe_server(const std::string& name, const std::string& sddl) = 0;
  // Waits for a client (ConnectNamedPipe). A client that connected before the call
  // fails with ERROR_PIPE_CONNECTED, which the caller counts as connected. The wait
  // is bounded: `time_limit` over, it fails with ERROR_TIMEOUT.
  virtual SysResult<void> connect_pipe(PipeHandle server, std::chrono::milliseconds time_limit) = 0;
  // Ends the connection of the client; the instance can connect the next one.
  virtual SysResult<void> disconnect_pipe(PipeHandle server) = 0;
  virtual SysResult<std::uint32_t> pipe_client_process_id(PipeHandle server) = 0;

  // Opens the pipe as a client. No such pipe: ERROR_FILE_NOT_FOUND; its one instance
  // holds a client: ERROR_PIPE_BUSY.
  virtual SysResult<PipeHandle> open_pipe(const std::string& name) = 0;
  virtual SysResult<std::uint32_t> pipe_server_process_id(PipeHandle client) = 0;

  // Reads one message into a buffer of `capacity` bytes. A larger message fails with
  // ERROR_MORE_DATA; the peer gone fails with ERROR_BROKEN_PIPE (messages it queued
  // before stay readable). nullopt waits without a limit; a limit over fails with
  // ERROR_TIMEOUT.
  virtual SysResult<std::string> read_message(PipeHandle pipe, std::size_t capacity,
                                              std::optional<std::chrono::milliseconds> time_limit) = 0;
  // Writes one message; answers the bytes written. The peer gone: ERROR_BROKEN_PIPE.
  virtual SysResult<std::size_t> write_message(PipeHandle pipe, const std::string& bytes) = 0;
  // Returns once what was written is in the peer's queue.
  virtual SysResult<void> flush_pipe(PipeHandle pipe) = 0;
  virtual SysResult<void> close_pipe(PipeHandle pipe) = 0;
};

}  // namespace kova::platform
