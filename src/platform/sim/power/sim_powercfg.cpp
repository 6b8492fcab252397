// The simulated powercfg program, on the same store as the power functions.
#include <cctype>
#include <cstdio>

#include "core/text.h"
#include "platform/sim/power/sim_power.h"
#include "platform/sim/power/sim_power_store.h"
#include "platform/sim/processes/sim_system_programs.h"

namespace kova::platform::sim {
namespace {

constexpr const char* kNoSuchItem =
    "The power scheme, subgroup or setting specified does not exist.\r\n";
constexpr const char* kInvalidParameters = "Invalid Parameters -- try \"/?\" for help\r\n";

// powercfg knows only the listed schemes; "SCHEME_CURRENT" is the active one.
template <class State>
auto listed_scheme(State& power, const std::string& wanted) -> decltype(&power.schemes[0]) {
  // The "scheme_current" name is replaced by the active GUID before the search, so it works
  // wherever a scheme is named. If the active GUID matches no scheme, the result is null.
  auto* found = find_power_scheme(
      power, text::equal_ignoring_ascii_case(wanted, "scheme_current") ? power.active_scheme : wanted);
  return found && found->enumerated ? found : nullptr;
}

// Pads to eight digits, so 10 gives 0x0000000a.
std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Three digits is a minimum width: 7 gives 007, and larger numbers print in full, the longest
// being ten digits, which fits the buffer.
std::string index3(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03u", v);
  return buf;
}

std::string heading(const std::string& indent, const std::string& label, const std::string& guid,
                    const std::string& name, const std::string& alias) {
  std::string out = indent + label + ": " + guid + "  (" + name + ")\r\n";
  if (!alias.empty()) out += indent + "  GUID Alias: " + alias + "\r\n";
  return out;
}

std::string describe(const SimPowerSetting& s, const SimPowerValue& value) {
  std::string out = heading("    ", "Power Setting GUID", s.guid, s.name, s.alias);
  if (is_discrete(s)) {
    for (const auto& option : s.options) {
      out += "      Possible Setting Index: " + index3(option.index) + "\r\n";
      out += "      Possible Setting Friendly Name: " + option.name + "\r\n";
    }
  } else {
    out += "      Minimum Possible Setting: " + hex8(s.range_min) + "\r\n";
    out += "      Maximum Possible Setting: " + hex8(s.range_max) + "\r\n";
    out += "      Possible Settings increment: " + hex8(s.range_increment) + "\r\n";
    out += "      Possible Settings units: " + s.units + "\r\n";
  }
  // A side without a value prints as 0x00000000.
  out += "    Current AC Power Setting Index: " + hex8(value.ac.value_or(0)) + "\r\n";
  out += "    Current DC Power Setting Index: " + hex8(value.dc.value_or(0)) + "\r\n\r\n";
  return out;
}

// Reads a whole string as decimal, or as hexadecimal after 0x, and gives nullopt for anything
// else, including signs and spaces. A leading zero does not mean octal: "010" is ten.
std::optional<std::uint32_t> parse_index(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  std::size_t start = 0;
  // The length must exceed 2 so that a bare "0x" stays decimal, where its x is refused, instead of
  // passing as a number without digits.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  std::uint64_t v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    v = v * base + digit;
    // Checking after every digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot wrap however long the text is. 4294967295 passes and 4294967296
    // does not.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// "/query" lists what the power options show; "/qh" adds the hidden settings. A
// setting named on the command line is shown either way.
ChildOutcome query(const SimPowerState& power, const std::vector<std::string>& args, bool hidden) {
  const auto* scheme = listed_scheme(power, args.size() > 1 ? args[1] : "SCHEME_CURRENT");
  if (!scheme) return program_answer(1, kNoSuchItem);
  std::string out = heading("", "Power Scheme GUID", scheme->guid, scheme->name, scheme->alias);
  // What counts as found depends on how much was named: a scheme alone is enough, a named subgroup
  // must match, and a named setting must actually be printed.
  bool found = args.size() <= 2;
  for (const auto& group : power.subgroups) {
    if (args.size() > 2 && !power_item_named(group.guid, group.alias, args[2])) continue;
    if (args.size() <= 3) found = true;
    out += heading("  ", "Subgroup GUID", group.guid, group.name, group.alias);
    for (const auto& setting : group.settings) {
      const bool named = args.size() > 3;
      if (named && !power_item_named(setting.guid, setting.alias, args[3])) continue;
      if (!named && !hidden && (setting.attributes & kPowerAttributeHide)) continue;
      const auto* value = find_power_value(*scheme, group.guid, setting.guid);
      // A setting without a row in this scheme is left out; if it was the one named, the answer
      // becomes the no-such-item error.
      if (!value) continue;
      out += describe(setting, *value);
      found = true;
    }
  }
  // On failure the headings collected so far are dropped and only the error text is returned.
  return found ? program_answer(0, out) : program_answer(1, kNoSuchItem);
}

}  // namespace

ChildOutcome SimPowerSchemes::run_powercfg(const ChildRequest& request) {
  const auto& args = request.args;
  // The command needs a slash or a dash and at least one more character; it is then matched
  // without regard to letter case, so "-S" means "s".
  if (args.empty() || args[0].size() < 2 || (args[0][0] != '/' && args[0][0] != '-'))
    return program_answer(1, kInvalidParameters);
  const std::string command = text::ascii_lower(args[0].substr(1));

  // The arguments are the command and then, optionally, scheme, subgroup and setting.
  if ((command == "query" || command == "q" || command == "qh") && args.size() <= 4) {
    return machine_.with_state(MachineArea::power,
                               [&](const MachineState& s) { return query(s.power, args, command == "qh"); });
  }

  if ((command == "setacvalueindex" || command == "setdcvalueindex") && args.size() == 5) {
    const bool ac = command == "setacvalueindex";
    const auto index = parse_index(args[4]);
    // The number is checked before the store is touched, so malformed text is refused even when
    // the scheme does not exist either.
    if (!index) return program_answer(1, kInvalidParameters);
    // The lambda reports through this variable. It starts as the no-such-item answer, so the early
    // return for a missing scheme, subgroup or setting needs no text of its own.
    ChildOutcome outcome = program_answer(1, kNoSuchItem);
    machine_.mutate(MachineArea::power, [&](MachineState& s) {
      auto* scheme = listed_scheme(s.power, args[1]);
      const auto* group = scheme ? find_power_subgroup(s.power, args[2]) : nullptr;
      const auto* setting = group ? find_power_setting(*group, args[3]) : nullptr;
      if (!setting) return;
      if (!power_value_in_domain(*setting, *index)) {
        outcome = program_answer(1, kInvalidParameters);
        return;
      }
      // The row is looked up by the found items' own GUIDs because the arguments may be aliases or
      // braced text, which the row lookup does not understand. Adding a row grows only the
      // scheme's values, so group and setting stay valid.
      auto& row = power_value_for_write(*scheme, group->guid, setting->guid);
      (ac ? row.ac : row.dc) = *index;
      outcome = program_answer(0, "");
    });
    return outcome;
  }

  if ((command == "setactive" || command == "s") && args.size() == 2) {
    bool found = false;
    machine_.mutate(MachineArea::power, [&](MachineState& s) {
      if (const auto* scheme = listed_scheme(s.power, args[1])) {
        // The scheme's own GUID is stored, whatever form the argument had. The counter rises even
        // when that scheme was already active.
        s.power.active_scheme = scheme->guid;
        ++s.power.activations;
        found = true;
      }
    });
    return found ? program_answer(0, "") : program_answer(1, kNoSuchItem);
  }

  if (command == "getactivescheme" && args.size() == 1) {
    std::string out;
    machine_.with_state(MachineArea::power, [&](const MachineState& s) {
      if (const auto* scheme = listed_scheme(s.power, "SCHEME_CURRENT"))
        out = "Power Scheme GUID: " + scheme->guid + "  (" + scheme->name + ")\r\n";
    });
    // An empty text means no listed scheme is active, since a successful answer always has its
    // label.
    return out.empty() ? program_answer(1, kNoSuchItem) : program_answer(0, out);
  }

  // Known commands with the wrong number of arguments end here too, because each branch above
  // tests the count along with the name.
  return program_answer(1, kInvalidParameters);
}

}  // namespace kova::platform::sim
