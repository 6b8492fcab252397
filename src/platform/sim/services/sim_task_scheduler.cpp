#include "platform/sim/services/sim_task_scheduler.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kova::platform::sim {
namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string task_key(std::string name) {
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return upper(name);
}

struct Parsed {
  std::string verb;
  std::map<std::string, std::string> values;  // switch -> value
  std::vector<std::string> flags;             // switches without a value
  bool valid = true;
};

bool takes_value(const std::string& sw) {
  static const std::vector<std::string> kWithValue{"/TN", "/TR",    "/SC", "/RU", "/RP",
                                                   "/RL", "/DELAY", "/MO", "/ST", "/SD",
                                                   "/FO", "/S",     "/U",  "/P"};
  return std::find(kWithValue.begin(), kWithValue.end(), sw) != kWithValue.end();
}

Parsed parse(const std::vector<std::string>& args) {
  Parsed p;
  if (args.empty()) {
    p.valid = false;
    return p;
  }
  p.verb = upper(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string sw = upper(args[i]);
    if (sw.empty() || sw[0] != '/') {
      p.valid = false;
      return p;
    }
    if (takes_value(sw)) {
      if (i + 1 >= args.size()) {
        p.valid = false;
        return p;
      }
      p.values[sw] = args[++i];
    } else {
      p.flags.push_back(sw);
    }
  }
  return p;
}

bool has_flag(const Parsed& p, const char* flag) {
  return std::find(p.flags.begin(), p.flags.end(), flag) != p.flags.end();
}

ChildOutcome error(std::string text) { return program_answer(1, {}, "ERROR: " + text + "\r\n"); }

const char* kNotFound = "The system cannot find the file specified.";
const char* kInvalidSyntax = "Invalid syntax. Type \"SCHTASKS /?\" for usage.";

ChildOutcome create(SimMachine& machine, const Parsed& p) {
  if (!p.values.contains("/TN") || !p.values.contains("/TR") || !p.values.contains("/SC"))
    return error(kInvalidSyntax);
  SimScheduledTask task;
  task.name = p.values.at("/TN");
  if (!task.name.empty() && task.name.front() == '\\') task.name.erase(0, 1);
  task.command = p.values.at("/TR");
  task.schedule = upper(p.values.at("/SC"));
  task.run_as = p.values.contains("/RU") ? p.values.at("/RU") : std::string();
  task.run_level = p.values.contains("/RL") ? upper(p.values.at("/RL")) : std::string("LIMITED");
  task.delay = p.values.contains("/DELAY") ? p.values.at("/DELAY") : std::string();
  task.interactive = has_flag(p, "/IT");
  if (task.run_level != "LIMITED" && task.run_level != "HIGHEST") return error(kInvalidSyntax);
  const bool force = has_flag(p, "/F");
  std::optional<ChildOutcome> refused;
  const bool elevated = machine.self_elevated();
  machine.mutate(MachineArea::scheduled_tasks, [&](MachineState& s) {
    if (task.run_level == "HIGHEST" && !elevated) {
      refused = error("Access is denied.");
      return;
    }
    auto it = std::find_if(
        s.scheduled_tasks.begin(), s.scheduled_tasks.end(),
        [&](const SimScheduledTask& t) { return task_key(t.name) == task_key(task.name); });
    if (it != s.scheduled_tasks.end()) {
      if (!force) {
        refused = error("Cannot create a file when that file already exists.");
        return;
      }
      *it = task;
    } else {
      s.scheduled_tasks.push_back(task);
    }
  });
  if (refused) return *refused;
  return program_answer(
      0, "SUCCESS: The scheduled task \"" + task.name + "\" has successfully been created.\r\n");
}

ChildOutcome query(SimMachine& machine, const Parsed& p) {
  if (!p.values.contains("/TN")) {
    std::string out;
    machine.with_state(MachineArea::scheduled_tasks, [&](const MachineState& s) {
      for (const auto& t : s.scheduled_tasks) out += "\\" + t.name + "\r\n";
      return 0;
    });
    return program_answer(0, out);
  }
  const std::string key = task_key(p.values.at("/TN"));
  std::optional<SimScheduledTask> found = machine.with_state(MachineArea::scheduled_tasks, [&](const MachineState& s) {
    std::optional<SimScheduledTask> f;
    for (const auto& t : s.scheduled_tasks)
      if (task_key(t.name) == key) f = t;
    return f;
  });
  if (!found) return error(kNotFound);
  return program_answer(0, "TaskName: \\" + found->name +
                              "\r\nStatus: " + (found->enabled ? "Ready" : "Disabled") + "\r\n");
}

ChildOutcome remove(SimMachine& machine, const Parsed& p) {
  if (!p.values.contains("/TN")) return error(kInvalidSyntax);
  const std::string key = task_key(p.values.at("/TN"));
  bool removed = false;
  machine.mutate(MachineArea::scheduled_tasks, [&](MachineState& s) {
    const auto before = s.scheduled_tasks.size();
    std::erase_if(s.scheduled_tasks,
                  [&](const SimScheduledTask& t) { return task_key(t.name) == key; });
    removed = s.scheduled_tasks.size() != before;
  });
  if (!removed) return error(kNotFound);
  return program_answer(0, "SUCCESS: The scheduled task \"" + p.values.at("/TN") +
                              "\" was successfully deleted.\r\n");
}

ChildOutcome change(SimMachine& machine, const Parsed& p) {
  if (!p.values.contains("/TN")) return error(kInvalidSyntax);
  const std::string key = task_key(p.values.at("/TN"));
  bool found = false;
  machine.mutate(MachineArea::scheduled_tasks, [&](MachineState& s) {
    for (auto& t : s.scheduled_tasks) {
      if (task_key(t.name) != key) continue;
      found = true;
      if (has_flag(p, "/ENABLE")) t.enabled = true;
      if (has_flag(p, "/DISABLE")) t.enabled = false;
      if (p.values.contains("/TR")) t.command = p.values.at("/TR");
      if (p.values.contains("/RL")) t.run_level = upper(p.values.at("/RL"));
      if (p.values.contains("/DELAY")) t.delay = p.values.at("/DELAY");
    }
  });
  if (!found) return error(kNotFound);
  return program_answer(0, "SUCCESS: The parameters of scheduled task \"" + p.values.at("/TN") +
                              "\" have been changed.\r\n");
}

}  // namespace

ProgramBehaviour schtasks_program(SimMachine& machine) {
  return [&machine](const ChildRequest& request) {
    const Parsed p = parse(request.args);
    if (!p.valid) return error(kInvalidSyntax);
    if (p.verb == "/CREATE") return create(machine, p);
    if (p.verb == "/QUERY") return query(machine, p);
    if (p.verb == "/DELETE") return remove(machine, p);
    if (p.verb == "/CHANGE") return change(machine, p);
    return error("Invalid argument/option - '" + request.args[0] + "'.");
  };
}

}  // namespace kova::platform::sim
