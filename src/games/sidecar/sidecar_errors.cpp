#include "games/sidecar/sidecar_errors.h"

namespace kova::games::sidecar {
namespace {

const char* step_name(SecurityStep step) {
  switch (step) {
    case SecurityStep::TokenQuery: return "TokenQuery";
    case SecurityStep::SidConversion: return "SidConversion";
    case SecurityStep::TokenOpen: return "TokenOpen";
    case SecurityStep::PipeCreate: return "PipeCreate";
    case SecurityStep::PipeIo: return "PipeIo";
    case SecurityStep::SecurityDescriptor: return "SecurityDescriptor";
    case SecurityStep::MutexCreate: return "MutexCreate";
  }
  return "PipeIo";
}

const char* session_name(SessionError error) {
  switch (error) {
    case SessionError::InvalidHello: return "InvalidHello";
    case SessionError::WrongPeerRole: return "WrongPeerRole";
    case SessionError::HandshakeRequired: return "HandshakeRequired";
    case SessionError::SequenceRegression: return "SequenceRegression";
    case SessionError::DirectionViolation: return "DirectionViolation";
  }
  return "InvalidHello";
}

const char* frame_name(FrameError error) {
  switch (error) {
    case FrameError::TooShort: return "TooShort";
    case FrameError::BadMagic: return "BadMagic";
    case FrameError::UnsupportedVersion: return "UnsupportedVersion";
    case FrameError::UnknownKind: return "UnknownKind";
    case FrameError::ZeroSequence: return "ZeroSequence";
    case FrameError::OversizedPayload: return "OversizedPayload";
    case FrameError::TrailingBytes: return "TrailingBytes";
  }
  return "TooShort";
}

std::string wrapped(const char* name, const std::string& inner) { return std::string(name) + "(" + inner + ")"; }

}  // namespace

std::string format_security_error(const SecurityError& error) {
  return wrapped(step_name(error.step), std::to_string(error.code));
}

std::string format_endpoint_error(const EndpointError& error) {
  if (const auto* security = std::get_if<SecurityError>(&error)) return wrapped("Security", format_security_error(*security));
  return "AlreadyRunning";
}

std::string format_runtime_ipc_error(const RuntimeIpcError& error) {
  struct Text {
    std::string operator()(const EndpointError& e) const { return wrapped("Endpoint", format_endpoint_error(e)); }
    std::string operator()(const SecurityError& e) const { return wrapped("Security", format_security_error(e)); }
    std::string operator()(SessionError e) const { return wrapped("Session", session_name(e)); }
    std::string operator()(FrameError e) const { return wrapped("Frame", frame_name(e)); }
    std::string operator()(ConnectTimeout) const { return "ConnectTimeout"; }
    std::string operator()(ServerEnded) const { return "ServerEnded"; }
  };
  return std::visit(Text{}, error);
}

}  // namespace kova::games::sidecar
