#include "tuning/vav_candidate/vav_registers.h"

#include <cmath>

#include "tuning/intel_pawnio/channel.h"
#include "tuning/power_limit/register_journal_replay.h"

namespace kova::tuning::vav {
namespace {

constexpr std::uint32_t kRaplUnitMsr = 0x606;

}  // namespace

Result<VavRegisters> read_vav_registers(platform::DeviceIo& io) {
  auto msr = open_pawnio_msr_session(io);
  if (!msr) return std::unexpected(msr.error());
  auto units = pawnio_read_msr(*msr, kRaplUnitMsr);
  if (!units) return std::unexpected(units.error());
  auto limits = pawnio_read_msr(*msr, power_limit::kPackagePowerLimitMsr);
  if (!limits) return std::unexpected(limits.error());
  return VavRegisters{std::ldexp(1.0, -static_cast<int>((*units >> 16) & 0xF)), *limits};
}

}  // namespace kova::tuning::vav
