#pragma once
// The failures of the runtime sidecar's pipe. Their text form ("Endpoint(AlreadyRunning)",
// "Security(PipeIo(109))", "ConnectTimeout", "ServerEnded") reaches the user's messages unchanged.
#include <cstdint>
#include <string>
#include <variant>

namespace kova::games::sidecar {

enum class SecurityStep { TokenQuery, SidConversion, TokenOpen, PipeCreate, PipeIo, SecurityDescriptor, MutexCreate };

// One failed system step and its Win32 code.
struct SecurityError {
  SecurityStep step = SecurityStep::PipeIo;
  std::uint32_t code = 0;
  bool operator==(const SecurityError&) const = default;
};

struct AlreadyRunning {
  bool operator==(const AlreadyRunning&) const = default;
};
using EndpointError = std::variant<SecurityError, AlreadyRunning>;

enum class SessionError { InvalidHello, WrongPeerRole, HandshakeRequired, SequenceRegression, DirectionViolation };
enum class FrameError { TooShort, BadMagic, UnsupportedVersion, UnknownKind, ZeroSequence, OversizedPayload, TrailingBytes };

struct ConnectTimeout {
  bool operator==(const ConnectTimeout&) const = default;
};
// The sidecar process ended before its pipe could be opened.
struct ServerEnded {
  bool operator==(const ServerEnded&) const = default;
};
using RuntimeIpcError = std::variant<EndpointError, SecurityError, SessionError, FrameError, ConnectTimeout, ServerEnded>;

inline RuntimeIpcError endpoint_security(SecurityStep step, std::uint32_t code) {
  return EndpointError(SecurityError{step, code});
}

std::string format_security_error(const SecurityError& error);
std::string format_endpoint_error(const EndpointError& error);
std::string format_runtime_ipc_error(const RuntimeIpcError& error);

}  // namespace kova::games::sidecar
