#include "platform/win32/devices/win32_devices.h"

#include <windows.h>

#include <cfgmgr32.h>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

CmResult<DevNode> Win32Devices::locate_devnode(const std::string& instance_id) {
  DEVINST node = 0;
  std::wstring id = wide(instance_id);
  const CONFIGRET result = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL);
  if (result != CR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(result));
  return DevNode{node};
}

CmResult<DevNodeStatus> Win32Devices::devnode_status(DevNode node) {
  ULONG status = 0, problem = 0;
  const CONFIGRET result = CM_Get_DevNode_Status(&status, &problem, node.value, 0);
  if (result != CR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(result));
  return DevNodeStatus{status, (status & DN_HAS_PROBLEM) ? problem : 0};
}

}  // namespace kova::platform::win32
