/*
 * Answers schtasks-style command lines and direct XML registrations against the scheduled tasks in
 * the simulated machine's state. A command line is parsed into a verb, valued switches and flags,
 * then dispatched to create, query, remove or change, which answer with 1 and an error text or 0
 * and a success text. Creation by switches, creation from an XML file and register_task meet in
 * store_task, which decides on elevation and on replacing a task. Tasks are matched by task_key,
 * so case and one leading backslash don't matter. The scheduler's mutex guards its log of
 * registrations, while the tasks are reached through the machine's with_state and mutate.
 */
#include "platform/sim/services/sim_task_scheduler.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/xml_text.h"

namespace kova::platform::sim {
namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char above 0x7F can give.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The form for comparing names, not for storing them: "\Demo\Run" and "demo\run" both give
// "DEMO\RUN". One leading backslash is dropped; inner ones stay.
std::string task_key(std::string name) {
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return upper(name);
}

// Switch names are held in upper case, so lookups must use literals such as "/TN". Values keep the
// case they were typed in, and a repeated switch keeps its last value.
struct Parsed {
  std::string verb;
  std::map<std::string, std::string> values;  // switch -> value
  std::vector<std::string> flags;             // switches without a value
  bool valid = true;
};

// Expects the switch in upper case. "/XML" is left out because parse decides by verb whether a
// value follows it.
bool takes_value(const std::string& sw) {
  static const std::vector<std::string> kWithValue{"/TN", "/TR",    "/SC", "/RU", "/RP",
                                                   "/RL", "/DELAY", "/MO", "/ST", "/SD",
                                                   "/FO", "/S",     "/U",  "/P"};
  return std::find(kWithValue.begin(), kWithValue.end(), sw) != kWithValue.end();
}

// The first argument is the verb, and from there each step must land on a switch. "/create /tn
// Demo /f" gives verb "/CREATE", values {"/TN": "Demo"} and flags {"/F"}.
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
    // /Create /XML names the definition's file; /Query /XML [ONE] is the output form.
    if (sw == "/XML" && p.verb == "/QUERY") {
      p.flags.push_back(sw);
      // Skips the optional ONE, which would otherwise fail the slash check on the next round.
      if (i + 1 < args.size() && upper(args[i + 1]) == "ONE") ++i;
      continue;
    }
    if (takes_value(sw) || sw == "/XML") {
      // A switch that needs a value but stands last makes the whole command line invalid.
      if (i + 1 >= args.size()) {
        p.valid = false;
        return p;
      }
      // The next argument is taken as it is, even when it starts with a slash, and the index moves
      // past it.
      p.values[sw] = args[++i];
    } else {
      // A new switch with a value must be listed in takes_value; landing here, its value would be
      // read as the next switch.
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

// Seconds of a duration as task definitions write them (PnDTnHnMnS).
std::optional<std::uint64_t> duration_seconds(std::string_view d) {
  // Adds up number and unit pairs: "P1DT2H" is 86400 + 7200 = 93600 and "PT72H" is 259200. Years,
  // months and fractions are refused, as are H, M and S before the T.
  if (!d.starts_with('P')) return std::nullopt;
  d.remove_prefix(1);
  bool time = false, any = false;
  std::uint64_t total = 0;
  while (!d.empty()) {
    if (d.front() == 'T' && !time) {
      time = true;
      d.remove_prefix(1);
      continue;
    }
    std::size_t digits = 0;
    std::uint64_t n = 0;
    // At most nine digits are read, which keeps the product with 86400 well inside 64 bits. A
    // tenth digit ends up as the unit and is refused.
    while (digits < d.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(d[digits])))
      n = n * 10 + static_cast<std::uint64_t>(d[digits++] - '0');
    // Refuses a unit without a number, including a second T, and a number without a unit.
    if (digits == 0 || digits == d.size()) return std::nullopt;
    const char unit = d[digits];
    d.remove_prefix(digits + 1);
    if (!time && unit == 'D') total += n * 86400;
    else if (time && unit == 'H') total += n * 3600;
    else if (time && unit == 'M') total += n * 60;
    else if (time && unit == 'S') total += n;
    else return std::nullopt;
    any = true;
  }
  // "P" and "PT" hold no amount and are refused, while "PT0S" is a valid zero.
  if (!any) return std::nullopt;
  return total;
}

// /DELAY's mmmm:ss.
std::string delay_switch(std::uint64_t seconds) {
  // 90 seconds become "0001:30". Minutes are padded to four digits but not cut, so 600000 seconds
  // give "10000:00".
  const std::string minutes = std::to_string(seconds / 60), rest = std::to_string(seconds % 60);
  return std::string(minutes.size() < 4 ? 4 - minutes.size() : 0, '0') + minutes + ":" +
         (rest.size() < 2 ? "0" : "") + rest;
}
std::optional<std::uint64_t> delay_switch_seconds(const std::string& delay) {
  // The reverse of delay_switch: "0001:30" gives 90. An empty text has no colon and gives nullopt,
  // which is how task_xml knows to leave out the Delay element.
  const auto colon = delay.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == delay.size()) return std::nullopt;
  for (std::size_t i = 0; i < delay.size(); ++i)
    if (i != colon && !std::isdigit(static_cast<unsigned char>(delay[i]))) return std::nullopt;
  return std::stoull(delay.substr(0, colon)) * 60 + std::stoull(delay.substr(colon + 1));
}

// Keeps three cases apart: a missing element takes the default, a recognised text gives its value,
// and other text gives nullopt so the caller can refuse the definition. Matching is
// case-sensitive, so "True" is refused.
std::optional<bool> xml_bool(const std::optional<std::string>& text, bool otherwise) {
  if (!text) return otherwise;
  if (*text == "true" || *text == "1") return true;
  if (*text == "false" || *text == "0") return false;
  return std::nullopt;
}

const char* kMalformed = "The task XML is malformed.";

// A task from its definition: the logon trigger, the principal, the settings and the
// first program action. nullopt: the definition is malformed.
std::optional<SimScheduledTask> task_from_xml(std::string_view xml) {
  const auto definition = text::xml_element(xml, "Task");
  if (!definition) return std::nullopt;
  const auto exec = text::xml_element(*definition, "Exec");
  const auto program = exec ? text::xml_element_text(*exec, "Command") : std::nullopt;
  // Without a program to run, the definition counts as malformed.
  if (!program || program->empty()) return std::nullopt;
  SimScheduledTask task;
  const auto arguments = text::xml_element_text(*exec, "Arguments");
  // Program and arguments are joined into one command line, the same single field that /TR fills;
  // task_xml splits it again.
  task.command = *program + (arguments && !arguments->empty() ? " " + *arguments : "");
  // A missing Triggers element becomes an empty text, so neither trigger is found and the schedule
  // keeps its default.
  const auto triggers = text::xml_element(*definition, "Triggers").value_or("");
  if (const auto logon = text::xml_element(triggers, "LogonTrigger")) {
    task.schedule = "ONLOGON";
    if (const auto delay = text::xml_element_text(*logon, "Delay")) {
      const auto seconds = duration_seconds(*delay);
      if (!seconds) return std::nullopt;
      // The delay is stored in the /DELAY form, so tasks from XML and from switches hold it alike:
      // "PT90S" becomes "0001:30".
      task.delay = delay_switch(*seconds);
    }
  } else if (text::xml_element(triggers, "BootTrigger")) {
    task.schedule = "ONSTART";
  }
  const auto principal = text::xml_element(*definition, "Principal").value_or("");
  task.run_as = text::xml_element_text(principal, "UserId").value_or("");
  const std::string level = text::xml_element_text(principal, "RunLevel").value_or("LeastPrivilege");
  // A missing RunLevel has already become LeastPrivilege, so this refuses other texts that were
  // actually written.
  if (level != "LeastPrivilege" && level != "HighestAvailable") return std::nullopt;
  task.run_level = level == "HighestAvailable" ? "HIGHEST" : "LIMITED";
  // A missing LogonType compares unequal and leaves the task non-interactive.
  task.interactive = text::xml_element_text(principal, "LogonType") == "InteractiveToken";

  const auto settings = text::xml_element(*definition, "Settings").value_or("");
  // Looks inside the Settings element rather than the whole definition, so the Enabled element of
  // a trigger isn't taken for the task's own.
  const auto flag = [&](const char* name, bool otherwise) {
    return xml_bool(text::xml_element_text(settings, name), otherwise);
  };
  const auto enabled = flag("Enabled", true);
  const auto disallow = flag("DisallowStartIfOnBatteries", true);
  const auto stop = flag("StopIfGoingOnBatteries", true);
  // Each of these is empty when its element holds unrecognised text; a missing element has already
  // taken true.
  if (!enabled || !disallow || !stop) return std::nullopt;
  task.enabled = *enabled;
  task.disallow_start_if_on_batteries = *disallow;
  task.stop_if_going_on_batteries = *stop;
  task.execution_time_limit = text::xml_element_text(settings, "ExecutionTimeLimit").value_or("PT72H");
  // The limit is parsed just to check it; the task keeps the text as written.
  if (!duration_seconds(task.execution_time_limit)) return std::nullopt;
  task.multiple_instances_policy = text::xml_element_text(settings, "MultipleInstancesPolicy").value_or("IgnoreNew");
  const std::string_view policies[] = {"Parallel", "Queue", "IgnoreNew", "StopExisting"};
  if (std::ranges::find(policies, task.multiple_instances_policy) == std::end(policies)) return std::nullopt;
  const std::string priority = text::xml_element_text(settings, "Priority").value_or("7");
  // The length and digit checks must come before std::stoi, which throws on an empty or
  // non-numeric text. "10" passes, "11" is over the limit and "007" is too long.
  if (priority.empty() || priority.size() > 2 ||
      !std::ranges::all_of(priority, [](unsigned char c) { return std::isdigit(c); }) || std::stoi(priority) > 10)
    return std::nullopt;
  task.priority = std::stoi(priority);
  return task;
}

// The task's definition as /Query /XML prints it.
std::string task_xml(const SimScheduledTask& t) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string program = t.command, arguments;
  // A quoted program ends after its closing quote, an unquoted one at the first space. With no
  // closing quote, find returns npos and adding 1 wraps to 0, which the next condition rules out.
  const std::size_t split =
      program.starts_with('"') ? program.find('"', 1) + 1 : program.find(' ');
  // For "\"C:\a b\x.exe\" -q" the program keeps its quotes and the arguments become "-q". A
  // command with nothing after the program stays whole.
  if (split != std::string::npos && split != 0 && split < program.size()) {
    arguments = program.substr(split);
    program.erase(split);
    arguments.erase(0, arguments.find_first_not_of(' '));
  }
  std::string trigger;
  if (t.schedule == "ONLOGON") {
    trigger = "    <LogonTrigger>\r\n      <Enabled>true</Enabled>\r\n";
    // The delay is written in seconds alone, so "0001:30" prints as PT90S, which duration_seconds
    // reads back as 90.
    if (auto seconds = delay_switch_seconds(t.delay)) trigger += "      <Delay>PT" + std::to_string(*seconds) + "S</Delay>\r\n";
    trigger += "    </LogonTrigger>\r\n";
  } else if (t.schedule == "ONSTART") {
    trigger = "    <BootTrigger>\r\n      <Enabled>true</Enabled>\r\n    </BootTrigger>\r\n";
  }
  // The Enabled element under Settings carries the task's own state; the one inside a trigger is
  // fixed text. Name, account, program and arguments are escaped because they can hold characters
  // that XML reserves.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         "  <RegistrationInfo>\r\n    <URI>\\" + text::xml_escaped(t.name) + "</URI>\r\n  </RegistrationInfo>\r\n"
         "  <Triggers>\r\n" + trigger + "  </Triggers>\r\n"
         "  <Principals>\r\n    <Principal id=\"Author\">\r\n"
         "      <UserId>" + text::xml_escaped(t.run_as) + "</UserId>\r\n"
         "      <LogonType>" + (t.interactive ? "InteractiveToken" : "Password") + "</LogonType>\r\n"
         "      <RunLevel>" + (t.run_level == "HIGHEST" ? "HighestAvailable" : "LeastPrivilege") + "</RunLevel>\r\n"
         "    </Principal>\r\n  </Principals>\r\n"
         "  <Settings>\r\n"
         "    <MultipleInstancesPolicy>" + t.multiple_instances_policy + "</MultipleInstancesPolicy>\r\n"
         "    <DisallowStartIfOnBatteries>" + b(t.disallow_start_if_on_batteries) + "</DisallowStartIfOnBatteries>\r\n"
         "    <StopIfGoingOnBatteries>" + b(t.stop_if_going_on_batteries) + "</StopIfGoingOnBatteries>\r\n"
         "    <AllowHardTerminate>true</AllowHardTerminate>\r\n"
         "    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
         "    <Enabled>" + b(t.enabled) + "</Enabled>\r\n"
         "    <ExecutionTimeLimit>" + t.execution_time_limit + "</ExecutionTimeLimit>\r\n"
         "    <Priority>" + std::to_string(t.priority) + "</Priority>\r\n"
         "  </Settings>\r\n"
         "  <Actions Context=\"Author\">\r\n    <Exec>\r\n"
         "      <Command>" + text::xml_escaped(program) + "</Command>\r\n" +
         (arguments.empty() ? "" : "      <Arguments>" + text::xml_escaped(arguments) + "</Arguments>\r\n") +
         "    </Exec>\r\n  </Actions>\r\n</Task>\r\n";
}

// The task the switches describe, or the definition in the /XML file.
std::variant<SimScheduledTask, ChildOutcome> task_to_create(FileSystem& files, const Parsed& p) {
  // Checked ahead of both forms, because create reads /TN with at(), which throws when the key is
  // missing.
  if (!p.values.contains("/TN")) return error(kInvalidSyntax);
  if (p.values.contains("/XML")) {
    // The file already describes the action and the schedule, so switches that describe them as
    // well are refused.
    if (p.values.contains("/TR") || p.values.contains("/SC")) return error(kInvalidSyntax);
    auto bytes = files.read_file(p.values.at("/XML"));
    if (!bytes) return error(is_not_found(bytes.error()) ? kNotFound : kMalformed);
    // The tool reads the definition as UTF-16; a file without the mark is malformed.
    if (!bytes->starts_with("\xFF\xFE")) return error(kMalformed);
    auto task = task_from_xml(text::document_text(*bytes));
    if (!task) return error(kMalformed);
    // An account given on the command line wins over the definition's UserId.
    if (p.values.contains("/RU")) task->run_as = p.values.at("/RU");
    return *task;
  }
  if (!p.values.contains("/TR") || !p.values.contains("/SC")) return error(kInvalidSyntax);
  SimScheduledTask task;
  task.command = p.values.at("/TR");
  // Upper case is needed here because task_xml compares with "ONLOGON" and "ONSTART" exactly.
  task.schedule = upper(p.values.at("/SC"));
  task.run_as = p.values.contains("/RU") ? p.values.at("/RU") : std::string();
  task.run_level = p.values.contains("/RL") ? upper(p.values.at("/RL")) : std::string("LIMITED");
  task.delay = p.values.contains("/DELAY") ? p.values.at("/DELAY") : std::string();
  task.interactive = has_flag(p, "/IT");
  if (task.run_level != "LIMITED" && task.run_level != "HIGHEST") return error(kInvalidSyntax);
  return task;
}

enum class StoreRefusal { none, access_denied, exists };

// The task kept under its name (without a leading backslash), replacing one of that
// name when `replace`; one of the highest run level only from an elevated process.
StoreRefusal store_task(SimMachine& machine, SimScheduledTask task, const std::string& name, bool replace) {
  task.name = name;
  if (!task.name.empty() && task.name.front() == '\\') task.name.erase(0, 1);
  StoreRefusal refused = StoreRefusal::none;
  // Read before the mutation, so the lambda makes no call of its own into the machine.
  const bool elevated = machine.self_elevated();
  machine.mutate(MachineArea::scheduled_tasks, [&](MachineState& s) {
    // Comes before the name lookup, so an unelevated request for the highest level is denied
    // whether or not the name is taken, and the list stays untouched.
    if (task.run_level == "HIGHEST" && !elevated) {
      refused = StoreRefusal::access_denied;
      return;
    }
    // Both sides go through task_key, so a name that differs just in case replaces or collides
    // with the existing task instead of adding a second one.
    auto it = std::find_if(
        s.scheduled_tasks.begin(), s.scheduled_tasks.end(),
        [&](const SimScheduledTask& t) { return task_key(t.name) == task_key(task.name); });
    if (it != s.scheduled_tasks.end()) {
      if (!replace) {
        refused = StoreRefusal::exists;
        return;
      }
      *it = task;
    } else {
      s.scheduled_tasks.push_back(task);
    }
  });
  return refused;
}

ChildOutcome create(SimMachine& machine, FileSystem& files, const Parsed& p) {
  auto described = task_to_create(files, p);
  // A refusal from task_to_create is already a finished answer and goes out before anything is
  // stored.
  if (auto* refusal = std::get_if<ChildOutcome>(&described)) return *refusal;
  SimScheduledTask task = std::get<SimScheduledTask>(std::move(described));
  switch (store_task(machine, task, p.values.at("/TN"), has_flag(p, "/F"))) {
    case StoreRefusal::access_denied: return error("Access is denied.");
    case StoreRefusal::exists: return error("Cannot create a file when that file already exists.");
    case StoreRefusal::none: break;
  }
  // store_task worked on its own copy, so the name is set again here for the message.
  task.name = p.values.at("/TN");
  if (!task.name.empty() && task.name.front() == '\\') task.name.erase(0, 1);
  return program_answer(
      0, "SUCCESS: The scheduled task \"" + task.name + "\" has successfully been created.\r\n");
}

ChildOutcome query(SimMachine& machine, const Parsed& p) {
  if (!p.values.contains("/TN")) {
    std::string out;
    // The text is gathered through the captured reference; the returned 0 is not used. With no
    // tasks, the answer is a success with empty output.
    machine.with_state(MachineArea::scheduled_tasks, [&](const MachineState& s) {
      for (const auto& t : s.scheduled_tasks) out += has_flag(p, "/XML") ? task_xml(t) : "\\" + t.name + "\r\n";
      return 0;
    });
    return program_answer(0, out);
  }
  const std::string key = task_key(p.values.at("/TN"));
  // Hands back a copy, so the task can be formatted after with_state has returned.
  std::optional<SimScheduledTask> found = machine.with_state(MachineArea::scheduled_tasks, [&](const MachineState& s) {
    std::optional<SimScheduledTask> f;
    for (const auto& t : s.scheduled_tasks)
      if (task_key(t.name) == key) f = t;
    return f;
  });
  if (!found) return error(kNotFound);
  if (has_flag(p, "/XML")) return program_answer(0, task_xml(*found));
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
    // A change in size is the sign that something matched; otherwise the answer is the not-found
    // error.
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
      // Switches that weren't given leave their fields alone. When both flags are present,
      // /DISABLE wins because it is applied second.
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

std::vector<SimTaskScheduler::Registration> SimTaskScheduler::registrations() const {
  // Returns a copy made under the lock, so callers can walk it while further registrations arrive.
  std::lock_guard lock(mutex_);
  return registrations_;
}

SysResult<void> SimTaskScheduler::register_task(const std::string& name, const std::string& xml) {
  {
    // The attempt is logged before any check, so registrations() also shows those that fail. The
    // inner scope releases the lock before the task is parsed and stored.
    std::lock_guard lock(mutex_);
    registrations_.push_back({name, xml});
  }
  // An injected fault comes ahead of parsing, so its code is returned even for malformed XML.
  if (auto code = faults_.check("RegisterTask")) return sys_fail(*code);
  auto task = task_from_xml(xml);
  if (!task) return sys_fail(kTaskMalformedXml);
  // With replace set, store_task can't answer exists, which leaves access_denied as the one
  // refusal to handle.
  if (store_task(machine_, std::move(*task), name, true) == StoreRefusal::access_denied)
    return sys_fail(kTaskAccessDenied);
  return {};
}

ProgramBehaviour schtasks_program(SimMachine& machine, FileSystem& files) {
  // Both references are captured, so the machine and the file system must outlive the returned
  // behaviour.
  return [&machine, &files](const ChildRequest& request) {
    const Parsed p = parse(request.args);
    // Must come first: parse marks an empty argument list invalid, which is why args[0] can be
    // read in the last answer.
    if (!p.valid) return error(kInvalidSyntax);
    if (p.verb == "/CREATE") return create(machine, files, p);
    if (p.verb == "/QUERY") return query(machine, p);
    if (p.verb == "/DELETE") return remove(machine, p);
    if (p.verb == "/CHANGE") return change(machine, p);
    return error("Invalid argument/option - '" + request.args[0] + "'.");
  };
}

}  // namespace kova::platform::sim
