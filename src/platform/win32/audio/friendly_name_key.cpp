// The one definition of the friendly-name property key in this program. Its header
// only declares the key unless INITGUID is set, so it is set for that header alone
// and the GUID and property-key macros are put back to declarations afterwards (the
// files compiled after this one in a unity batch must not define what they include).
#include "platform/win32/audio/friendly_name_key.h"

#include <initguid.h>

#include <functiondiscoverykeys_devpkey.h>

#undef INITGUID
#include <guiddef.h>
#include <propkeydef.h>

namespace kova::platform::win32 {

const PROPERTYKEY& device_friendly_name_key() { return PKEY_Device_FriendlyName; }

}  // namespace kova::platform::win32
