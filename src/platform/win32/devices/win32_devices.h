#pragma once
#include "platform/devices.h"

namespace kova::platform::win32 {

// Device nodes through the configuration manager (cfgmgr32).
class Win32Devices final : public Devices {
 public:
  CmResult<DevNode> locate_devnode(const std::string& instance_id) override;
  CmResult<DevNodeStatus> devnode_status(DevNode node) override;
};

}  // namespace kova::platform::win32
