#pragma once
// What the power-plan operations behind the command reach: the library's context
// (scheme functions, records folder, randomness) and the processor topology that the
// classified inventory and the edit checks consult.
#include "power_plan/machine_support.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {

struct PowerPlanContext {
  LibraryContext library;
  EfficiencyClassReader efficiency_classes;
};

}  // namespace kova::power_plan
