/*
 * Works out when a simulated mouse reports from a SimMouse alone, with no stored schedule. A
 * report's time is since_filetime plus its nominal offset plus a repeatable stray, so the same
 * mouse and index give the same time on every call. The reverse lookup searches the nominal
 * offsets only. apply_mouse_request changes the mouse under the machine's lock and moves
 * since_filetime, which restarts report numbering at 0.
 */
#include "platform/sim/desktop/sim_mouse.h"

#include <string>

#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint64_t kFiletimeTicksPerSecond = 10'000'000;
constexpr std::uint64_t kFiletimePerMs = 10'000;
constexpr std::uint32_t kMaxJitterUs = 1'000'000;
constexpr std::uint32_t kMaxPauseMs = 600'000;

using Wide = unsigned __int128;

// At 125 Hz a stroke holds 250 * 125 / 1000 = 31 reports. Below 4 Hz the division gives 0, and the
// 1 keeps nominal_offset from dividing by zero.
std::uint64_t reports_per_stroke(const SimMouse& m) {
  const std::uint64_t n = std::uint64_t{kMouseStrokeMs} * m.rate_hz / 1000;
  return n == 0 ? 1 : n;
}

// Report `index`'s own time after the mouse last changed, without its stray. Counted
// from the start of its stroke, so that rounding never adds up over a long run.
std::uint64_t nominal_offset(const SimMouse& m, std::uint64_t index) {
  // Needs a nonzero rate_hz, which both callers check first. The 128-bit product keeps a large k
  // from overflowing.
  const auto at = [&](std::uint64_t k) {
    return static_cast<std::uint64_t>(Wide{k} * kFiletimeTicksPerSecond / m.rate_hz);
  };
  if (m.pause_ms == 0) return at(index);
  const std::uint64_t per_stroke = reports_per_stroke(m);
  const std::uint64_t cycle = at(per_stroke) + std::uint64_t{m.pause_ms} * kFiletimePerMs;
  // At 1000 Hz with a 100 ms pause a cycle is 2,500,000 + 1,000,000 units, so report 251 falls at
  // 3,500,000 + 10,000.
  return index / per_stroke * cycle + at(index % per_stroke);
}

// How far report `index` strays from its own time, in FILETIME units: the same run
// of the same mouse strays the same way.
std::int64_t stray(const SimMouse& m, std::uint64_t index) {
  if (m.jitter_us == 0) return 0;
  std::uint64_t x = (index + 1) * 0x9E3779B97F4A7C15ULL ^ m.since_filetime;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  const std::uint64_t span = std::uint64_t{m.jitter_us} * 2 + 1;
  // The remainder runs from 0 to 2 * jitter_us, so subtracting jitter_us centres it on zero; a
  // microsecond is 10 FILETIME units. A jitter of 5 gives -50 to +50.
  return (static_cast<std::int64_t>(x % span) - static_cast<std::int64_t>(m.jitter_us)) * 10;
}

Result<std::optional<std::uint32_t>> whole_number(const json::Value& request, const char* key,
                                                  std::uint32_t low, std::uint32_t high) {
  const json::Value* v = request.find(key);
  // An absent key is a success holding an empty optional, so callers can tell "leave as it is"
  // from a bad value.
  if (!v) return std::optional<std::uint32_t>();
  const auto n = v->as_u64();
  if (!n || *n < low || *n > high)
    return fail("\"" + std::string(key) + "\" must be a whole number from " + std::to_string(low) +
                " to " + std::to_string(high));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

}  // namespace

std::optional<std::uint64_t> mouse_report_filetime(const SimMouse& mouse, std::uint64_t index) {
  if (!mouse.moving || mouse.rate_hz == 0) return std::nullopt;
  const std::int64_t at =
      static_cast<std::int64_t>(nominal_offset(mouse, index)) + stray(mouse, index);
  // A negative sum is raised to 0, so no report comes before the mouse's last change.
  return mouse.since_filetime + static_cast<std::uint64_t>(at < 0 ? 0 : at);
}

std::uint64_t first_mouse_report_after(const SimMouse& mouse, std::uint64_t filetime) {
  if (!mouse.moving || mouse.rate_hz == 0 || filetime < mouse.since_filetime) return 0;
  const std::uint64_t elapsed = filetime - mouse.since_filetime;
  // No more reports fit before `elapsed` than an unpaused mouse makes.
  std::uint64_t low = 0;
  // The extra 2 covers rounding down: at 3 Hz with 3,333,333 units elapsed the quotient is 0,
  // report 1 falls exactly on that time, and the answer is report 2.
  std::uint64_t high =
      static_cast<std::uint64_t>(Wide{elapsed} * mouse.rate_hz / kFiletimeTicksPerSecond) + 2;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (nominal_offset(mouse, mid) > elapsed)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

Result<json::Value> apply_mouse_request(SimMachine& machine, const json::Value& request) {
  auto rate = whole_number(request, "rate_hz", 1, kMouseMaxRateHz);
  if (!rate) return std::unexpected(rate.error());
  auto jitter = whole_number(request, "jitter_us", 0, kMaxJitterUs);
  if (!jitter) return std::unexpected(jitter.error());
  auto pause = whole_number(request, "pause_ms", 0, kMaxPauseMs);
  if (!pause) return std::unexpected(pause.error());
  std::optional<bool> moving;
  if (const json::Value* v = request.find("moving")) {
    moving = v->as_bool();
    if (!moving) return fail("\"moving\" must be true or false");
  }
  // Every member has been checked by now, so a bad request leaves the mouse untouched.
  const std::uint64_t now = machine.clock().precise_filetime();
  SimMouse after;
  machine.mutate(MachineArea::devices, [&](MachineState& s) {
    SimMouse& m = s.mouse;
    if (*rate) m.rate_hz = **rate;
    if (*jitter) m.jitter_us = **jitter;
    if (*pause) m.pause_ms = **pause;
    if (moving) m.moving = *moving;
    m.since_filetime = now;
    after = m;
  });
  return json::Value::object({{"rate_hz", after.rate_hz},
                              {"moving", after.moving},
                              {"jitter_us", after.jitter_us},
                              {"pause_ms", after.pause_ms}});
}

}  // namespace kova::platform::sim
