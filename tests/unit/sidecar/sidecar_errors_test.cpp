/*
 * Pins the exact text that format_runtime_ipc_error gives for sidecar IPC errors, with wrapped
 * errors nested in brackets.
 */
#include <gtest/gtest.h>

#include "games/sidecar/sidecar_errors.h"

namespace kova::games::sidecar {
namespace {

TEST(SidecarErrorText, VariantNamesWithTheirPayloadsAndDecimalCodes) {
  // A SecurityError prints bare or inside Endpoint(...), depending on whether endpoint_security
  // wrapped it. 4294967295 is the largest 32-bit code; passed through a signed 32-bit type it
  // would print as -1.
  const std::vector<std::pair<RuntimeIpcError, std::string>> cases{
      {EndpointError(AlreadyRunning{}), "Endpoint(AlreadyRunning)"},
      {endpoint_security(SecurityStep::MutexCreate, 5), "Endpoint(Security(MutexCreate(5)))"},
      {endpoint_security(SecurityStep::PipeIo, 109), "Endpoint(Security(PipeIo(109)))"},
      {SecurityError{SecurityStep::PipeIo, 2}, "Security(PipeIo(2))"},
      {SecurityError{SecurityStep::SidConversion, 1337}, "Security(SidConversion(1337))"},
      {endpoint_security(SecurityStep::PipeCreate, 4294967295u), "Endpoint(Security(PipeCreate(4294967295)))"},
      {SessionError::WrongPeerRole, "Session(WrongPeerRole)"},
      {FrameError::BadMagic, "Frame(BadMagic)"},
      {ConnectTimeout{}, "ConnectTimeout"},
      {ServerEnded{}, "ServerEnded"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(format_runtime_ipc_error(error), text);
}

}  // namespace
}  // namespace kova::games::sidecar
