/*
 * Plays the Windows power scheme functions against the power part of the machine's state. A call
 * first goes through enter, which counts it, may run a queued outside change and may return a
 * fault code; it then reads under with_state or changes under mutate, and variable-length answers
 * leave through answer_bytes. mutex_ guards this object's own bookkeeping, such as counters,
 * queued behaviour, clamps and allocations. GUIDs handed out by allocate are owned here until
 * local_free takes them back. The outside_ methods and value skip enter, so they are neither
 * counted nor made to fail.
 */
#include "platform/sim/power/sim_power.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/text.h"
#include "platform/sim/power/sim_power_store.h"

namespace kova::platform::sim {
namespace {

// enumerate copies the struct's memory straight into the answer, which works only without padding.
static_assert(sizeof(Guid) == 16, "a GUID travels as its 16 bytes in Windows field order");

// The store's name of a subgroup argument: null and NO_SUBGROUP_GUID both mean the
// settings outside any subgroup.
std::string subgroup_key(const Guid* subgroup) {
  return subgroup ? guid_text(*subgroup) : std::string(kNoSubgroupGuid);
}

// Low byte first, with a closing NUL unit, so sizes reported to callers include the terminator:
// "AC" becomes 41 00 43 00 00 00, six bytes.
std::vector<std::uint8_t> utf16_bytes(const std::string& text) {
  const std::u16string units = text::utf8_to_utf16(text);
  std::vector<std::uint8_t> bytes;
  bytes.reserve((units.size() + 1) * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The text a program wrote: UTF-16LE up to the first NUL unit.
std::string text_from_utf16(const std::uint8_t* buffer, std::uint32_t size) {
  std::u16string units;
  // A unit needs two bytes, so an odd last byte is dropped: size 5 yields at most two units. Size
  // 0 yields empty text.
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return text::utf16_to_utf8(units);
}

// What a lookup found in the store for a setting argument pair.
struct SettingAt {
  // Both pointers refer into the state that was searched, so they must not leave the with_state or
  // mutate callback that supplied it.
  const SimPowerSubgroup* group = nullptr;
  const SimPowerSetting* setting = nullptr;
};

SettingAt find_setting(const SimPowerState& power, const Guid* subgroup, const Guid* setting) {
  SettingAt at;
  at.group = find_power_subgroup(power, subgroup_key(subgroup));
  // The setting is looked up only inside a group that was found. A non-null `setting` therefore
  // implies a non-null `group`, which read_index and write_index rely on.
  if (at.group && setting) at.setting = find_power_setting(*at.group, guid_text(*setting));
  return at;
}

// The name or description of a scheme, subgroup or setting: absent when the item is
// missing or stores none; `missing` tells which.
struct TextAt {
  std::optional<std::string> text;
  std::uint32_t missing = win32::kSuccess;
};

// The most specific argument decides whose text is read: the setting, else the subgroup, else the
// scheme. The member pointers choose between name and description, so both share this one lookup.
TextAt item_text(const SimPowerState& power, const Guid* scheme, const Guid* subgroup,
                 const Guid* setting, std::string SimPowerScheme::*scheme_text,
                 std::string SimPowerSubgroup::*subgroup_text,
                 std::string SimPowerSetting::*setting_text) {
  // The scheme may be left out, but one that is given must exist, even when the text wanted
  // belongs to a subgroup or setting.
  const SimPowerScheme* found_scheme = scheme ? find_power_scheme(power, guid_text(*scheme)) : nullptr;
  if (scheme && !found_scheme) return {std::nullopt, win32::kFileNotFound};
  const std::string* text = nullptr;
  if (setting) {
    const auto at = find_setting(power, subgroup, setting);
    if (at.setting) text = &(at.setting->*setting_text);
  } else if (subgroup) {
    if (const auto* group = find_power_subgroup(power, subgroup_key(subgroup)))
      text = &(group->*subgroup_text);
  } else if (found_scheme) {
    text = &(found_scheme->*scheme_text);
  } else {
    // Reached only when scheme, subgroup and setting are all null.
    return {std::nullopt, win32::kInvalidParameter};
  }
  // A stored but empty text answers like a missing item, not as an empty string.
  if (!text || text->empty()) return {std::nullopt, win32::kFileNotFound};
  // The text is copied because `text` points into the state, which the caller leaves before using
  // the result.
  return {*text, win32::kSuccess};
}

}  // namespace

// The generator is seeded from the random device, so generated scheme GUIDs are not meant to
// repeat between runs.
SimPowerSchemes::SimPowerSchemes(SimMachine& machine)
    : machine_(machine), random_(std::random_device{}()) {}

// Frees the GUIDs that were never given back through local_free; pointers to them are invalid from
// here on.
SimPowerSchemes::~SimPowerSchemes() {
  for (Guid* allocation : allocations_) delete allocation;
}

// A returned code is the answer the caller must give at once; nullopt means carry on. The name
// passed in ties a call to its counter, its queued changes and its faults.
std::optional<std::uint32_t> SimPowerSchemes::enter(const char* function) {
  std::function<void()> change;
  {
    std::lock_guard lock(mutex_);
    // Counting comes first, so calls that go on to fail are included.
    ++calls_[function];
    if (auto armed = outside_changes_.find(function); armed != outside_changes_.end() && !armed->second.empty()) {
      // Only the front entry is looked at, so the skips of queued entries add up. With a first
      // entry of skip 2 and a second of skip 0, the first runs on the third call and the second on
      // the fourth.
      auto& first = armed->second.front();
      if (first.skip > 0) {
        --first.skip;
      } else {
        // The function is moved out before erase destroys the entry that held it.
        change = std::move(first.change);
        armed->second.erase(armed->second.begin());
      }
    }
  }
  // Runs after mutex_ is released, because the change may itself call methods that lock it. It
  // also runs before the caller reads the state, so this very call already sees the change.
  if (change) change();
  // Checked after the change, which therefore takes effect even when the call is then made to
  // fail.
  return machine_.faults().check(function);
}

// Follows the usual two-step pattern: a call with a null buffer learns the size, and a second one
// with a large enough buffer gets the bytes. On return *buffer_size normally holds the full size
// needed, also when the buffer was too small.
std::uint32_t SimPowerSchemes::answer_bytes(const char* function,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint8_t* buffer, std::uint32_t* buffer_size) {
  if (!buffer_size) return win32::kInvalidParameter;
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  std::optional<std::uint32_t> reported;
  {
    std::lock_guard lock(mutex_);
    // This comes before the null-buffer case, so size queries are refused as well. The size grows
    // by 2 on each call, from 10 to 12 to 14, so a caller that enlarges its buffer and retries is
    // told to do so again.
    if (more_data_always_.contains(function)) {
      *buffer_size += 2;
      return win32::kMoreData;
    }
    // An armed report is used up by whichever call reaches it, including a size query, but its
    // size is written back only after a successful copy. To alter the read that follows one size
    // query, arm it with skip 1.
    if (auto armed = size_reports_.find(function); armed != size_reports_.end() && !armed->second.empty()) {
      auto& first = armed->second.front();
      if (first.skip > 0) {
        --first.skip;
      } else {
        reported = first.size;
        armed->second.erase(armed->second.begin());
      }
    }
  }
  if (!buffer) {
    *buffer_size = needed;
    return win32::kSuccess;
  }
  // Nothing is copied into a buffer that is too small; the caller only gets the size to retry
  // with.
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return win32::kMoreData;
  }
  // The bytes are copied in full in any case. A queued report changes only the size written back,
  // not the data.
  std::copy(bytes.begin(), bytes.end(), buffer);
  *buffer_size = reported.value_or(needed);
  return win32::kSuccess;
}

std::uint32_t SimPowerSchemes::answer_text(const char* function,
                                           const std::optional<std::string>& text,
                                           std::uint8_t* buffer, std::uint32_t* buffer_size) {
  // Absent text is answered before answer_bytes, so *buffer_size stays as it was and no queued
  // size report is used up.
  if (!text) return win32::kFileNotFound;
  return answer_bytes(function, utf16_bytes(*text), buffer, buffer_size);
}

// Copies the GUID to the heap and records the pointer, which is how local_free later recognises
// it. It locks mutex_, so the caller must not hold that already.
Guid* SimPowerSchemes::allocate(const Guid& guid) {
  auto* allocation = new Guid(guid);
  std::lock_guard lock(mutex_);
  allocations_.insert(allocation);
  return allocation;
}

// Keeps the LocalFree convention: null means freed, and the same pointer back means failure. A
// pointer not on record, such as one already freed, is returned without being touched.
void* SimPowerSchemes::local_free(void* allocation) {
  std::lock_guard lock(mutex_);
  auto found = allocations_.find(static_cast<Guid*>(allocation));
  if (found == allocations_.end()) return allocation;
  // Deleted before the set entry goes, since the pointer is read through that entry.
  delete *found;
  allocations_.erase(found);
  return nullptr;
}

// Called from inside mutate callbacks, so mutex_ is taken while the machine's state is being
// changed. Keep to that order: code that holds mutex_ should not call into machine_.
Guid SimPowerSchemes::new_scheme_guid(const SimPowerState& power) {
  std::lock_guard lock(mutex_);
  while (true) {
    // `high` fills data1 to data3 and `low` fills the eight bytes of data4, highest byte first.
    const std::uint64_t high = random_();
    const std::uint64_t low = random_();
    Guid guid;
    guid.data1 = static_cast<std::uint32_t>(high >> 32);
    guid.data2 = static_cast<std::uint16_t>(high >> 16);
    // Twelve random bits are kept and the top four become 4: 0xABCD turns into 0x4BCD.
    guid.data3 = static_cast<std::uint16_t>((high & 0x0FFF) | 0x4000);  // version 4
    for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    // The top two bits become 10, so 0xFF turns into 0xBF.
    guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    // A GUID that a stored scheme already uses is thrown away and drawn again.
    if (!find_power_scheme(power, guid_text(guid))) return guid;
  }
}

// Callers raise `index` from 0 until they get kNoMoreItems. Each call searches the current state
// afresh, so a change between two calls can shift which item an index means.
std::uint32_t SimPowerSchemes::enumerate(const Guid* scheme, const Guid* subgroup,
                                         PowerAccess access, std::uint32_t index,
                                         std::uint8_t* buffer, std::uint32_t* buffer_size) {
  if (auto code = enter("PowerEnumerate")) return *code;
  struct Listed {
    // Success without a GUID stands for an entry that was found but whose text could not be
    // parsed.
    std::uint32_t code = win32::kSuccess;
    std::optional<Guid> guid;
  };
  const Listed listed = machine_.with_state(MachineArea::power, [&](const MachineState& s) -> Listed {
    const auto& power = s.power;
    // When schemes themselves are listed, the scheme argument is ignored.
    if (access != PowerAccess::scheme && scheme && !find_power_scheme(power, guid_text(*scheme)))
      return {win32::kFileNotFound, {}};
    // The index-th listed item, counted without copying the list.
    const std::string* found = nullptr;
    std::uint32_t seen = 0;
    const auto visit = [&](const std::string& guid) {
      // `seen` advances only until the item is found. For index 2 the first two visits leave it at
      // 2, and the third one matches.
      if (!found && seen++ == index) found = &guid;
    };
    switch (access) {
      case PowerAccess::scheme:
        // Schemes not marked as enumerated take up no index, so the listed ones stay consecutive.
        for (const auto& each : power.schemes)
          if (each.enumerated) visit(each.guid);
        break;
      case PowerAccess::subgroup:
        // The store keeps the settings outside any subgroup under an entry of its own. That entry
        // is not listed as a subgroup; its settings are reached through individual_setting.
        for (const auto& group : power.subgroups)
          if (!text::equal_ignoring_ascii_case(group.guid, kNoSubgroupGuid)) visit(group.guid);
        break;
      case PowerAccess::individual_setting: {
        // A machine without settings outside any subgroup simply lists none.
        const auto* group = find_power_subgroup(power, subgroup_key(subgroup));
        // A null or NO_SUBGROUP_GUID argument without a group falls through to kNoMoreItems, while
        // an unknown real subgroup is an error.
        if (!group && subgroup && subgroup_key(subgroup) != kNoSubgroupGuid)
          return {win32::kFileNotFound, {}};
        // Settings are listed whatever their attributes hold.
        if (group && index < group->settings.size()) found = &group->settings[index].guid;
        break;
      }
      default:
        return {win32::kInvalidParameter, {}};
    }
    if (!found) return {win32::kNoMoreItems, {}};
    // Parsed inside the callback because `found` points into the state.
    return {win32::kSuccess, guid_from_text(*found)};
  });
  if (listed.code != win32::kSuccess) return listed.code;
  if (!listed.guid) return win32::kInvalidData;  // a store entry that is no GUID
  std::vector<std::uint8_t> bytes(sizeof(Guid));
  std::memcpy(bytes.data(), &*listed.guid, sizeof(Guid));
  return answer_bytes("PowerEnumerate", bytes, buffer, buffer_size);
}

std::uint32_t SimPowerSchemes::get_active_scheme(Guid** active) {
  if (auto code = enter("PowerGetActiveScheme")) return *code;
  // Arguments are checked after enter, so a call with a null pointer is still counted and still
  // uses up queued behaviour.
  if (!active) return win32::kInvalidParameter;
  const auto guid = machine_.with_state(
      MachineArea::power, [](const MachineState& s) { return guid_from_text(s.power.active_scheme); });
  // An active scheme whose text is not a GUID is answered as not found, and nothing is allocated.
  if (!guid) return win32::kFileNotFound;
  *active = allocate(*guid);
  return win32::kSuccess;
}

std::uint32_t SimPowerSchemes::set_active_scheme(const Guid* scheme) {
  if (auto code = enter("PowerSetActiveScheme")) return *code;
  if (!scheme) return win32::kInvalidParameter;
  // Starts out as the failure answer. A return inside the callback leaves only the callback, so
  // the code changes to success only once the work is done.
  std::uint32_t code = win32::kFileNotFound;
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    const auto* found = find_power_scheme(s.power, guid_text(*scheme));
    // A scheme that is not enumerated cannot be activated and answers just like a missing one.
    if (!found || !found->enumerated) return;
    // The stored spelling is kept, not the one made from the caller's GUID.
    s.power.active_scheme = found->guid;
    // Activating the scheme that is already active counts again.
    ++s.power.activations;
    code = win32::kSuccess;
  });
  return code;
}

// `destination` works both ways. If it points to a non-null pointer, that GUID is used for the
// copy; if it points to null, a new GUID is allocated and stored there for the caller to release
// with local_free.
std::uint32_t SimPowerSchemes::duplicate_scheme(const Guid* source, Guid** destination) {
  if (auto code = enter("PowerDuplicateScheme")) return *code;
  if (!source || !destination) return win32::kInvalidParameter;
  bool preset = *destination != nullptr;
  {
    std::lock_guard lock(mutex_);
    // The exchange clears the one-time flag even if this call brought no preset. When a preset is
    // dropped, *destination ends up pointing at a new allocation instead of the caller's GUID.
    if (std::exchange(ignore_preset_destination_, false)) preset = false;
  }
  std::uint32_t code = win32::kSuccess;
  Guid created;
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    const auto* original = find_power_scheme(s.power, guid_text(*source));
    if (!original) {
      code = win32::kFileNotFound;
      return;
    }
    created = preset ? **destination : new_scheme_guid(s.power);
    // Only a preset GUID can collide here, since new_scheme_guid has already ruled out those in
    // use.
    if (find_power_scheme(s.power, guid_text(created))) {
      code = win32::kAlreadyExists;
      return;
    }
    // `original` points into the scheme list, so the copy must be complete before push_back can
    // move the elements.
    SimPowerScheme copy = *original;
    copy.guid = guid_text(created);
    // The alias stays with the original alone, and the copy is listed even if its source was not.
    copy.alias.clear();
    copy.enumerated = true;
    s.power.schemes.push_back(std::move(copy));
  });
  // With a preset the caller keeps its own GUID, so nothing is allocated and nothing needs
  // freeing.
  if (code == win32::kSuccess && !preset) *destination = allocate(created);
  return code;
}

std::uint32_t SimPowerSchemes::delete_scheme(const Guid* scheme) {
  if (auto code = enter("PowerDeleteScheme")) return *code;
  if (!scheme) return win32::kInvalidParameter;
  std::uint32_t code = win32::kFileNotFound;
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    auto& schemes = s.power.schemes;
    const auto found = std::find_if(schemes.begin(), schemes.end(), [&](const SimPowerScheme& each) {
      return power_item_named(each.guid, "", guid_text(*scheme));
    });
    if (found == schemes.end()) return;
    // The active scheme cannot be deleted; another one has to be activated first. The texts are
    // compared without regard to case, because the two may be spelled differently.
    if (text::equal_ignoring_ascii_case(found->guid, s.power.active_scheme)) {
      code = win32::kAccessDenied;
      return;
    }
    schemes.erase(found);
    code = win32::kSuccess;
  });
  return code;
}

// Shared by the name and description readers. `function` is the Windows name under which the call
// is counted, made to fail and given scripted sizes.
std::uint32_t SimPowerSchemes::read_item_text(const char* function, bool description,
                                              const Guid* scheme, const Guid* subgroup,
                                              const Guid* setting, std::uint8_t* buffer,
                                              std::uint32_t* buffer_size) {
  if (auto code = enter(function)) return *code;
  const TextAt found = machine_.with_state(MachineArea::power, [&](const MachineState& s) {
    return description ? item_text(s.power, scheme, subgroup, setting, &SimPowerScheme::description,
                                   &SimPowerSubgroup::description, &SimPowerSetting::description)
                       : item_text(s.power, scheme, subgroup, setting, &SimPowerScheme::name,
                                   &SimPowerSubgroup::name, &SimPowerSetting::name);
  });
  // Returned before the buffer or its size is touched.
  if (found.missing != win32::kSuccess) return found.missing;
  return answer_text(function, found.text, buffer, buffer_size);
}

std::uint32_t SimPowerSchemes::read_friendly_name(const Guid* scheme, const Guid* subgroup,
                                                  const Guid* setting, std::uint8_t* buffer,
                                                  std::uint32_t* buffer_size) {
  return read_item_text("PowerReadFriendlyName", false, scheme, subgroup, setting, buffer, buffer_size);
}

std::uint32_t SimPowerSchemes::read_description(const Guid* scheme, const Guid* subgroup,
                                                const Guid* setting, std::uint8_t* buffer,
                                                std::uint32_t* buffer_size) {
  return read_item_text("PowerReadDescription", true, scheme, subgroup, setting, buffer, buffer_size);
}

// The scheme is required even when a subgroup or setting is named. Those names are stored once for
// the whole machine, so renaming one shows under every scheme.
std::uint32_t SimPowerSchemes::write_friendly_name(const Guid* scheme, const Guid* subgroup,
                                                   const Guid* setting, const std::uint8_t* buffer,
                                                   std::uint32_t buffer_size) {
  if (auto code = enter("PowerWriteFriendlyName")) return *code;
  if (!scheme || !buffer) return win32::kInvalidParameter;
  const std::string name = text_from_utf16(buffer, buffer_size);
  std::uint32_t code = win32::kFileNotFound;
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    auto* found = find_power_scheme(s.power, guid_text(*scheme));
    if (!found) return;
    // The target narrows from scheme to subgroup to setting, and the assignment follows only when
    // each lookup has succeeded, so a failed call changes nothing.
    std::string* target = &found->name;
    if (subgroup || setting) {
      auto* group = find_power_subgroup(s.power, subgroup_key(subgroup));
      if (!group) return;
      target = &group->name;
      if (setting) {
        auto* item = find_power_setting(*group, guid_text(*setting));
        if (!item) return;
        target = &item->name;
      }
    }
    *target = name;
    code = win32::kSuccess;
  });
  return code;
}

std::uint32_t SimPowerSchemes::read_value_units_specifier(const Guid* subgroup,
                                                          const Guid* setting,
                                                          std::uint8_t* buffer,
                                                          std::uint32_t* buffer_size) {
  constexpr const char* kFunction = "PowerReadValueUnitsSpecifier";
  if (auto code = enter(kFunction)) return *code;
  if (!setting) return win32::kInvalidParameter;
  const auto units = machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<std::string> {
    const auto at = find_setting(s.power, subgroup, setting);
    // A setting that stores no units answers kFileNotFound, the same as an unknown setting.
    if (!at.setting || at.setting->units.empty()) return std::nullopt;
    return at.setting->units;
  });
  return answer_text(kFunction, units, buffer, buffer_size);
}

std::uint32_t SimPowerSchemes::read_option_text(const char* function, bool description,
                                                const Guid* subgroup, const Guid* setting,
                                                std::uint32_t index, std::uint8_t* buffer,
                                                std::uint32_t* buffer_size) {
  if (auto code = enter(function)) return *code;
  if (!setting) return win32::kInvalidParameter;
  const auto text = machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<std::string> {
    const auto at = find_setting(s.power, subgroup, setting);
    const auto* option = at.setting ? find_power_option(*at.setting, index) : nullptr;
    if (!option) return std::nullopt;
    // An option with an empty text still succeeds, giving the two bytes of a lone terminator;
    // item_text treats empty as missing.
    return description ? option->description : option->name;
  });
  return answer_text(function, text, buffer, buffer_size);
}

std::uint32_t SimPowerSchemes::read_possible_friendly_name(const Guid* subgroup,
                                                           const Guid* setting,
                                                           std::uint32_t index,
                                                           std::uint8_t* buffer,
                                                           std::uint32_t* buffer_size) {
  return read_option_text("PowerReadPossibleFriendlyName", false, subgroup, setting, index, buffer,
                          buffer_size);
}

std::uint32_t SimPowerSchemes::read_possible_description(const Guid* subgroup,
                                                         const Guid* setting, std::uint32_t index,
                                                         std::uint8_t* buffer,
                                                         std::uint32_t* buffer_size) {
  return read_option_text("PowerReadPossibleDescription", true, subgroup, setting, index, buffer,
                          buffer_size);
}

std::uint32_t SimPowerSchemes::read_possible_value(const Guid* subgroup, const Guid* setting,
                                                   std::uint32_t* type, std::uint32_t index,
                                                   std::uint8_t* buffer,
                                                   std::uint32_t* buffer_size) {
  constexpr const char* kFunction = "PowerReadPossibleValue";
  if (auto code = enter(kFunction)) return *code;
  if (!setting) return win32::kInvalidParameter;
  // The whole option is copied out, so its data can be used after the state access ends.
  const auto option = machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<SimPowerOption> {
    const auto at = find_setting(s.power, subgroup, setting);
    const auto* found = at.setting ? find_power_option(*at.setting, index) : nullptr;
    if (!found) return std::nullopt;
    return *found;
  });
  if (!option) return win32::kFileNotFound;
  // The type is optional for the caller. It is written before the buffer is checked, so it is set
  // even when the answer is kMoreData.
  if (type) *type = option->value_type;
  if (!option->data.empty()) return answer_bytes(kFunction, option->data, buffer, buffer_size);
  // An option without data of its own answers with its index as four bytes, low byte first: index
  // 3 gives 03 00 00 00.
  std::vector<std::uint8_t> index_data(4);
  for (int i = 0; i < 4; ++i) index_data[i] = static_cast<std::uint8_t>(option->index >> (8 * i));
  return answer_bytes(kFunction, index_data, buffer, buffer_size);
}

// `field` selects which of the setting's numbers to read, so minimum, maximum and increment share
// the same checks.
std::uint32_t SimPowerSchemes::read_range(const char* function, const Guid* subgroup,
                                          const Guid* setting, std::uint32_t* value,
                                          std::uint32_t SimPowerSetting::*field) {
  if (auto code = enter(function)) return *code;
  if (!setting || !value) return win32::kInvalidParameter;
  const auto found = machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    const auto at = find_setting(s.power, subgroup, setting);
    // A discrete setting has options instead of a range, so its range fields are never reported.
    if (!at.setting || is_discrete(*at.setting)) return std::nullopt;
    return at.setting->*field;
  });
  if (!found) return win32::kFileNotFound;
  *value = *found;
  return win32::kSuccess;
}

std::uint32_t SimPowerSchemes::read_value_min(const Guid* subgroup, const Guid* setting,
                                              std::uint32_t* value) {
  return read_range("PowerReadValueMin", subgroup, setting, value, &SimPowerSetting::range_min);
}

std::uint32_t SimPowerSchemes::read_value_max(const Guid* subgroup, const Guid* setting,
                                              std::uint32_t* value) {
  return read_range("PowerReadValueMax", subgroup, setting, value, &SimPowerSetting::range_max);
}

std::uint32_t SimPowerSchemes::read_value_increment(const Guid* subgroup, const Guid* setting,
                                                    std::uint32_t* value) {
  return read_range("PowerReadValueIncrement", subgroup, setting, value,
                    &SimPowerSetting::range_increment);
}

std::uint32_t SimPowerSchemes::read_index(const char* function, bool ac, const Guid* scheme,
                                          const Guid* subgroup, const Guid* setting,
                                          std::uint32_t* value) {
  if (auto code = enter(function)) return *code;
  if (!scheme || !setting || !value) return win32::kInvalidParameter;
  const auto found = machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    const auto* in = find_power_scheme(s.power, guid_text(*scheme));
    const auto at = find_setting(s.power, subgroup, setting);
    if (!in || !at.setting) return std::nullopt;
    // The lookup uses the GUID texts stored with the group and setting, so a null subgroup finds
    // its row as well. `at.group` needs no check once `at.setting` is set.
    const auto* row = find_power_value(*in, at.group->guid, at.setting->guid);
    if (!row) return std::nullopt;
    // AC and DC are stored separately. A row may hold just one of them, and asking for the other
    // answers kFileNotFound.
    return ac ? row->ac : row->dc;
  });
  if (!found) return win32::kFileNotFound;
  *value = *found;
  return win32::kSuccess;
}

std::uint32_t SimPowerSchemes::write_index(const char* function, bool ac, const Guid* scheme,
                                           const Guid* subgroup, const Guid* setting,
                                           std::uint32_t value) {
  if (auto code = enter(function)) return *code;
  if (!scheme || !setting) return win32::kInvalidParameter;
  // clamp_writes stores its keys in lower case, so this lookup depends on guid_text producing
  // lower case too.
  const std::string setting_text = guid_text(*setting);
  {
    std::lock_guard lock(mutex_);
    // The clamp is silent: with limits 0 to 100, writing 500 stores 100 and reports success. Only
    // a later read shows the difference.
    if (auto clamp = clamps_.find(setting_text); clamp != clamps_.end())
      value = std::clamp(value, clamp->second.lowest, clamp->second.highest);
  }
  std::uint32_t code = win32::kFileNotFound;
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    auto* in = find_power_scheme(s.power, guid_text(*scheme));
    const auto at = find_setting(s.power, subgroup, setting);
    if (!in || !at.setting) return;
    // Checked on the value after clamping, so a number outside the setting's domain can still
    // succeed if the clamp brings it inside.
    if (!power_value_in_domain(*at.setting, value)) {
      code = win32::kInvalidParameter;
      return;
    }
    // Writing a value leaves the activation count alone, even for the active scheme.
    auto& row = power_value_for_write(*in, at.group->guid, at.setting->guid);
    (ac ? row.ac : row.dc) = value;
    code = win32::kSuccess;
  });
  return code;
}

std::uint32_t SimPowerSchemes::read_ac_value_index(const Guid* scheme, const Guid* subgroup,
                                                   const Guid* setting, std::uint32_t* value) {
  return read_index("PowerReadACValueIndex", true, scheme, subgroup, setting, value);
}

std::uint32_t SimPowerSchemes::read_dc_value_index(const Guid* scheme, const Guid* subgroup,
                                                   const Guid* setting, std::uint32_t* value) {
  return read_index("PowerReadDCValueIndex", false, scheme, subgroup, setting, value);
}

std::uint32_t SimPowerSchemes::write_ac_value_index(const Guid* scheme, const Guid* subgroup,
                                                    const Guid* setting, std::uint32_t value) {
  return write_index("PowerWriteACValueIndex", true, scheme, subgroup, setting, value);
}

std::uint32_t SimPowerSchemes::write_dc_value_index(const Guid* scheme, const Guid* subgroup,
                                                    const Guid* setting, std::uint32_t value) {
  return write_index("PowerWriteDCValueIndex", false, scheme, subgroup, setting, value);
}

std::uint32_t SimPowerSchemes::read_setting_attributes(const Guid* subgroup, const Guid* setting) {
  // The function has no error channel: whatever goes wrong reads as no attributes.
  if (enter("PowerReadSettingAttributes")) return 0;
  return machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::uint32_t {
    // Without a setting the question is about the subgroup itself.
    if (!setting) {
      const auto* group = find_power_subgroup(s.power, subgroup_key(subgroup));
      return group ? group->attributes : 0;
    }
    const auto at = find_setting(s.power, subgroup, setting);
    return at.setting ? at.setting->attributes : 0;
  });
}

std::uint32_t SimPowerSchemes::write_setting_attributes(const Guid* subgroup, const Guid* setting,
                                                        std::uint32_t attributes) {
  if (auto code = enter("PowerWriteSettingAttributes")) return *code;
  std::uint32_t code = win32::kFileNotFound;
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    auto* group = find_power_subgroup(s.power, subgroup_key(subgroup));
    if (!group) return;
    // The value replaces all attributes at once; to change a single bit the caller has to read
    // them first. The target moves to the setting only when one is given and found.
    std::uint32_t* target = &group->attributes;
    if (setting) {
      auto* item = find_power_setting(*group, guid_text(*setting));
      if (!item) return;
      target = &item->attributes;
    }
    *target = attributes;
    code = win32::kSuccess;
  });
  return code;
}

bool SimPowerSchemes::get_pwr_capabilities(PowerCapabilities* capabilities) {
  // enter runs before the null check, so a null argument still counts as a call.
  if (enter("GetPwrCapabilities") || !capabilities) return false;
  const auto c = machine_.with_state(MachineArea::power, [](const MachineState& s) { return s.power.capabilities; });
  *capabilities = PowerCapabilities{};
  // The struct was reset just above, so members not assigned here keep their defaults whatever the
  // caller had in them.
  capabilities->power_button_present = c.power_button;
  capabilities->sleep_button_present = c.sleep_button;
  capabilities->lid_present = c.lid;
  capabilities->system_s1 = c.s1;
  capabilities->system_s2 = c.s2;
  capabilities->system_s3 = c.s3;
  capabilities->system_s4 = c.s4;
  capabilities->system_s5 = c.s5;
  capabilities->hiber_file_present = c.hiber_file;
  capabilities->system_batteries_present = c.batteries;
  capabilities->aoac = c.aoac;
  capabilities->video_dim_present = c.video_dim;
  return true;
}

// Reads the store directly by text, without enter, so looking at a value does not disturb counts
// or queued behaviour.
std::optional<SimPowerSchemes::Indices> SimPowerSchemes::value(const std::string& scheme,
                                                               const std::string& subgroup,
                                                               const std::string& setting) {
  return machine_.with_state(MachineArea::power, [&](const MachineState& s) -> std::optional<Indices> {
    const auto* in = find_power_scheme(s.power, scheme);
    const auto* row = in ? find_power_value(*in, subgroup, setting) : nullptr;
    // Both halves must be stored; a row with only AC or only DC gives nullopt.
    if (!row || !row->ac || !row->dc) return std::nullopt;
    return Indices{*row->ac, *row->dc};
  });
}

// Writes both values as given, with no clamp and no domain check, unlike write_index. An unknown
// scheme is ignored without notice.
void SimPowerSchemes::outside_set_value(const std::string& scheme, const std::string& subgroup,
                                        const std::string& setting, Indices indices) {
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    if (auto* in = find_power_scheme(s.power, scheme)) {
      auto& row = power_value_for_write(*in, subgroup, setting);
      row.ac = indices.ac;
      row.dc = indices.dc;
    }
  });
}

// Differs from set_active_scheme in accepting schemes that are not enumerated and in leaving the
// activation count as it is.
void SimPowerSchemes::outside_set_active(const std::string& scheme) {
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    if (const auto* found = find_power_scheme(s.power, scheme)) s.power.active_scheme = found->guid;
  });
}

void SimPowerSchemes::outside_rename(const std::string& scheme, const std::string& name) {
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    if (auto* found = find_power_scheme(s.power, scheme)) found->name = name;
  });
}

std::uint32_t SimPowerSchemes::activations() {
  return machine_.with_state(MachineArea::power, [](const MachineState& s) { return s.power.activations; });
}

// Adds schemes that have only a GUID and a name, numbered from "Scheme 1" on each call, so a
// second call repeats the names.
void SimPowerSchemes::add_bare_schemes(std::size_t count) {
  machine_.mutate(MachineArea::power, [&](MachineState& s) {
    for (std::size_t i = 0; i < count; ++i) {
      SimPowerScheme bare;
      // Earlier schemes of this loop are already in the list, so new_scheme_guid also avoids their
      // GUIDs.
      bare.guid = guid_text(new_scheme_guid(s.power));
      bare.name = "Scheme " + std::to_string(i + 1);
      s.power.schemes.push_back(std::move(bare));
    }
  });
}

// `function` must be the exact name the method passes to enter, such as "PowerReadFriendlyName".
// Reports for one function are used in the order they were added, and `skip` counts the answers
// let through before this one.
void SimPowerSchemes::report_size_next(const std::string& function, std::uint32_t size, int skip) {
  std::lock_guard lock(mutex_);
  size_reports_[function].push_back({size, skip});
}

// Stays in force for later calls; no method here takes the entry out again.
void SimPowerSchemes::answer_more_data_always(const std::string& function) {
  std::lock_guard lock(mutex_);
  more_data_always_.insert(function);
}

// A later clamp for the same setting replaces the earlier one. `lowest` must not exceed `highest`,
// because std::clamp is undefined otherwise.
void SimPowerSchemes::clamp_writes(const std::string& setting, std::uint32_t lowest,
                                   std::uint32_t highest) {
  std::lock_guard lock(mutex_);
  clamps_[text::ascii_lower(setting)] = {lowest, highest};
}

// Holds for one duplicate_scheme call only; setting it twice beforehand has the same effect as
// once.
void SimPowerSchemes::ignore_preset_destination_next() {
  std::lock_guard lock(mutex_);
  ignore_preset_destination_ = true;
}

// The change runs inside enter, on the thread that makes the call, once `skip` earlier calls have
// passed. Several changes for one function run one per call, in the order added.
void SimPowerSchemes::before_call(const std::string& function, int skip,
                                  std::function<void()> change) {
  std::lock_guard lock(mutex_);
  outside_changes_[function].push_back({skip, std::move(change)});
}

// A function not called yet gives 0, and asking does not create an entry for it.
std::uint64_t SimPowerSchemes::calls(const std::string& function) {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(function);
  return found == calls_.end() ? 0 : found->second;
}

std::uint64_t SimPowerSchemes::all_calls() {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [function, count] : calls_) total += count;
  return total;
}

// Counts the GUIDs from get_active_scheme and duplicate_scheme that have not come back through
// local_free; 0 means the caller released them all.
std::size_t SimPowerSchemes::unreleased_allocations() {
  std::lock_guard lock(mutex_);
  return allocations_.size();
}

}  // namespace kova::platform::sim
