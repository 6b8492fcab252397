/*
 * Checks the frames that the application and the sidecar exchange, and the session rules a
 * receiver applies to them. build_frame supplies well-formed frames, and small helpers damage one
 * field to reach a chosen error. Layout cases go through check_frame_layout, which needs no
 * session. Session cases feed parse_sidecar_frame, which updates the SidecarSession it is given,
 * so the order of the frames decides the result.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "games/sidecar/sidecar_frame.h"

namespace kova::games::sidecar {
namespace {

std::string with_byte(std::string frame, std::size_t at, char value) {
  frame[at] = value;
  return frame;
}

// Overwrites only the declared length, low byte first, and leaves the payload alone, so the header
// can disagree with the real size. 262145 (0x40001) is written as 01 00 04 00.
std::string with_length(std::string frame, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) frame[16 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return frame;
}

// A valid frame of 24 bytes, header only; each case below spoils one thing in it.
const std::string kKeepAlive = build_frame(FrameKind::KeepAlive, 5, "");

TEST(SidecarFrame, HeaderBytesAreLittleEndianAfterTheMagic) {
  const std::string frame = build_frame(FrameKind::Report, 0x0102030405060708ull, "xyz");
  // 24 header bytes and 3 of payload.
  ASSERT_EQ(frame.size(), 27u);
  EXPECT_EQ(frame.substr(0, 4), "BRR1");
  // Version 1 starts at byte 4 and kind 3, Report, is byte 6. The explicit size keeps the zero
  // bytes, at which a plain literal would end.
  EXPECT_EQ(frame.substr(4, 4), std::string("\x01\x00\x03\x00", 4));
  EXPECT_EQ(frame.substr(8, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(frame.substr(16, 8), std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(frame.substr(24), "xyz");
}

struct LayoutCase {
  const char* name;
  std::string message;
  FrameError expected;
};

class SidecarFrameLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SidecarFrameLayout, RefusesWithTheFirstFailedCheck) {
  auto checked = check_frame_layout(GetParam().message);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), GetParam().expected);
}

// A size mismatch is TrailingBytes in both directions: one byte declared with none present, and
// none declared with one present. Kinds 0 and 4 lie just outside the valid range. The case names
// become test names, so they hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarFrameLayout,
    ::testing::Values(LayoutCase{"TwentyThreeBytes", kKeepAlive.substr(0, 23), FrameError::TooShort},
                      LayoutCase{"Magic", with_byte(kKeepAlive, 3, '2'), FrameError::BadMagic},
                      LayoutCase{"VersionTwo", with_byte(kKeepAlive, 4, 2), FrameError::UnsupportedVersion},
                      LayoutCase{"KindZero", with_byte(kKeepAlive, 6, 0), FrameError::UnknownKind},
                      LayoutCase{"KindFour", with_byte(kKeepAlive, 6, 4), FrameError::UnknownKind},
                      LayoutCase{"SequenceZero", build_frame(FrameKind::KeepAlive, 0, ""), FrameError::ZeroSequence},
                      LayoutCase{"LengthOneInTwentyFourBytes", with_length(kKeepAlive, 1), FrameError::TrailingBytes},
                      // The length is judged before the size: too long is not trailing bytes.
                      LayoutCase{"Length262145", with_length(kKeepAlive, 262145), FrameError::OversizedPayload},
                      LayoutCase{"BytesAfterThePayload", kKeepAlive + "x", FrameError::TrailingBytes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SidecarFrame, ReservedBytesAreIgnored) {
  std::string frame = build_frame(FrameKind::Report, 9, "ab");
  // Byte 7 follows the kind and bytes 20 to 23 follow the length. Reading either field wider than
  // it is would take in these 0xFF bytes and refuse the frame.
  for (std::size_t at : {7u, 20u, 21u, 22u, 23u}) frame[at] = '\xFF';
  auto checked = check_frame_layout(frame);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->kind, FrameKind::Report);
  EXPECT_EQ(checked->sequence, 9u);
  EXPECT_EQ(checked->payload, "ab");
}

TEST(SidecarFrame, LargestPayloadPassesTheLayout) {
  const std::string frame = build_frame(FrameKind::Report, 1, std::string(kMaxPayload, 'r'));
  // Ties the two limits together: kMaxFrame has to be kMaxPayload plus the 24 header bytes.
  EXPECT_EQ(frame.size(), kMaxFrame);
  EXPECT_TRUE(check_frame_layout(frame));
}

TEST(SidecarFrame, SequenceSaturatesAtTheLargestValue) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(next_frame_sequence(1), 2u);
  EXPECT_EQ(next_frame_sequence(kMax - 1), kMax);
  // Wrapping round would give 0, which the layout check refuses as ZeroSequence.
  EXPECT_EQ(next_frame_sequence(kMax), kMax);
}

// The role is a raw byte, so that a test can also send one that does not exist, such as 2.
std::string hello(std::uint8_t role, std::uint64_t sequence = 1) {
  return build_frame(FrameKind::Hello, sequence, std::string(1, static_cast<char>(role)));
}

// A session and the frames it receives in turn; the last one is refused.
struct SessionCase {
  const char* name;
  std::uint8_t own_role;
  // May be empty: the refused frame is then the first one a fresh session sees.
  std::vector<std::string> accepted;
  std::string refused;
  SessionError expected;
};

class SidecarSessionRules : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SidecarSessionRules, RefusesAndLeavesTheSessionAsItWas) {
  SidecarSession session = fresh_session(GetParam().own_role);
  for (const auto& frame : GetParam().accepted) ASSERT_TRUE(parse_sidecar_frame(session, frame));
  // Copied after the accepted frames, so the comparison shows what the refused frame alone
  // changed.
  const SidecarSession before = session;
  auto refused = parse_sidecar_frame(session, GetParam().refused);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GetParam().expected);
  EXPECT_EQ(session.peer_role, before.peer_role);
  EXPECT_EQ(session.last_received, before.last_received);
}

// A sequence equal to the last one is already a regression: 2 after 2, or 7 after a hello with 7.
// Before the handshake, a frame too short for its header is reported as InvalidHello, not as the
// layout error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarSessionRules,
    ::testing::Values(
        SessionCase{"KeepAliveFirst", kRoleSidecar, {}, kKeepAlive, SessionError::HandshakeRequired},
        SessionCase{"ReportFirstAtTheApplication", kRoleApplication, {}, build_frame(FrameKind::Report, 1, "{}"),
                    SessionError::HandshakeRequired},
        SessionCase{"HelloRoleTwo", kRoleSidecar, {}, hello(2), SessionError::InvalidHello},
        SessionCase{"HelloWithTwoBytes", kRoleSidecar, {}, build_frame(FrameKind::Hello, 1, "\x01\x01"),
                    SessionError::InvalidHello},
        SessionCase{"MalformedFrameIsAnInvalidHello", kRoleSidecar, {}, kKeepAlive.substr(0, 23),
                    SessionError::InvalidHello},
        SessionCase{"OwnRoleAtTheApplication", kRoleApplication, {}, hello(kRoleApplication),
                    SessionError::WrongPeerRole},
        SessionCase{"OwnRoleAtTheSidecar", kRoleSidecar, {}, hello(kRoleSidecar), SessionError::WrongPeerRole},
        SessionCase{"RepeatedSequence", kRoleSidecar,
                    {hello(kRoleApplication), build_frame(FrameKind::KeepAlive, 2, "")},
                    build_frame(FrameKind::KeepAlive, 2, ""), SessionError::SequenceRegression},
        SessionCase{"SequenceNotAboveTheHello", kRoleApplication, {hello(kRoleSidecar, 7)},
                    build_frame(FrameKind::Report, 7, "{}"), SessionError::SequenceRegression},
        // A report to the sidecar is refused before anything else is looked at.
        SessionCase{"ReportToTheSidecar", kRoleSidecar, {}, build_frame(FrameKind::Report, 1, "{}"),
                    SessionError::DirectionViolation}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SidecarSession, AHelloResetsTheComparisonPoint) {
  SidecarSession session = fresh_session(kRoleSidecar);
  ASSERT_TRUE(parse_sidecar_frame(session, hello(kRoleApplication, 1)));
  // Raises the last sequence to 9, and shows that a keep-alive may carry a payload.
  ASSERT_TRUE(parse_sidecar_frame(session, build_frame(FrameKind::KeepAlive, 9, "ignored payload")));
  // 3 is below 9, yet a repeated hello is accepted and sets the last sequence back to 3.
  auto again = parse_sidecar_frame(session, hello(kRoleApplication, 3));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, FrameKind::Hello);
  EXPECT_EQ(session.last_received, 3u);
  // 4 passes only because it is now compared with 3; against 9 it would be a regression.
  EXPECT_EQ(parse_sidecar_frame(session, build_frame(FrameKind::KeepAlive, 4, "")).value(), FrameKind::KeepAlive);
}

}  // namespace
}  // namespace kova::games::sidecar
