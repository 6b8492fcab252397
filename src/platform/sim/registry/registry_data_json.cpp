#include "platform/sim/registry/registry_data_json.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "platform/registry.h"

namespace kova::platform::sim {
namespace {

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 8> kTypeNames{{
    {reg::kNone, "REG_NONE"},
    {reg::kSz, "REG_SZ"},
    {reg::kExpandSz, "REG_EXPAND_SZ"},
    {reg::kBinary, "REG_BINARY"},
    {reg::kDword, "REG_DWORD"},
    {reg::kDwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
    {reg::kMultiSz, "REG_MULTI_SZ"},
    {reg::kQword, "REG_QWORD"},
}};

// The natural form of the data, or null when its type has none.
json::Value natural_form(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
  switch (type) {
    case reg::kSz:
    case reg::kExpandSz: {
      std::u16string units = registry_utf16_units(bytes);
      if (!units.empty() && units.back() == u'\0') units.pop_back();
      return json::Value(text::utf16_to_utf8(units));
    }
    case reg::kMultiSz: {
      json::Value items = json::Value::array();
      std::u16string units = registry_utf16_units(bytes);
      std::size_t start = 0;
      while (start < units.size()) {
        const auto nul = units.find(u'\0', start);
        if (nul == std::u16string::npos || nul == start) break;
        items.push_back(json::Value(text::utf16_to_utf8(units.substr(start, nul - start))));
        start = nul + 1;
      }
      return items;
    }
    case reg::kDword:
    case reg::kQword: {
      std::uint64_t n = 0;
      for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) n |= std::uint64_t{bytes[i]} << (8 * i);
      return json::Value(n);
    }
    default:
      return json::Value();
  }
}

// The bytes a natural form stands for.
std::optional<std::vector<std::uint8_t>> bytes_of(std::uint32_t type, const json::Value& data) {
  switch (type) {
    case reg::kSz:
    case reg::kExpandSz:
      if (const std::string* s = data.as_string()) return reg_sz(*s, type).bytes;
      return std::nullopt;
    case reg::kMultiSz: {
      const json::Array* items = data.as_array();
      if (!items) return std::nullopt;
      std::vector<std::string> texts;
      for (const auto& item : *items) {
        if (!item.as_string()) return std::nullopt;
        texts.push_back(*item.as_string());
      }
      return reg_multi_sz(texts).bytes;
    }
    case reg::kDword:
      if (auto n = data.as_u64(); n && *n <= 0xFFFFFFFFull) return reg_dword(static_cast<std::uint32_t>(*n)).bytes;
      return std::nullopt;
    case reg::kQword:
      if (auto n = data.as_u64()) return reg_qword(*n).bytes;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

json::Decoded<SimRegistryValue> decode_registry_value(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a registry value"));
  SimRegistryValue out;
  const json::Value* name = v.find("name");
  if (!name || !name->as_string()) return std::unexpected(json::custom_error(v, "registry value without a name"));
  out.name = *name->as_string();
  const json::Value* type = v.find("type");
  if (!type) return std::unexpected(json::custom_error(v, "registry value without a type"));
  if (auto n = type->as_u64(); n && *n <= 0xFFFFFFFFull) {
    out.type = static_cast<std::uint32_t>(*n);
  } else if (const std::string* t = type->as_string()) {
    bool known = false;
    for (const auto& [code, text] : kTypeNames)
      if (text == *t) out.type = code, known = true;
    if (!known) return std::unexpected(json::custom_error(*type, "unknown registry type " + *t));
  } else {
    return std::unexpected(json::invalid_type(*type, "a registry type"));
  }
  if (const json::Value* hex = v.find("hex")) {
    auto bytes = hex->as_string() ? from_hex(*hex->as_string()) : std::nullopt;
    if (!bytes) return std::unexpected(json::custom_error(*hex, "invalid hex registry data"));
    out.data = std::move(*bytes);
    return out;
  }
  const json::Value* data = v.find("data");
  if (!data) return std::unexpected(json::custom_error(v, "registry value without data"));
  auto bytes = bytes_of(out.type, *data);
  if (!bytes) return std::unexpected(json::custom_error(*data, "registry data does not fit its type"));
  out.data = std::move(*bytes);
  return out;
}

json::Value encode_registry_value(const SimRegistryValue& value) {
  json::Value out = json::Value::object();
  out.push("name", json::Value(value.name));
  json::Value type(value.type);
  for (const auto& [code, text] : kTypeNames)
    if (code == value.type) type = json::Value(text);
  out.push("type", std::move(type));
  const json::Value natural = natural_form(value.type, value.data);
  if (!natural.is_null() && bytes_of(value.type, natural) == value.data) {
    out.push("data", natural);
  } else {
    out.push("hex", json::Value(to_hex(value.data)));
  }
  return out;
}

}  // namespace kova::platform::sim
