#pragma once
// Both ends of the runtime sidecar's pipe. The sidecar process holds the per-user
// mutex and the one pipe instance, accepts only the process that started it, and
// sends hello, keep-alive answers and its one report; the application opens the
// pipe of the child it started, greets it and reads the report. Every call blocks;
// each end is used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "games/sidecar/sidecar_errors.h"
#include "games/sidecar/sidecar_frame.h"
#include "platform/clock.h"
#include "platform/pipes.h"
#include "platform/security.h"

namespace kova::games::sidecar {

inline constexpr const char* kPipeName = "\\\\.\\pipe\\Brumel-Runtime-v1";
inline constexpr const char* kMutexPrefix = "Global\\Brumel-Runtime-";
inline constexpr int kClientOpenAttempts = 30;
inline constexpr std::chrono::milliseconds kClientOpenPause{100};
// The application's open attempts are long over by then: nobody is coming.
inline constexpr std::chrono::milliseconds kServerAcceptLimit{30'000};

template <class T>
using IpcResult = std::expected<T, RuntimeIpcError>;

std::expected<std::string, SecurityError> current_user_sid_string(platform::Security& security);
std::string sidecar_mutex_name(std::string_view sid);
std::string owner_only_sddl(std::string_view sid);

struct SidecarMutex {
  platform::MutexHandle handle;
  bool already_existed = false;
};
std::expected<SidecarMutex, SecurityError> create_sidecar_mutex(platform::Pipes& pipes, platform::Security& security);
std::expected<platform::PipeHandle, SecurityError> create_sidecar_pipe(platform::Pipes& pipes,
                                                                      platform::Security& security);
std::expected<std::string, SecurityError> read_pipe_message(platform::Pipes& pipes, platform::PipeHandle pipe,
                                                            std::optional<std::chrono::milliseconds> time_limit);
std::expected<void, SecurityError> write_pipe_all(platform::Pipes& pipes, platform::PipeHandle pipe,
                                                  std::string_view bytes);

// The sidecar end. Closing (or dropping) it disconnects the client, closes the pipe,
// then releases the mutex.
class SidecarServer {
 public:
  SidecarServer(platform::Pipes& pipes, platform::MutexHandle mutex, platform::PipeHandle pipe)
      : pipes_(pipes), mutex_(mutex), pipe_(pipe) {}
  ~SidecarServer() { close(); }
  SidecarServer(const SidecarServer&) = delete;
  SidecarServer& operator=(const SidecarServer&) = delete;
  void close();

  platform::Pipes& pipes_;
  platform::MutexHandle mutex_;
  platform::PipeHandle pipe_;
  bool connected_ = false;
  bool open_ = true;
  SidecarSession session_ = fresh_session(kRoleSidecar);
  std::uint64_t next_send_ = 1;
};

IpcResult<std::unique_ptr<SidecarServer>> open_sidecar_server(platform::Pipes& pipes, platform::Security& security);
// Waits for the process `expected_client_pid`; any other client is disconnected before
// a frame of it is read, and the wait goes on. Then the hello exchange.
IpcResult<void> accept_sidecar_client(SidecarServer& server, std::uint32_t expected_client_pid);
IpcResult<void> send_sidecar_report(SidecarServer& server, std::string_view payload);
// Answers keep-alives until something fails; answers only that failure.
RuntimeIpcError serve_sidecar_keepalives(SidecarServer& server);

// The application end. Dropping it closes the pipe.
class SidecarClient {
 public:
  SidecarClient(platform::Pipes& pipes, platform::PipeHandle pipe) : pipes_(pipes), pipe_(pipe) {}
  ~SidecarClient() { close(); }
  SidecarClient(const SidecarClient&) = delete;
  SidecarClient& operator=(const SidecarClient&) = delete;
  void close();

  platform::Pipes& pipes_;
  platform::PipeHandle pipe_;
  bool open_ = true;
  SidecarSession session_ = fresh_session(kRoleApplication);
  std::uint64_t next_send_ = 1;
};

// Opens the pipe whose server is `expected_server_pid` (up to 30 attempts, 100 ms apart
// on `clock`), then the hello exchange. `server_ended`, when given, is asked between
// attempts: once the server's process has ended the wait stops with ServerEnded.
IpcResult<std::unique_ptr<SidecarClient>> connect_sidecar_pipe(platform::Pipes& pipes, platform::Clock& clock,
                                                               std::uint32_t expected_server_pid,
                                                               const std::function<bool()>& server_ended = {});
// The one report's payload. A limit over fails with Security(PipeIo(1460)).
IpcResult<std::string> receive_sidecar_report(SidecarClient& client,
                                              std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace kova::games::sidecar
