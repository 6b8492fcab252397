/*
 * Encodes a device through the json_record its type declares.
 */
#include "msi/msi_device.h"

namespace kova::msi {

json::Value serialize_msi_device(const MsiDevice& device) { return json::encode(device); }

}  // namespace kova::msi
