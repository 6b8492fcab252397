/*
 * Seals and opens byte strings with libsodium's secretbox under a key kept per user in the
 * machine's identity state. Sealing and opening take the key from the same lookup, so a blob opens
 * only while its user's stored key stays the same. A blob is the 4-byte tag, a 24-byte nonce and
 * the sealed bytes, which are 16 bytes longer than the plain text.
 */
#include "platform/sim/security/sim_data_protection.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/text.h"

namespace kova::platform::sim {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Every blob starts with this tag, then the nonce, then the sealed bytes.
constexpr std::string_view kBlobTag = "KDPB";

std::string hex_of(const Key& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Gives nothing unless the text is exactly 64 hex digits, so a damaged stored key counts as no
// key.
std::optional<Key> key_of(const std::string& hex) {
  Key key{};
  if (hex.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = text::hex_digit(hex[2 * i]), lo = text::hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return key;
}

std::string current_user(SimMachine& machine) {
  return machine.with_state(MachineArea::identity, [](const MachineState& s) { return s.user_name; });
}

// The user's key; made (and kept for every later process) when the user has none.
Key user_key(SimMachine& machine, std::string_view user) {
  std::optional<Key> found;
  machine.mutate(MachineArea::identity, [&](MachineState& s) {
    const auto it = std::ranges::find_if(s.protection_keys, [&](const auto& k) { return text::ascii_lower(k.user) == text::ascii_lower(user); });
    if (it != s.protection_keys.end()) found = key_of(it->key_hex);
    if (found) return;
    Key made{};
    randombytes_buf(made.data(), made.size());
    // An entry whose hex did not parse is overwritten in place and gets no twin; blobs sealed
    // under its former key no longer open.
    if (it != s.protection_keys.end())
      it->key_hex = hex_of(made);
    else
      s.protection_keys.push_back({std::string(user), hex_of(made)});
    found = made;
  });
  return *found;
}

std::string seal(const Key& key, std::span<const char> plain) {
  std::string blob(kBlobTag);
  std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
  // A fresh nonce for each blob makes two seals of the same text differ, so blobs cannot be
  // compared to compare their contents.
  randombytes_buf(nonce.data(), nonce.size());
  blob.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  std::string sealed(plain.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce.data(), key.data());
  return blob + sealed;
}

}  // namespace

SysResult<std::string> SimDataProtection::protect(std::span<const char> plain) {
  if (auto code = machine_.faults().check("CryptProtectData")) return sys_fail(*code);
  return seal(user_key(machine_, current_user(machine_)), plain);
}

SysResult<std::string> SimDataProtection::unprotect(std::span<const char> blob) {
  if (auto code = machine_.faults().check("CryptUnprotectData")) return sys_fail(*code);
  const std::size_t head = kBlobTag.size() + crypto_secretbox_NONCEBYTES;
  // The shortest blob that passes has 4 + 24 + 16 = 44 bytes and holds an empty text. The length
  // check also keeps the subtraction that sizes the plain text from wrapping around.
  if (blob.size() < head + crypto_secretbox_MACBYTES || std::string_view(blob.data(), kBlobTag.size()) != kBlobTag)
    return sys_fail(kBadProtectedData);
  const Key key = user_key(machine_, current_user(machine_));
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kBlobTag.size());
  std::string plain(blob.size() - head - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 reinterpret_cast<const unsigned char*>(blob.data() + head), blob.size() - head,
                                 nonce, key.data()) != 0)
    return sys_fail(kBadProtectedData);
  return plain;
}

std::string protect_for_user(SimMachine& machine, std::string_view user, std::string_view plain) {
  return seal(user_key(machine, user), std::span<const char>(plain.data(), plain.size()));
}

}  // namespace kova::platform::sim
