#pragma once
// A Python interpreter installed on the simulated machine (a component's
// ".venv\Scripts\python.exe"): an image of the machine that the machine plays with the
// host's Python. Started, it runs the host interpreter with the machine paths among
// its arguments turned into host paths; its process joins the machine unelevated when
// started so, as the child of its starter, and lives as long as the host process.
//
// {"op": "python_interpreter", "path": P, "run_instead"?: HOST_SCRIPT}: places the
// image at P. With "run_instead" the interpreter runs that host script in place of the
// script its command line names (the other arguments stay), as a test's scripted
// program. Answers {"path", "run_instead"}.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "platform/children.h"

namespace kova::platform::sim {

class SimMachine;

inline constexpr const char* kSimPythonProgram = "python-interpreter";
// The host interpreter that plays the machine's ones (default /usr/bin/python3).
inline constexpr const char* kSimPythonVariable = "KOVA_SIM_PYTHON";
// The creation flags the interpreter was started with (as "0x" and eight hex digits),
// handed to the played program, which has no other way to see them.
inline constexpr const char* kSimCreationFlagsVariable = "KOVA_SIM_CREATION_FLAGS";

Result<json::Value> apply_python_interpreter_request(const std::string& drive_root, const json::Value& request);

// The host request that plays the interpreter image's `resources` for `request`.
SysResult<ChildRequest> played_python_request(const std::string& drive_root, const json::Value& resources,
                                              const ChildRequest& request, std::uint32_t creation_flags);

}  // namespace kova::platform::sim
