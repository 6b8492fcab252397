#pragma once
// The 24-byte frame header of the sidecar pipe (magic "BRR1", version, kind, sequence,
// payload length; little-endian) and the per-connection session rules: roles,
// handshake, rising sequence numbers and which end may send which kind.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "games/sidecar/sidecar_errors.h"

namespace kova::games::sidecar {

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kMaxPayload = 262144;
inline constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;
inline constexpr std::uint16_t kProtocolVersion = 1;

enum class FrameKind : std::uint8_t { Hello = 1, KeepAlive = 2, Report = 3 };

inline constexpr std::uint8_t kRoleSidecar = 0;
inline constexpr std::uint8_t kRoleApplication = 1;
inline constexpr std::uint8_t kNoPeerYet = 2;

struct SidecarSession {
  std::uint8_t own_role = kRoleSidecar;
  std::uint8_t peer_role = kNoPeerYet;
  std::uint64_t last_received = 0;
};

inline SidecarSession fresh_session(std::uint8_t own_role) { return SidecarSession{own_role, kNoPeerYet, 0}; }

// One frame read off the wire whose layout is sound.
struct FrameView {
  FrameKind kind = FrameKind::Hello;
  std::uint64_t sequence = 0;
  std::string_view payload;
};

// n + 1, staying at the largest value instead of wrapping.
std::uint64_t next_frame_sequence(std::uint64_t n);

// The header and payload in one piece; the payload must fit (callers check).
std::string build_frame(FrameKind kind, std::uint64_t sequence, std::string_view payload);

// The layout checks, in order: size, magic, version, kind, sequence, payload
// length, total size. The reserved bytes are not looked at.
std::expected<FrameView, FrameError> check_frame_layout(std::string_view message);

// The session rules; the session changes only when the frame is accepted. A message
// whose layout is unsound is an invalid hello.
std::expected<FrameKind, SessionError> parse_sidecar_frame(SidecarSession& session, std::string_view message);

}  // namespace kova::games::sidecar
