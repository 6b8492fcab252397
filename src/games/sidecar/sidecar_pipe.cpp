#include "games/sidecar/sidecar_pipe.h"

#include <algorithm>

namespace kova::games::sidecar {
namespace {

using platform::win32::kMoreData;
using platform::win32::kInvalidParameter;
using platform::win32::kPipeConnected;
using platform::win32::kPipeNotConnected;

std::string hello_payload(std::uint8_t role) { return std::string(1, static_cast<char>(role)); }

// The sequence is used up before the write, so a failed write still spends it.
std::string next_frame(std::uint64_t& next_send, FrameKind kind, std::string_view payload) {
  const std::uint64_t sequence = next_send;
  next_send = next_frame_sequence(next_send);
  return build_frame(kind, sequence, payload);
}

RuntimeIpcError on_server(const SecurityError& e) { return EndpointError(e); }

IpcResult<void> server_write(SidecarServer& server, const std::string& frame) {
  if (!server.connected_) return std::unexpected(endpoint_security(SecurityStep::PipeIo, kPipeNotConnected));
  if (auto written = write_pipe_all(server.pipes_, server.pipe_, frame); !written)
    return std::unexpected(on_server(written.error()));
  return {};
}

}  // namespace

std::expected<std::string, SecurityError> current_user_sid_string(platform::Security& security) {
  auto token = security.open_current_process_token(platform::kTokenQuery);
  if (!token) return std::unexpected(SecurityError{SecurityStep::TokenOpen, token.error().code});
  auto sid = security.token_user_sid(*token);
  (void)security.close_token(*token);
  if (!sid) return std::unexpected(SecurityError{SecurityStep::TokenQuery, sid.error().code});
  return *sid;
}

std::string sidecar_mutex_name(std::string_view sid) {
  std::string name = kMutexPrefix;
  for (char c : sid) name += c == '-' ? '_' : c;
  return name;
}

std::string owner_only_sddl(std::string_view sid) { return "D:P(A;;GA;;;" + std::string(sid) + ")"; }

std::expected<SidecarMutex, SecurityError> create_sidecar_mutex(platform::Pipes& pipes, platform::Security& security) {
  auto sid = current_user_sid_string(security);
  if (!sid) return std::unexpected(sid.error());
  // The mutex gets the pipe's owner-only security: nobody else can hold it open.
  auto created = pipes.create_mutex(sidecar_mutex_name(*sid), owner_only_sddl(*sid));
  if (!created) return std::unexpected(SecurityError{SecurityStep::MutexCreate, created.error().code});
  return SidecarMutex{created->handle, created->already_existed};
}

std::expected<platform::PipeHandle, SecurityError> create_sidecar_pipe(platform::Pipes& pipes,
                                                                      platform::Security& security) {
  auto sid = current_user_sid_string(security);
  if (!sid) return std::unexpected(sid.error());
  auto pipe = pipes.create_pipe_server(kPipeName, owner_only_sddl(*sid));
  if (!pipe) return std::unexpected(SecurityError{SecurityStep::PipeCreate, pipe.error().code});
  return *pipe;
}

std::expected<std::string, SecurityError> read_pipe_message(platform::Pipes& pipes, platform::PipeHandle pipe,
                                                            std::optional<std::chrono::milliseconds> time_limit) {
  auto message = pipes.read_message(pipe, kMaxFrame, time_limit);
  if (!message) return std::unexpected(SecurityError{SecurityStep::PipeIo, message.error().code});
  return *message;
}

std::expected<void, SecurityError> write_pipe_all(platform::Pipes& pipes, platform::PipeHandle pipe,
                                                  std::string_view bytes) {
  if (bytes.size() > kMaxFrame) return std::unexpected(SecurityError{SecurityStep::PipeIo, kInvalidParameter});
  auto written = pipes.write_message(pipe, std::string(bytes));
  if (!written) return std::unexpected(SecurityError{SecurityStep::PipeIo, written.error().code});
  if (*written < bytes.size()) return std::unexpected(SecurityError{SecurityStep::PipeIo, kMoreData});
  if (auto flushed = pipes.flush_pipe(pipe); !flushed)
    return std::unexpected(SecurityError{SecurityStep::PipeIo, flushed.error().code});
  return {};
}

void SidecarServer::close() {
  if (!open_) return;
  open_ = false;
  if (connected_) (void)pipes_.disconnect_pipe(pipe_);
  (void)pipes_.close_pipe(pipe_);
  (void)pipes_.close_mutex(mutex_);
}

IpcResult<std::unique_ptr<SidecarServer>> open_sidecar_server(platform::Pipes& pipes, platform::Security& security) {
  auto mutex = create_sidecar_mutex(pipes, security);
  if (!mutex) return std::unexpected(on_server(mutex.error()));
  if (mutex->already_existed) {
    (void)pipes.close_mutex(mutex->handle);
    return std::unexpected(EndpointError(AlreadyRunning{}));
  }
  auto pipe = create_sidecar_pipe(pipes, security);
  if (!pipe) {
    (void)pipes.close_mutex(mutex->handle);
    return std::unexpected(on_server(pipe.error()));
  }
  return std::make_unique<SidecarServer>(pipes, mutex->handle, *pipe);
}

IpcResult<void> accept_sidecar_client(SidecarServer& server, std::uint32_t expected_client_pid) {
  for (;;) {
    auto connected = server.pipes_.connect_pipe(server.pipe_, kServerAcceptLimit);
    if (!connected && connected.error().code != kPipeConnected)
      return std::unexpected(endpoint_security(SecurityStep::PipeIo, connected.error().code));
    auto client = server.pipes_.pipe_client_process_id(server.pipe_);
    if (client && *client == expected_client_pid) break;
    // Not the process that started this sidecar: it gets no frame and the pipe
    // listens again.
    (void)server.pipes_.disconnect_pipe(server.pipe_);
  }
  server.connected_ = true;
  auto message = read_pipe_message(server.pipes_, server.pipe_, std::nullopt);
  if (!message) return std::unexpected(on_server(message.error()));
  if (auto kind = parse_sidecar_frame(server.session_, *message); !kind) return std::unexpected(kind.error());
  return server_write(server, next_frame(server.next_send_, FrameKind::Hello, hello_payload(kRoleSidecar)));
}

IpcResult<void> send_sidecar_report(SidecarServer& server, std::string_view payload) {
  if (payload.size() > kMaxPayload) return std::unexpected(FrameError::OversizedPayload);
  return server_write(server, next_frame(server.next_send_, FrameKind::Report, payload));
}

RuntimeIpcError serve_sidecar_keepalives(SidecarServer& server) {
  for (;;) {
    if (!server.connected_) return endpoint_security(SecurityStep::PipeIo, kPipeNotConnected);
    auto message = read_pipe_message(server.pipes_, server.pipe_, std::nullopt);
    if (!message) return on_server(message.error());
    if (auto layout = check_frame_layout(*message); !layout) return layout.error();
    auto kind = parse_sidecar_frame(server.session_, *message);
    if (!kind) return kind.error();
    if (*kind != FrameKind::KeepAlive) continue;
    if (auto answered = server_write(server, next_frame(server.next_send_, FrameKind::KeepAlive, {})); !answered)
      return answered.error();
  }
}

void SidecarClient::close() {
  if (!open_) return;
  open_ = false;
  (void)pipes_.close_pipe(pipe_);
}

IpcResult<std::unique_ptr<SidecarClient>> connect_sidecar_pipe(platform::Pipes& pipes, platform::Clock& clock,
                                                               std::uint32_t expected_server_pid,
                                                               const std::function<bool()>& server_ended) {
  std::unique_ptr<SidecarClient> client;
  for (int attempt = 0; attempt < kClientOpenAttempts && !client; ++attempt) {
    // A sidecar that already ended will never open its pipe.
    if (attempt > 0 && server_ended && server_ended()) return std::unexpected(ServerEnded{});
    if (auto pipe = pipes.open_pipe(kPipeName)) {
      auto server = pipes.pipe_server_process_id(*pipe);
      if (server && *server == expected_server_pid) {
        client = std::make_unique<SidecarClient>(pipes, *pipe);
        break;
      }
      // Another process's pipe: the child this application started is not behind it.
      (void)pipes.close_pipe(*pipe);
    }
    clock.sleep_for(kClientOpenPause);
  }
  if (!client) return std::unexpected(ConnectTimeout{});
  const std::string hello = next_frame(client->next_send_, FrameKind::Hello, hello_payload(kRoleApplication));
  if (auto written = write_pipe_all(pipes, client->pipe_, hello); !written) return std::unexpected(written.error());
  auto answer = read_pipe_message(pipes, client->pipe_, std::nullopt);
  if (!answer) return std::unexpected(answer.error());
  if (auto kind = parse_sidecar_frame(client->session_, *answer); !kind) return std::unexpected(kind.error());
  else if (*kind != FrameKind::Hello) return std::unexpected(SessionError::HandshakeRequired);
  return client;
}

IpcResult<std::string> receive_sidecar_report(SidecarClient& client, std::optional<std::chrono::milliseconds> time_limit) {
  auto message = read_pipe_message(client.pipes_, client.pipe_, time_limit);
  if (!message) return std::unexpected(message.error());
  auto layout = check_frame_layout(*message);
  if (!layout) return std::unexpected(layout.error());
  auto kind = parse_sidecar_frame(client.session_, *message);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != FrameKind::Report) return std::unexpected(SessionError::DirectionViolation);
  return std::string(layout->payload);
}

}  // namespace kova::games::sidecar
