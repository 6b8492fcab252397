#pragma once
// The governor's members of the resident status as the governor writes them into
// JSON values, and the values they hold before its first tick.
#include "json/value.h"

namespace kova::games::governor {

struct GovernorStatusValues {
  json::Value background;
  json::Value governor_shadow;
  json::Value process_lasso;
  json::Value worker_cpu;
};

// Empty background isolation, an idle shadow observation that asks for 5 hot
// frames, no Process Lasso, a policy thread placed nowhere yet.
GovernorStatusValues initial_governor_status_values();

}  // namespace kova::games::governor
