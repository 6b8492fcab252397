#include "windows_program/impostor_pipe.h"

#include "platform/win32/shell/instance_names.h"

namespace kova::testing {

HANDLE squat_pipe(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                          nullptr);
}

ImpostorInstance::ImpostorInstance(const std::string& identifier)
    : io_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      serving_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  mutex_.value =
      CreateMutexW(nullptr, FALSE, platform::win32::instance_mutex_name(identifier).c_str());
  if (!mutex_.value || GetLastError() == ERROR_ALREADY_EXISTS) {
    problem_ = "the mutex is taken (a desktop runs here)";
    return;
  }
  pipe_.value = squat_pipe(platform::win32::instance_pipe_name(identifier));
  if (pipe_.value == INVALID_HANDLE_VALUE) {
    problem_ = "the pipe cannot be made (os error " + std::to_string(GetLastError()) + ")";
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

ImpostorInstance::~ImpostorInstance() {
  SetEvent(stop_.value);
  if (thread_.joinable()) thread_.join();
}

void ImpostorInstance::serve() {
  const HANDLE pipe = pipe_.value, event = io_event_.value;
  const HANDLE waits[] = {event, stop_.value};
  while (WaitForSingleObject(stop_.value, 0) != WAIT_OBJECT_0) {
    OVERLAPPED io{};
    io.hEvent = event;
    ResetEvent(event);
    const bool connected = ConnectNamedPipe(pipe, &io);
    const DWORD code = GetLastError();
    SetEvent(serving_.value);
    if (!connected && code == ERROR_IO_PENDING && WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &io);
      return;
    }
    char buffer[4096];
    DWORD read = 0;
    OVERLAPPED reading{};
    reading.hEvent = event;
    ResetEvent(event);
    if (ReadFile(pipe, buffer, sizeof buffer, nullptr, &reading) ||
        GetLastError() == ERROR_IO_PENDING) {
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 &&
          GetOverlappedResult(pipe, &reading, &read, FALSE) && read > 0) {
        bytes_heard_ += read;
        DWORD written = 0;
        OVERLAPPED writing{};
        // The pipe is overlapped: the write may still be under way, and its OVERLAPPED
        // must outlive it.
        if (!WriteFile(pipe, "ok\n", 3, &written, &writing) && GetLastError() == ERROR_IO_PENDING)
          GetOverlappedResult(pipe, &writing, &written, TRUE);
      } else {
        CancelIoEx(pipe, &reading);
      }
    }
    DisconnectNamedPipe(pipe);
  }
}

}  // namespace kova::testing
