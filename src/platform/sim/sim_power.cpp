/*
 * Answers power-scheme reads and powercfg command lines from one power area of the machine state.
 * Both ways in resolve names through the same lookup helpers, which walk scheme, subgroup and
 * setting and give null at the first name that matches nothing. The reads that stand for Windows
 * functions ask the fault plan first and return Win32 codes, while a command line ends in an exit
 * code with text on stdout. Lookups run inside with_state and changes inside mutate, so a value
 * written one way is what the next read finds the other way.
 */
#include "platform/sim/sim_power.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace kova::platform::sim {
namespace {

constexpr const char* kNoSuchItem =
    "The power scheme, subgroup or setting specified does not exist.\r\n";
constexpr const char* kInvalidParameters = "Invalid Parameters -- try \"/?\" for help\r\n";

// A GUID names an item with or without braces and in any case; an alias in any case.
template <class Item>
bool names(const Item& item, const std::string& wanted) {
  // Braces come off only at a length of 38, a 36-character GUID plus its two braces; any other
  // braced text is compared as it stands. The empty-alias test keeps an empty `wanted` from
  // matching every item that has no alias.
  std::string w = text::ascii_lower(wanted);
  if (w.size() == 38 && w.front() == '{' && w.back() == '}') w = w.substr(1, 36);
  return w == text::ascii_lower(item.guid) || (!item.alias.empty() && w == text::ascii_lower(item.alias));
}

// The result points into the container itself and is const when the container is, so it may be
// used only inside the with_state or mutate callback that supplied the state. Null means no match,
// and the first of several matches wins.
template <class Items>
auto find_named(Items& items, const std::string& wanted) -> decltype(&items[0]) {
  for (auto& item : items)
    if (names(item, wanted)) return &item;
  return nullptr;
}

template <class State>
auto find_scheme(State& power, const std::string& wanted) -> decltype(&power.schemes[0]) {
  // The stored active scheme is looked up like any other name, so this gives null when it names no
  // scheme in the store.
  if (text::ascii_lower(wanted) == "scheme_current") return find_named(power.schemes, power.active_scheme);
  return find_named(power.schemes, wanted);
}

template <class State>
auto find_setting(State& power, const std::string& scheme, const std::string& subgroup,
                  const std::string& setting)
    -> decltype(&power.schemes[0].subgroups[0].settings[0]) {
  // Null is carried down the chain: an unknown scheme skips the subgroup lookup and an unknown
  // subgroup skips the setting lookup, so callers test one pointer and cannot tell which name
  // failed.
  auto* s = find_scheme(power, scheme);
  auto* g = s ? find_named(s->subgroups, subgroup) : nullptr;
  return g ? find_named(g->settings, setting) : nullptr;
}

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Three digits is a minimum width: 7 becomes "007" and 1000 stays "1000".
std::string index3(std::size_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03zu", v);
  return buf;
}

std::string heading(const std::string& indent, const std::string& label, const std::string& guid,
                    const std::string& name, const std::string& alias) {
  std::string out = indent + label + ": " + guid + "  (" + name + ")\r\n";
  if (!alias.empty()) out += indent + "  GUID Alias: " + alias + "\r\n";
  return out;
}

// A setting with named options lists them by position, the same number that accepts() checks; one
// without them shows its numeric range instead. The closing blank line separates it from the next
// setting.
std::string describe(const SimPowerSetting& s) {
  std::string out = heading("    ", "Power Setting GUID", s.guid, s.name, s.alias);
  if (!s.options.empty()) {
    for (std::size_t i = 0; i < s.options.size(); ++i) {
      out += "      Possible Setting Index: " + index3(i) + "\r\n";
      out += "      Possible Setting Friendly Name: " + s.options[i] + "\r\n";
    }
  } else {
    out += "      Minimum Possible Setting: " + hex8(s.range_min) + "\r\n";
    out += "      Maximum Possible Setting: " + hex8(s.range_max) + "\r\n";
    out += "      Possible Settings increment: " + hex8(s.range_increment) + "\r\n";
    out += "      Possible Settings units: " + s.units + "\r\n";
  }
  out += "    Current AC Power Setting Index: " + hex8(s.ac) + "\r\n";
  out += "    Current DC Power Setting Index: " + hex8(s.dc) + "\r\n\r\n";
  return out;
}

// With three options, indexes 0 to 2 pass and 3 does not. For a range, both ends are included.
bool accepts(const SimPowerSetting& s, std::uint32_t index) {
  if (!s.options.empty()) return index < s.options.size();
  return index >= s.range_min && index <= s.range_max;
}

// The whole text must be digits of one base, so a sign, a space or a trailing letter gives no
// value. A bare "0x" is too short to count as hexadecimal and fails as decimal at the 'x'.
std::optional<std::uint32_t> parse_index(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  std::size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  std::uint64_t v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    // A character that is no digit in the current base leaves -1, so 'f' is refused in decimal.
    // "0x1F" goes 1, then 1 * 16 + 15 = 31.
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    v = v * base + digit;
    // Checking after each digit keeps the 64-bit sum far from wrapping, however long the text is.
    // "4294967295" passes and "4294967296" is refused.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

ChildOutcome answer(int exit_code, std::string out) {
  ChildOutcome o;
  o.exit_code = exit_code;
  o.stdout_data = std::move(out);
  return o;
}

}  // namespace

SysResult<std::string> SimPowerSchemes::active_scheme() {
  if (auto code = machine_.faults().check("PowerGetActiveScheme")) return sys_fail(*code);
  auto active = machine_.with_state(MachineArea::power, [](const MachineState& s) { return s.power.active_scheme; });
  // An empty stored name is reported as not found; a name that is present is returned without
  // checking that a scheme has it.
  if (active.empty()) return sys_fail(win32::kFileNotFound);
  return text::ascii_lower(active);
}

// Shared body of the AC and DC reads. `operation` is the name the fault plan is asked about, so
// each read is asked about under its own function name; an unknown scheme, subgroup or setting all
// give the same code.
SysResult<std::uint32_t> SimPowerSchemes::read_index(const char* operation, bool ac,
                                                     const std::string& scheme,
                                                     const std::string& subgroup,
                                                     const std::string& setting) {
  if (auto code = machine_.faults().check(operation)) return sys_fail(*code);
  auto found = machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    // The functions take a scheme GUID; the powercfg alias means nothing to them.
    if (text::ascii_lower(scheme) == "scheme_current") return std::nullopt;
    const auto* v = find_setting(s.power, scheme, subgroup, setting);
    if (!v) return std::nullopt;
    return ac ? v->ac : v->dc;
  });
  if (!found) return sys_fail(win32::kFileNotFound);
  return *found;
}

SysResult<std::uint32_t> SimPowerSchemes::read_ac_value_index(const std::string& scheme,
                                                              const std::string& subgroup,
                                                              const std::string& setting) {
  return read_index("PowerReadACValueIndex", true, scheme, subgroup, setting);
}

SysResult<std::uint32_t> SimPowerSchemes::read_dc_value_index(const std::string& scheme,
                                                              const std::string& subgroup,
                                                              const std::string& setting) {
  return read_index("PowerReadDCValueIndex", false, scheme, subgroup, setting);
}

ChildOutcome SimPowerSchemes::run_powercfg(const ChildRequest& request) {
  const auto& args = request.args;
  // The size test comes first, so the character reads that follow it stay inside the string.
  if (args.empty() || args[0].size() < 2 || (args[0][0] != '/' && args[0][0] != '-'))
    return answer(1, kInvalidParameters);
  const std::string command = text::ascii_lower(args[0].substr(1));

  if ((command == "query" || command == "q") && args.size() <= 4) {
    std::string out;
    // Set at the depth of the last name given: a scheme alone succeeds even without subgroups, a
    // subgroup needs a match, and a setting needs a match inside a matching subgroup. Headings
    // gathered before a failed match are dropped, because `out` is returned only when this is
    // true.
    bool found = false;
    machine_.with_state(MachineArea::power, [&](const MachineState& s) {
      const auto* scheme = find_scheme(s.power, args.size() > 1 ? args[1] : "SCHEME_CURRENT");
      if (!scheme) return;
      out += heading("", "Power Scheme GUID", scheme->guid, scheme->name, scheme->alias);
      for (const auto& group : scheme->subgroups) {
        if (args.size() > 2 && !names(group, args[2])) continue;
        out += heading("  ", "Subgroup GUID", group.guid, group.name, group.alias);
        for (const auto& setting : group.settings) {
          if (args.size() > 3 && !names(setting, args[3])) continue;
          out += describe(setting);
          found = true;
        }
        if (args.size() <= 3) found = true;
      }
      if (args.size() <= 2) found = true;
    });
    return found ? answer(0, out) : answer(1, kNoSuchItem);
  }

  if ((command == "setacvalueindex" || command == "setdcvalueindex") && args.size() == 5) {
    const bool ac = command == "setacvalueindex";
    const auto index = parse_index(args[4]);
    // The number is parsed before the lookup, so an unreadable one gives the invalid-parameter
    // answer even when the setting is unknown too.
    if (!index) return answer(1, kInvalidParameters);
    int exit_code = 0;
    std::string out;
    // The callback reports through the captured exit code and text; on either failure it leaves
    // the state as it was.
    machine_.mutate(MachineArea::power, [&](MachineState& s) {
      auto* setting = find_setting(s.power, args[1], args[2], args[3]);
      if (!setting) {
        exit_code = 1;
        out = kNoSuchItem;
      } else if (!accepts(*setting, *index)) {
        exit_code = 1;
        out = kInvalidParameters;
      } else {
        (ac ? setting->ac : setting->dc) = *index;
      }
    });
    return answer(exit_code, out);
  }

  if ((command == "setactive" || command == "s") && args.size() == 2) {
    bool found = false;
    machine_.mutate(MachineArea::power, [&](MachineState& s) {
      if (const auto* scheme = find_scheme(s.power, args[1])) {
        // The scheme's own GUID is stored, not the argument, so naming it by alias or with braces
        // leaves the same value behind. Activating the scheme that is already active still adds to
        // the count.
        s.power.active_scheme = scheme->guid;
        ++s.power.activations;
        found = true;
      }
    });
    return found ? answer(0, "") : answer(1, kNoSuchItem);
  }

  // Empty text doubles as the sign that the active scheme was not found, since a found one always
  // writes a line.
  if (command == "getactivescheme" && args.size() == 1) {
    std::string out;
    machine_.with_state(MachineArea::power, [&](const MachineState& s) {
      if (const auto* scheme = find_scheme(s.power, "SCHEME_CURRENT"))
        out = "Power Scheme GUID: " + scheme->guid + "  (" + scheme->name + ")\r\n";
    });
    return out.empty() ? answer(1, kNoSuchItem) : answer(0, out);
  }

  return answer(1, kInvalidParameters);
}

// Unlike read_index, this accepts "SCHEME_CURRENT" and asks the fault plan nothing.
std::optional<SimPowerSchemes::Indices> SimPowerSchemes::value(const std::string& scheme,
                                                               const std::string& subgroup,
                                                               const std::string& setting) {
  return machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<Indices> {
    const auto* v = find_setting(s.power, scheme, subgroup, setting);
    if (!v) return std::nullopt;
    return Indices{v->ac, v->dc};
  });
}

// Writes both values without the accepts() check, so a test can store an index that powercfg would
// refuse. Names that match nothing change nothing.
void SimPowerSchemes::outside_set_value(const std::string& scheme, const std::string& subgroup,
                                        const std::string& setting, Indices indices) {
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    if (auto* v = find_setting(s.power, scheme, subgroup, setting)) {
      v->ac = indices.ac;
      v->dc = indices.dc;
    }
  });
}

// Leaves the activation count alone, so activations() moves only with powercfg's own switches.
void SimPowerSchemes::outside_set_active(const std::string& scheme) {
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    if (const auto* found = find_scheme(s.power, scheme)) s.power.active_scheme = found->guid;
  });
}

std::uint32_t SimPowerSchemes::activations() {
  return machine_.with_state(MachineArea::power, [](const MachineState& s) { return s.power.activations; });
}

}  // namespace kova::platform::sim
