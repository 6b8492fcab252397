#include "platform/win32/win32_pipes.h"

#include <windows.h>

#include <sddl.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

constexpr std::string_view kMutexNamespace = "Global\\";
constexpr std::string_view kPipeNamespace = "\\\\.\\pipe\\";
constexpr DWORD kPipeBuffer = 64 * 1024;

HANDLE handle_of(PipeHandle pipe) { return reinterpret_cast<HANDLE>(pipe.value); }
PipeHandle pipe_of(HANDLE handle) { return PipeHandle{reinterpret_cast<std::uintptr_t>(handle)}; }

// A name inside its namespace: something after the prefix, no further level.
bool valid_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  return !rest.empty() && rest != "." && rest != ".." &&
         rest.find_first_of("\\/") == std::string_view::npos;
}

// The security descriptor an SDDL text names; none for an empty text.
class Descriptor {
 public:
  explicit Descriptor(const std::string& sddl) {
    if (!sddl.empty() && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             wide(sddl).c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
      error_ = GetLastError();
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
  }
  ~Descriptor() {
    if (descriptor_) LocalFree(descriptor_);
  }
  DWORD error() const { return error_; }
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = ERROR_SUCCESS;
};

DWORD wait_milliseconds(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return INFINITE;
  return static_cast<DWORD>(std::max<long long>(0, limit->count()));
}

// One overlapped call on `pipe` that started with `started`, waited for up to
// `limit`: the bytes moved, or the call's error (ERROR_TIMEOUT when the limit passed;
// the call is cancelled then).
SysResult<DWORD> complete(HANDLE pipe, OVERLAPPED& io, BOOL started, DWORD limit) {
  DWORD moved = 0;
  if (!started) {
    const DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) return sys_fail(code);
    if (WaitForSingleObject(io.hEvent, limit) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &io);
      if (GetOverlappedResult(pipe, &io, &moved, TRUE) || GetLastError() != ERROR_OPERATION_ABORTED)
        return moved;  // it finished as it was cancelled
      return sys_fail(ERROR_TIMEOUT);
    }
  }
  if (!GetOverlappedResult(pipe, &io, &moved, FALSE)) return last_fail();
  return moved;
}

struct Event {
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Event() {
    if (handle) CloseHandle(handle);
  }
};

}  // namespace

SysResult<CreatedMutex> Win32Pipes::create_mutex(const std::string& name, const std::string& sddl) {
  if (!valid_name(name, kMutexNamespace)) return sys_fail(ERROR_INVALID_NAME);
  Descriptor descriptor(sddl);
  if (descriptor.error()) return sys_fail(descriptor.error());
  HANDLE mutex = CreateMutexW(descriptor.attributes(), FALSE, wide(name).c_str());
  if (!mutex) return last_fail();
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return CreatedMutex{MutexHandle{reinterpret_cast<std::uintptr_t>(mutex)}, existed};
}

SysResult<void> Win32Pipes::close_mutex(MutexHandle mutex) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(mutex.value))) return last_fail();
  return {};
}

SysResult<PipeHandle> Win32Pipes::create_pipe_server(const std::string& name,
                                                     const std::string& sddl) {
  if (!valid_name(name, kPipeNamespace)) return sys_fail(ERROR_INVALID_NAME);
  Descriptor descriptor(sddl);
  if (descriptor.error()) return sys_fail(descriptor.error());
  HANDLE server = CreateNamedPipeW(
      wide(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kPipeBuffer, kPipeBuffer, 0, descriptor.attributes());
  if (server == INVALID_HANDLE_VALUE) return last_fail();
  return pipe_of(server);
}

SysResult<void> Win32Pipes::connect_pipe(PipeHandle server, std::chrono::milliseconds time_limit) {
  Event event;
  OVERLAPPED io{};
  io.hEvent = event.handle;
  auto connected = complete(handle_of(server), io, ConnectNamedPipe(handle_of(server), &io),
                            wait_milliseconds(time_limit));
  if (!connected) return std::unexpected(connected.error());
  return {};
}

SysResult<void> Win32Pipes::disconnect_pipe(PipeHandle server) {
  if (!DisconnectNamedPipe(handle_of(server))) return last_fail();
  return {};
}

SysResult<std::uint32_t> Win32Pipes::pipe_client_process_id(PipeHandle server) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(handle_of(server), &pid)) return last_fail();
  return pid;
}

SysResult<PipeHandle> Win32Pipes::open_pipe(const std::string& name) {
  HANDLE client =
      CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (client == INVALID_HANDLE_VALUE) return last_fail();
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(client, &mode, nullptr, nullptr)) {
    const SysError error = last_error();
    CloseHandle(client);
    return std::unexpected(error);
  }
  return pipe_of(client);
}

SysResult<std::uint32_t> Win32Pipes::pipe_server_process_id(PipeHandle client) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(handle_of(client), &pid)) return last_fail();
  return pid;
}

SysResult<std::string> Win32Pipes::read_message(
    PipeHandle pipe, std::size_t capacity, std::optional<std::chrono::milliseconds> time_limit) {
  Event event;
  std::string message(capacity, '\0');
  OVERLAPPED io{};
  io.hEvent = event.handle;
  auto read = complete(
      handle_of(pipe), io,
      ReadFile(handle_of(pipe), message.data(), static_cast<DWORD>(capacity), nullptr, &io),
      wait_milliseconds(time_limit));
  if (!read && read.error().code == ERROR_MORE_DATA) {
    // The rest of the message too large for the buffer goes with it: the next read
    // starts at the next message.
    char rest[4096];
    for (;;) {
      ResetEvent(event.handle);
      OVERLAPPED more{};
      more.hEvent = event.handle;
      auto drained =
          complete(handle_of(pipe), more,
                   ReadFile(handle_of(pipe), rest, sizeof rest, nullptr, &more), INFINITE);
      if (drained || drained.error().code != ERROR_MORE_DATA) break;
    }
    return sys_fail(ERROR_MORE_DATA);
  }
  if (!read) {
    // A server that let its client go reads to the client as a pipe that ended.
    if (read.error().code == ERROR_PIPE_NOT_CONNECTED) return sys_fail(ERROR_BROKEN_PIPE);
    return std::unexpected(read.error());
  }
  message.resize(*read);
  return message;
}

SysResult<std::size_t> Win32Pipes::write_message(PipeHandle pipe, const std::string& bytes) {
  Event event;
  OVERLAPPED io{};
  io.hEvent = event.handle;
  auto written = complete(
      handle_of(pipe), io,
      WriteFile(handle_of(pipe), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &io),
      INFINITE);
  if (!written) {
    if (written.error().code == ERROR_NO_DATA || written.error().code == ERROR_PIPE_NOT_CONNECTED)
      return sys_fail(ERROR_BROKEN_PIPE);
    return std::unexpected(written.error());
  }
  return static_cast<std::size_t>(*written);
}

SysResult<void> Win32Pipes::flush_pipe(PipeHandle pipe) {
  if (!FlushFileBuffers(handle_of(pipe))) return last_fail();
  return {};
}

SysResult<void> Win32Pipes::close_pipe(PipeHandle pipe) {
  if (!CloseHandle(handle_of(pipe))) return last_fail();
  return {};
}

}  // namespace kova::platform::win32
