/*
 * Lays out a shell run as a JSON record; parent_pid and exit_code go through field_or with a
 * fallback of 0, unlike the other four fields.
 */
#pragma once
#include "json/record.h"
#include "platform/sim/desktop/sim_shell_execute_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimShellRun> {
  static auto layout() {
    using R = platform::sim::SimShellRun;
    return record<R>("SimShellRun", field("verb", &R::verb), field("file", &R::file),
                     field("parameters", &R::parameters), field("program", &R::program),
                     field_or("parent_pid", &R::parent_pid, 0u),
                     field_or("exit_code", &R::exit_code, 0u));
  }
};

}  // namespace kova::json
