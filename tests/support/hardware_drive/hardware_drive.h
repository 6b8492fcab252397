#pragma once
// The hardware stand-in's steps: what the Intel restores, the start-up replays and the
// platform inventory will do with the PawnIO channel and the SMBIOS reader, driven
// from a script until those callers exist. Each step gets one answer:
//   {"msr": [{"read": I} | {"write": [I, V]}, ...], "cpu_set": ID?}
//       takes the hardware write lock, pins the thread to the CPU Set (when named),
//       opens one MSR handle, runs the operations in order, closes the handle, puts
//       the thread's affinity back, lets go of the lock
//       → {"values": [V for a read, null for a write, ...], "error": text or null}
//       (the operations after a failed one do not run)
//   {"smbios": true} → {"firmware": {11 identity keys}, "total_device_slots": N,
//                       "devices": [device, ...]} or {"error": text}
//   {"sim": REQUEST} → the machine control's answer
// A step of no such form fails the whole script.
#include <functional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"
#include "tuning/hardware_write_lock.h"

namespace kova::testing {

struct HardwareDrive {
  platform::Platform& platform;
  tuning::HardwareWriteLock& lock;
  // Answers a machine-control request (JSON text in, JSON text out).
  std::function<std::string(const std::string&)> control;
};

Result<json::Value> run_hardware_step(HardwareDrive& drive, const json::Value& step);
// The steps of a script (a JSON array), one answer each.
Result<json::Value> run_hardware_script(HardwareDrive& drive, const json::Value& script);

}  // namespace kova::testing
