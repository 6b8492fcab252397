#include "games/sidecar/sidecar_frame.h"

#include <limits>

namespace kova::games::sidecar {
namespace {

constexpr std::string_view kMagic = "BRR1";

std::uint64_t read_le(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

void write_le(std::string& out, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::uint64_t next_frame_sequence(std::uint64_t n) {
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

std::string build_frame(FrameKind kind, std::uint64_t sequence, std::string_view payload) {
  std::string frame(kHeaderSize + payload.size(), '\0');
  frame.replace(0, kMagic.size(), kMagic);
  write_le(frame, 4, kProtocolVersion, 2);
  frame[6] = static_cast<char>(kind);
  write_le(frame, 8, sequence, 8);
  write_le(frame, 16, payload.size(), 4);
  frame.replace(kHeaderSize, payload.size(), payload);
  return frame;
}

std::expected<FrameView, FrameError> check_frame_layout(std::string_view message) {
  if (message.size() < kHeaderSize) return std::unexpected(FrameError::TooShort);
  if (message.substr(0, 4) != kMagic) return std::unexpected(FrameError::BadMagic);
  if (read_le(message, 4, 2) != kProtocolVersion) return std::unexpected(FrameError::UnsupportedVersion);
  const auto kind = static_cast<std::uint8_t>(message[6]);
  if (kind < 1 || kind > 3) return std::unexpected(FrameError::UnknownKind);
  const std::uint64_t sequence = read_le(message, 8, 8);
  if (sequence == 0) return std::unexpected(FrameError::ZeroSequence);
  const std::uint64_t length = read_le(message, 16, 4);
  if (length > kMaxPayload) return std::unexpected(FrameError::OversizedPayload);
  if (message.size() != kHeaderSize + length) return std::unexpected(FrameError::TrailingBytes);
  return FrameView{static_cast<FrameKind>(kind), sequence, message.substr(kHeaderSize)};
}

std::expected<FrameKind, SessionError> parse_sidecar_frame(SidecarSession& session, std::string_view message) {
  auto frame = check_frame_layout(message);
  if (!frame) return std::unexpected(SessionError::InvalidHello);
  switch (frame->kind) {
    case FrameKind::Hello: {
      if (frame->payload.size() != 1) return std::unexpected(SessionError::InvalidHello);
      const auto role = static_cast<std::uint8_t>(frame->payload[0]);
      if (role > kRoleApplication) return std::unexpected(SessionError::InvalidHello);
      if (role == session.own_role) return std::unexpected(SessionError::WrongPeerRole);
      // A hello starts the comparison afresh from its own number.
      session.peer_role = role;
      session.last_received = frame->sequence;
      return FrameKind::Hello;
    }
    case FrameKind::Report:
      if (session.own_role == kRoleSidecar) return std::unexpected(SessionError::DirectionViolation);
      [[fallthrough]];
    case FrameKind::KeepAlive:
      if (session.peer_role == kNoPeerYet) return std::unexpected(SessionError::HandshakeRequired);
      if (frame->sequence <= session.last_received) return std::unexpected(SessionError::SequenceRegression);
      session.last_received = frame->sequence;
      return frame->kind;
  }
  return std::unexpected(SessionError::InvalidHello);
}

}  // namespace kova::games::sidecar
