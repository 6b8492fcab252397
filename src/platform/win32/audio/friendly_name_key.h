#pragma once
#include <windows.h>

#include <propsys.h>

namespace kova::platform::win32 {

// PKEY_Device_FriendlyName: the endpoint's name as the sound settings show it.
const PROPERTYKEY& device_friendly_name_key();

}  // namespace kova::platform::win32
