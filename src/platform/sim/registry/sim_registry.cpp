#include "platform/sim/registry/sim_registry.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kova::platform::sim {
namespace {

// Path components between backslashes; empty components are dropped only at the end
// ("Software\" names "Software"), as the registry accepts a trailing separator.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      out.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  out.push_back(part);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

template <class State>
auto find_key(State& s, const std::string& root, const std::string& path)
    -> decltype(&s.registry[0]) {
  for (auto& k : s.registry)
    if (text::equal_ignoring_ascii_case(k.root, root) &&
        text::equal_ignoring_ascii_case(k.path, path))
      return &k;
  return nullptr;
}

template <class Key>
auto find_value(Key& key, const std::string& name) -> decltype(&key.values[0]) {
  for (auto& v : key.values)
    if (text::equal_ignoring_ascii_case(v.name, name)) return &v;
  return nullptr;
}

// The key a path names in the view `access` asks for: HKLM\SOFTWARE\... in the 32-bit
// view lies below SOFTWARE\WOW6432Node (a path already there stays).
std::vector<std::string> in_view(RegistryRoot root, std::vector<std::string> parts, std::uint32_t access) {
  if (root != RegistryRoot::LocalMachine || !(access & reg::kWow64_32Key) || parts.empty() ||
      !text::equal_ignoring_ascii_case(parts[0], "SOFTWARE"))
    return parts;
  if (parts.size() > 1 && text::equal_ignoring_ascii_case(parts[1], "WOW6432Node")) return parts;
  parts.insert(parts.begin() + 1, "WOW6432Node");
  return parts;
}

// A root key always exists and refuses nothing.
bool is_root(const std::string& path) { return path.empty(); }

}  // namespace

std::string registry_root_name(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

SysResult<RegistryKey> SimRegistry::issue(OpenKey key) {
  std::lock_guard lock(mutex_);
  const std::uintptr_t value = next_handle_;
  next_handle_ += 4;
  handles_[value] = std::move(key);
  return RegistryKey{value};
}

std::optional<SimRegistry::OpenKey> SimRegistry::handle(RegistryKey key) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(key.value);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

SysResult<RegistryKey> SimRegistry::open_key(RegistryRoot root, const std::string& path,
                                             std::uint32_t access) {
  if (auto code = machine_.faults().check("RegOpenKeyExW")) return sys_fail(*code);
  if (!path.empty() && path.front() == '\\') return sys_fail(win32::kFileNotFound);
  const std::string root_name = registry_root_name(root);
  const auto parts = in_view(root, components(path), access);
  const std::string key_path = join(parts, parts.size());
  const std::uint32_t result =
      machine_.with_state(MachineArea::registry, [&](const MachineState& s) -> std::uint32_t {
        if (is_root(key_path)) return 0;
        const SimRegistryKey* k = find_key(s, root_name, key_path);
        if (!k) return win32::kFileNotFound;
        if (k->deny_access & access) return win32::kAccessDenied;
        return 0;
      });
  if (result) return sys_fail(result);
  return issue({root_name, key_path, access});
}

SysResult<RegistryKey> SimRegistry::create_key(RegistryRoot root, const std::string& path,
                                               std::uint32_t access) {
  if (auto code = machine_.faults().check("RegCreateKeyExW")) return sys_fail(*code);
  if (!path.empty() && path.front() == '\\') return sys_fail(win32::kInvalidParameter);
  const std::string root_name = registry_root_name(root);
  const auto parts = in_view(root, components(path), access);
  for (const auto& p : parts)
    if (p.empty()) return sys_fail(win32::kInvalidParameter);
  const std::string key_path = join(parts, parts.size());
  std::uint32_t result = 0;
  machine_.mutate(MachineArea::registry, [&](MachineState& s) {
    // Checks first, so a refused create leaves no partial chain of keys behind.
    std::uint32_t parent_deny = 0;
    std::size_t first_missing = parts.size();
    for (std::size_t depth = 1; depth <= parts.size(); ++depth) {
      const SimRegistryKey* k = find_key(s, root_name, join(parts, depth));
      if (!k) {
        first_missing = depth;
        break;
      }
      parent_deny = k->deny_access;
    }
    if (first_missing < parts.size() ||
        (first_missing == parts.size() && !find_key(s, root_name, key_path))) {
      if (parent_deny & reg::kCreateSubKey) {
        result = win32::kAccessDenied;
        return;
      }
      for (std::size_t depth = first_missing; depth <= parts.size(); ++depth)
        s.registry.push_back(SimRegistryKey{root_name, join(parts, depth), {}, 0});
    }
    if (const SimRegistryKey* k = find_key(s, root_name, key_path); k && (k->deny_access & access))
      result = win32::kAccessDenied;
  });
  if (result) return sys_fail(result);
  return issue({root_name, key_path, access});
}

namespace {

// Runs `use` on the key a handle names, after the access check; the codes Windows
// gives for a stale handle, a missing right or a key deleted underneath.
template <bool Change, class F>
std::uint32_t with_open_key(SimMachine& machine,
                            const std::optional<std::pair<std::string, std::string>>& names,
                            std::uint32_t granted, std::uint32_t needed, F&& use) {
  if (!names) return win32::kInvalidHandle;
  if ((granted & needed) != needed) return win32::kAccessDenied;
  std::uint32_t result = 0;
  auto body = [&](auto& s) {
    if (is_root(names->second)) {
      // Values directly under a root key are not modelled: nothing lives there.
      SimRegistryKey root_key{names->first, "", {}, 0};
      result = use(root_key);
      return;
    }
    auto* k = find_key(s, names->first, names->second);
    if (!k) {
      result = win32::kKeyDeleted;
      return;
    }
    result = use(*k);
  };
  if constexpr (Change) {
    machine.mutate(MachineArea::registry, [&](MachineState& s) { body(s); });
  } else {
    machine.with_state(MachineArea::registry, [&](const MachineState& s) {
      body(s);
      return 0;
    });
  }
  return result;
}

}  // namespace

SysResult<RegistryValueInfo> SimRegistry::query_value_info(RegistryKey key,
                                                           const std::string& name) {
  if (auto code = machine_.faults().check("RegQueryValueExW")) return sys_fail(*code);
  const auto open = handle(key);
  RegistryValueInfo info;
  const auto names = open ? std::optional(std::pair(open->root, open->path)) : std::nullopt;
  const auto code =
      with_open_key<false>(machine_, names, open ? open->access : 0, reg::kQueryValue,
                           [&](const SimRegistryKey& k) -> std::uint32_t {
                             const SimRegistryValue* v = find_value(k, name);
                             if (!v) return win32::kFileNotFound;
                             info = {v->type, static_cast<std::uint32_t>(v->data.size())};
                             return 0;
                           });
  if (code) return sys_fail(code);
  return info;
}

SysResult<RegistryData> SimRegistry::query_value(RegistryKey key, const std::string& name,
                                                 std::uint32_t capacity) {
  if (auto code = machine_.faults().check("RegQueryValueExW")) return sys_fail(*code);
  const auto open = handle(key);
  RegistryData data;
  const auto names = open ? std::optional(std::pair(open->root, open->path)) : std::nullopt;
  const auto code = with_open_key<false>(machine_, names, open ? open->access : 0, reg::kQueryValue,
                                         [&](const SimRegistryKey& k) -> std::uint32_t {
                                           const SimRegistryValue* v = find_value(k, name);
                                           if (!v) return win32::kFileNotFound;
                                           if (v->data.size() > capacity)
                                             return reg::kErrorMoreData;
                                           data = {v->type, v->data};
                                           return 0;
                                         });
  if (code) return sys_fail(code);
  return data;
}

SysResult<void> SimRegistry::set_value(RegistryKey key, const std::string& name,
                                       const RegistryData& data) {
  if (auto code = machine_.faults().check("RegSetValueExW")) return sys_fail(*code);
  const auto open = handle(key);
  const auto names = open ? std::optional(std::pair(open->root, open->path)) : std::nullopt;
  const auto code = with_open_key<true>(machine_, names, open ? open->access : 0, reg::kSetValue,
                                        [&](SimRegistryKey& k) -> std::uint32_t {
                                          if (is_root(k.path)) return win32::kAccessDenied;
                                          if (SimRegistryValue* v = find_value(k, name)) {
                                            v->type = data.type;
                                            v->data = data.bytes;
                                          } else {
                                            k.values.push_back({name, data.type, data.bytes});
                                          }
                                          return 0;
                                        });
  if (code) return sys_fail(code);
  return {};
}

SysResult<void> SimRegistry::delete_value(RegistryKey key, const std::string& name) {
  if (auto code = machine_.faults().check("RegDeleteValueW")) return sys_fail(*code);
  const auto open = handle(key);
  const auto names = open ? std::optional(std::pair(open->root, open->path)) : std::nullopt;
  const auto code = with_open_key<true>(
      machine_, names, open ? open->access : 0, reg::kSetValue,
      [&](SimRegistryKey& k) -> std::uint32_t {
        const auto before = k.values.size();
        std::erase_if(k.values,
                      [&](const auto& v) { return text::equal_ignoring_ascii_case(v.name, name); });
        return k.values.size() == before ? win32::kFileNotFound : 0;
      });
  if (code) return sys_fail(code);
  return {};
}

SysResult<void> SimRegistry::delete_key(RegistryRoot root, const std::string& path) {
  if (auto code = machine_.faults().check("RegDeleteKeyExW")) return sys_fail(*code);
  const std::string root_name = registry_root_name(root);
  const auto parts = components(path);
  const std::string key_path = join(parts, parts.size());
  if (is_root(key_path)) return sys_fail(win32::kAccessDenied);
  std::uint32_t result = 0;
  machine_.mutate(MachineArea::registry, [&](MachineState& s) {
    const SimRegistryKey* k = find_key(s, root_name, key_path);
    if (!k) {
      result = win32::kFileNotFound;
      return;
    }
    if (k->deny_access & reg::kDelete) {
      result = win32::kAccessDenied;
      return;
    }
    for (const auto& other : s.registry) {
      if (!text::equal_ignoring_ascii_case(other.root, root_name)) continue;
      const auto other_parts = components(other.path);
      if (other_parts.size() > parts.size() &&
          text::equal_ignoring_ascii_case(join(other_parts, parts.size()), key_path)) {
        result = win32::kAccessDenied;
        return;
      }
    }
    std::erase_if(s.registry, [&](const SimRegistryKey& candidate) {
      return text::equal_ignoring_ascii_case(candidate.root, root_name) &&
             text::equal_ignoring_ascii_case(candidate.path, key_path);
    });
  });
  if (result) return sys_fail(result);
  return {};
}

SysResult<std::string> SimRegistry::enum_key(RegistryKey key, std::uint32_t index) {
  if (auto code = machine_.faults().check("RegEnumKeyExW")) return sys_fail(*code);
  const auto open = handle(key);
  if (!open) return sys_fail(win32::kInvalidHandle);
  if ((open->access & reg::kEnumerateSubKeys) == 0) return sys_fail(win32::kAccessDenied);
  // A handle to a key another program deleted answers that, as Windows does.
  std::optional<std::vector<std::string>> listed = machine_.with_state(
      MachineArea::registry, [&](const MachineState& s) -> std::optional<std::vector<std::string>> {
    if (!is_root(open->path) && !find_key(s, open->root, open->path)) return std::nullopt;
    std::vector<std::string> out;
    const auto depth = components(open->path).size();
    for (const auto& k : s.registry) {
      if (!text::equal_ignoring_ascii_case(k.root, open->root)) continue;
      const auto parts = components(k.path);
      if (parts.size() == depth + 1 &&
          text::equal_ignoring_ascii_case(join(parts, depth), open->path))
        out.push_back(parts.back());
    }
    return out;
  });
  if (!listed) return sys_fail(win32::kKeyDeleted);
  std::vector<std::string>& children = *listed;
  // The registry lists subkeys in case-insensitive alphabetical order.
  std::sort(children.begin(), children.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
  });
  if (index >= children.size()) return sys_fail(win32::kNoMoreItems);
  return children[index];
}

SysResult<std::string> SimRegistry::enum_value(RegistryKey key, std::uint32_t index) {
  if (auto code = machine_.faults().check("RegEnumValueW")) return sys_fail(*code);
  const auto open = handle(key);
  std::string name;
  const auto names = open ? std::optional(std::pair(open->root, open->path)) : std::nullopt;
  const auto code = with_open_key<false>(machine_, names, open ? open->access : 0, reg::kQueryValue,
                                         [&](const SimRegistryKey& k) -> std::uint32_t {
                                           if (index >= k.values.size()) return win32::kNoMoreItems;
                                           name = k.values[index].name;
                                           return 0;
                                         });
  if (code) return sys_fail(code);
  return name;
}

SysResult<void> SimRegistry::close_key(RegistryKey key) {
  if (auto code = machine_.faults().check("RegCloseKey")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  if (handles_.erase(key.value) == 0) return sys_fail(win32::kInvalidHandle);
  return {};
}

void SimRegistry::outside_set_value(RegistryRoot root, const std::string& path,
                                    const std::string& name, const RegistryData& data) {
  const auto parts = components(path);
  const std::string root_name = registry_root_name(root);
  machine_.mutate(MachineArea::registry, [&](MachineState& s) {
    for (std::size_t depth = 1; depth <= parts.size(); ++depth)
      if (!find_key(s, root_name, join(parts, depth)))
        s.registry.push_back({root_name, join(parts, depth), {}, 0});
    SimRegistryKey* k = find_key(s, root_name, join(parts, parts.size()));
    if (SimRegistryValue* v = find_value(*k, name)) {
      v->type = data.type;
      v->data = data.bytes;
    } else {
      k->values.push_back({name, data.type, data.bytes});
    }
  });
}

void SimRegistry::outside_delete_key(RegistryRoot root, const std::string& path) {
  const std::string root_name = registry_root_name(root);
  const auto parts = components(path);
  const std::string key_path = join(parts, parts.size());
  machine_.mutate(MachineArea::registry, [&](MachineState& s) {
    std::erase_if(s.registry, [&](const SimRegistryKey& k) {
      const auto below = components(k.path);
      return text::equal_ignoring_ascii_case(k.root, root_name) && below.size() >= parts.size() &&
             text::equal_ignoring_ascii_case(join(below, parts.size()), key_path);
    });
  });
}

void SimRegistry::outside_delete_value(RegistryRoot root, const std::string& path,
                                       const std::string& name) {
  const std::string root_name = registry_root_name(root);
  const auto parts = components(path);
  machine_.mutate(MachineArea::registry, [&](MachineState& s) {
    if (SimRegistryKey* k = find_key(s, root_name, join(parts, parts.size())))
      std::erase_if(k->values,
                    [&](const auto& v) { return text::equal_ignoring_ascii_case(v.name, name); });
  });
}

std::optional<RegistryData> SimRegistry::value(RegistryRoot root, const std::string& path,
                                               const std::string& name) {
  const std::string root_name = registry_root_name(root);
  const auto parts = components(path);
  return machine_.with_state(
      MachineArea::registry, [&](const MachineState& s) -> std::optional<RegistryData> {
        const SimRegistryKey* k = find_key(s, root_name, join(parts, parts.size()));
        if (!k) return std::nullopt;
        const SimRegistryValue* v = find_value(*k, name);
        if (!v) return std::nullopt;
        return RegistryData{v->type, v->data};
      });
}

bool SimRegistry::key_exists(RegistryRoot root, const std::string& path) {
  const std::string root_name = registry_root_name(root);
  const auto parts = components(path);
  return machine_.with_state(MachineArea::registry, [&](const MachineState& s) {
    return find_key(s, root_name, join(parts, parts.size())) != nullptr;
  });
}

void SimRegistry::deny_access(RegistryRoot root, const std::string& path, std::uint32_t rights) {
  const std::string root_name = registry_root_name(root);
  const auto parts = components(path);
  machine_.mutate(MachineArea::registry, [&](MachineState& s) {
    for (std::size_t depth = 1; depth <= parts.size(); ++depth)
      if (!find_key(s, root_name, join(parts, depth)))
        s.registry.push_back({root_name, join(parts, depth), {}, 0});
    find_key(s, root_name, join(parts, parts.size()))->deny_access = rights;
  });
}

std::size_t SimRegistry::open_key_count() {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

}  // namespace kova::platform::sim
