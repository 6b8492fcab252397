/*
 * Describes the JSON form of one stored protection key: an object with the fields "user" and
 * "key_hex".
 */
#pragma once
#include "json/record.h"
#include "platform/sim/security/sim_data_protection_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimUserProtectionKey> {
  static auto layout() {
    using K = platform::sim::SimUserProtectionKey;
    return record<K>("SimUserProtectionKey", field("user", &K::user), field("key_hex", &K::key_hex));
  }
};

}  // namespace kova::json
