#pragma once
// The frame of a test stand-in `<tool> SCRIPT OUT`: it opens the machine of
// KOVA_SIM_ROOT on virtual time, reads and parses SCRIPT (a machine path), hands it
// to `run` and writes the answers to OUT. A script it cannot run exits 1 with
// {"error": text} in OUT; missing arguments exit 2.
#include <functional>

#include "core/result.h"
#include "json/value.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"

namespace kova::testing {

using DriveRun = std::function<Result<json::Value>(
    platform::sim::SimHost& host, storage::AtomicWriter& writer, const json::Value& script)>;

// `scheduler_time`: the scheduler clock (sim_waits.h) in place of the plain virtual one.
int run_drive_tool(const char* tool, int argc, char** argv, const DriveRun& run, bool scheduler_time = false);

}  // namespace kova::testing
