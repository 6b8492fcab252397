#pragma once
// schtasks.exe on the simulated machine: the tasks live in the machine's state (so
// they survive a restart) and the program answers /Create (from switches or from a
// task definition's XML file, read through the machine's files), /Query (also as
// XML), /Delete and /Change with the exit codes and messages of the real tool. A
// task that runs at the highest level can only be created from an elevated process.
#include "platform/files.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/processes/sim_system_programs.h"

namespace kova::platform::sim {

ProgramBehaviour schtasks_program(SimMachine& machine, FileSystem& files);

}  // namespace kova::platform::sim
