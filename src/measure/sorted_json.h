#pragma once
// A record turned into a generic JSON value for a command reply: every object at
// every level writes its keys in byte order.
#include "json/value.h"

namespace kova::measure {

json::Value with_sorted_keys(const json::Value& value);

}  // namespace kova::measure
