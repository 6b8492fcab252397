#include "tuning/tuning_capability.h"

namespace kova::tuning {

json::Value serialize_platform_capabilities(const std::vector<TuningCapability>& capabilities) {
  return json::encode(capabilities);
}

}  // namespace kova::tuning
