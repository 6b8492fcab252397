/*
 * Lays out the user data of kernel events as raw bytes. Each builder starts from a zero-filled
 * buffer and writes the fields it knows at fixed offsets through one helper, so bytes that no
 * field covers stay zero. The builders share no state and don't check their arguments; the caller
 * keeps opcode, version and header width in step with the event's header fields.
 */
#include "platform/sim/trace/sim_trace_events.h"

#include <cstring>

namespace kova::platform::sim {
namespace {

// The type of the value decides how many bytes are written, so callers pass exact-width types.
// Writing at out.size() appends, because the buffer grows to fit.
template <class T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  if (out.size() < at + sizeof(T)) out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));  // x86-64: little-endian, as Windows writes it
}

}  // namespace

std::vector<std::uint8_t> perfinfo_payload(std::uint8_t opcode, std::uint64_t start_tick, std::uint64_t routine) {
  std::vector<std::uint8_t> out(16);
  put(out, 0, start_tick);
  put(out, 8, routine);
  // ISRs add ReturnValue, Vector and a reserved byte; the message-signalled form
  // adds the message number.
  if (opcode == 67) out.resize(20);
  if (opcode == 50) out.resize(24);
  return out;
}

std::vector<std::uint8_t> image_payload(std::uint64_t base, std::uint64_t size, std::uint32_t pid,
                                        std::u16string_view file_name) {
  std::vector<std::uint8_t> out(56);
  put(out, 0, base);
  put(out, 8, size);
  put(out, 16, pid);
  put(out, 32, base);  // DefaultBase
  // Each unit appends two bytes after the fixed 56; a five-unit name ends at 66, and its
  // terminator makes 68.
  for (char16_t unit : file_name) put(out, out.size(), static_cast<std::uint16_t>(unit));
  put(out, out.size(), std::uint16_t{0});
  return out;
}

std::vector<std::uint8_t> thread_payload(std::uint32_t pid, std::uint32_t tid) {
  std::vector<std::uint8_t> out(72);
  put(out, 0, pid);
  put(out, 4, tid);
  return out;
}

std::vector<std::uint8_t> cswitch_payload(std::uint32_t new_tid, std::uint32_t old_tid, std::uint8_t old_state) {
  std::vector<std::uint8_t> out(24);
  put(out, 0, new_tid);
  put(out, 4, old_tid);
  put(out, 14, old_state);
  return out;
}

std::vector<std::uint8_t> ready_payload(std::uint32_t tid, std::uint8_t adjust_reason) {
  std::vector<std::uint8_t> out(8);
  put(out, 0, tid);
  put(out, 4, adjust_reason);
  return out;
}

std::vector<std::uint8_t> file_io_payload(std::uint8_t version, bool header_32bit, std::uint32_t tid,
                                          std::uint32_t size) {
  std::vector<std::uint8_t> out;
  if (version >= 3) {
    // Three pointers follow an 8-byte field here, so the thread lands at 8 + 3 * 4 = 20 or 8 + 3 *
    // 8 = 32.
    out.resize(header_32bit ? 36 : 48);
    put(out, header_32bit ? 20 : 32, tid);
    put(out, header_32bit ? 24 : 36, size);
  } else {
    out.resize(header_32bit ? 32 : 48);
    put(out, header_32bit ? 12 : 16, tid);
    put(out, header_32bit ? 24 : 40, size);
  }
  return out;
}

}  // namespace kova::platform::sim
