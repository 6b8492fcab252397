#pragma once
// The device tree as the configuration manager (cfgmgr32) shows it: a present device
// node is located by its instance identifier and reports its status flags and its
// problem number. Failures are CONFIGRET codes, not Win32 codes.
#include <cstdint>
#include <expected>
#include <string>

namespace kova::platform {

namespace cm {
// CONFIGRET values.
inline constexpr std::uint32_t kSuccess = 0x00;
inline constexpr std::uint32_t kInvalidDevNode = 0x05;
inline constexpr std::uint32_t kNoSuchDevNode = 0x0D;
inline constexpr std::uint32_t kFailure = 0x13;
inline constexpr std::uint32_t kInvalidDeviceId = 0x1E;

// Device node status flags (DN_*).
inline constexpr std::uint32_t kDriverLoaded = 0x00000002;
inline constexpr std::uint32_t kStarted = 0x00000008;
inline constexpr std::uint32_t kHasProblem = 0x00000400;
inline constexpr std::uint32_t kDisableable = 0x00002000;
inline constexpr std::uint32_t kNtEnumerator = 0x00800000;
inline constexpr std::uint32_t kNtDriver = 0x01000000;

// Problem numbers (CM_PROB_*) that the machine reports most often.
inline constexpr std::uint32_t kProblemFailedStart = 10;
inline constexpr std::uint32_t kProblemDisabled = 22;
inline constexpr std::uint32_t kProblemFailedInstall = 28;
}  // namespace cm

template <class T>
using CmResult = std::expected<T, std::uint32_t>;

struct DevNode {
  std::uint32_t value = 0;
};

// CM_Get_DevNode_Status: the DN_* flags and, when DN_HAS_PROBLEM is set, the problem.
struct DevNodeStatus {
  std::uint32_t status = 0;
  std::uint32_t problem = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // CM_Locate_DevNodeW with CM_LOCATE_DEVNODE_NORMAL: only a device that is present
  // is found (CR_NO_SUCH_DEVNODE otherwise). Identifiers compare without regard to case.
  virtual CmResult<DevNode> locate_devnode(const std::string& instance_id) = 0;
  // CM_Get_DevNode_Status; CR_NO_SUCH_DEVNODE once the device has gone away.
  virtual CmResult<DevNodeStatus> devnode_status(DevNode node) = 0;
};

}  // namespace kova::platform
