/*
 * Decodes replay text into kernel events stamped on the machine's counter. The header is read
 * first, and the names a replay may use for processes and threads are resolved once against the
 * machine state. Each further line then goes through a reader that checks its fields, and a
 * payload step that builds the user data from them or takes it from hexadecimal text. The first
 * error ends the decoding, so a caller gets either the full sorted list or one message.
 */
#include "platform/sim/trace/sim_trace_replay.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "json/reader.h"

namespace kova::platform::sim {
namespace {

using json::Value;

// The views point into the given text, which must outlive them. Blank lines are dropped before
// anything is counted, so the line numbers in error messages count only the lines kept here.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) out.push_back(line);
    // A last line without a newline ends here. Without this break, end + 1 would wrap to 0,
    // nothing would be removed and the loop would never finish.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Takes the whole text or nothing: "0x1F" gives 31, while "1F", "0x", "0x1G" and values over 64
// bits give nullopt. The size test comes first so that the prefix can be indexed.
std::optional<std::uint64_t> hex_number(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), out, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Who the references of a replay name on this machine.
struct References {
  std::uint32_t self_pid = 0;
  std::uint32_t self_tid = 0;
  std::uint32_t game_pid = 0;
  std::vector<std::uint32_t> game_tids;
};

// Looks only at processes that still run. When no game matches, game_pid stays 0, which becomes an
// error only if a line refers to the game.
References references_on(const MachineState& s, std::uint32_t self_pid, const std::string& game) {
  References refs;
  refs.self_pid = self_pid;
  const SimProcess* found = nullptr;
  for (const auto& p : s.processes) {
    if (p.exit_filetime != 0) continue;
    if (p.pid == self_pid && !p.threads.empty()) refs.self_tid = p.threads.front().tid;
    const bool is_game = game.empty() ? p.frames.has_value() : text::equal_ignoring_ascii_case(p.exe_name, game);
    // The first match wins, but the loop goes on because the consuming process may come later in
    // the list.
    if (!found && is_game) found = &p;
  }
  if (found) {
    refs.game_pid = found->pid;
    // Ended threads are left out, so "game#2" is the second thread still running.
    for (const auto& t : found->threads)
      if (t.exit_filetime == 0) refs.game_tids.push_back(t.tid);
  }
  return refs;
}

// Reads the typed fields of one event line and turns a missing or mistyped one into an error that
// carries the line's number. It keeps references to the parsed line and the resolved ids, so both
// must outlive it.
class EventReader {
 public:
  EventReader(const Value& line, const References& refs, std::size_t number)
      : line_(line), refs_(refs), number_(number) {}

  // The fallback stands in only for an absent key; a key that is present with an unusable value is
  // an error even when a fallback is given.
  Result<std::uint64_t> number(std::string_view key, std::optional<std::uint64_t> fallback = std::nullopt) {
    const Value* v = line_.find(key);
    if (!v) {
      if (fallback) return *fallback;
      return bad(std::string("missing \"") + std::string(key) + "\"");
    }
    if (auto n = v->as_u64()) return *n;
    if (auto s = v->as_string())
      if (auto n = hex_number(*s)) return *n;
    return bad(std::string("\"") + std::string(key) + "\" must be a non-negative number");
  }
  Result<std::int64_t> signed_number(std::string_view key) {
    const Value* v = line_.find(key);
    if (!v || !v->as_i64()) return bad(std::string("\"") + std::string(key) + "\" must be an integer");
    return *v->as_i64();
  }
  // A process or thread: a number or a reference.
  Result<std::uint32_t> id(std::string_view key, bool thread) {
    const Value* v = line_.find(key);
    // An absent id reads as 0 and is no error, so a line can leave out the ids it doesn't care
    // about.
    if (!v) return 0u;
    if (auto n = v->as_u64()) return static_cast<std::uint32_t>(*n);
    const std::string* s = v->as_string();
    if (!s) return bad(std::string("\"") + std::string(key) + "\" must be an id or a reference");
    if (*s == "self") return thread ? refs_.self_tid : refs_.self_pid;
    if (s->starts_with("game")) {
      if (refs_.game_pid == 0) return bad("no game runs for \"" + *s + "\"");
      if (!thread && *s == "game") return refs_.game_pid;
      // References count from 1: "game" as a thread keeps index 1, and "game#3" parses 3 and
      // returns game_tids[2]. "game#", "game#0" and "game#2x" are refused, so index - 1 can't
      // wrap.
      std::size_t index = 1;
      if (s->size() > 4) {
        if ((*s)[4] != '#') return bad("unknown reference \"" + *s + "\"");
        const auto [end, ec] = std::from_chars(s->data() + 5, s->data() + s->size(), index);
        if (ec != std::errc() || end != s->data() + s->size() || index == 0)
          return bad("unknown reference \"" + *s + "\"");
      }
      if (index > refs_.game_tids.size()) return bad("the game has no thread " + std::to_string(index));
      return refs_.game_tids[index - 1];
    }
    return bad("unknown reference \"" + *s + "\"");
  }
  Result<std::string> text(std::string_view key) {
    const Value* v = line_.find(key);
    if (!v || !v->as_string()) return bad(std::string("\"") + std::string(key) + "\" must be text");
    return *v->as_string();
  }
  const Value* find(std::string_view key) const { return line_.find(key); }
  // Returns the bare unexpected value, which converts to a Result of whatever type the calling
  // method returns.
  std::unexpected<Error> bad(const std::string& what) const {
    return std::unexpected(Error{"kevt line " + std::to_string(number_) + ": " + what});
  }

 private:
  const Value& line_;
  const References& refs_;
  std::size_t number_;
};

// The even length checked first keeps text[i + 1] in range. "0aFF" becomes the bytes 10 and 255,
// and an empty text gives empty user data.
Result<std::vector<std::uint8_t>> hex_bytes(const std::string& text) {
  if (text.size() % 2 != 0) return fail("\"hex\" needs whole bytes");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The parameter doesn't hide the namespace here, since a name before :: is looked up only
    // among namespaces and types.
    const int hi = text::hex_digit(text[i]);
    const int lo = text::hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return fail("\"hex\" holds a non-hexadecimal character");
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The short names match in lower case only; other text has to parse as a GUID.
std::optional<Guid> class_guid(const std::string& name) {
  if (name == "image") return kImageClass;
  if (name == "thread") return kThreadClass;
  if (name == "fileio") return kFileIoClass;
  if (name == "perfinfo") return kPerfInfoClass;
  return guid_from_text(name);
}

// Scales ticks of the replay's counter to the machine's.
std::int64_t scaled(std::int64_t ticks, std::int64_t from, std::int64_t to) {
  // Also keeps a zero frequency away from the division below.
  if (from == to || from <= 0) return ticks;
  // Multiplying before dividing keeps the fraction: 3 ticks from 2 to 10 per second give 15, where
  // dividing first would give 10. The product needs 128 bits, as 10^13 ticks times 10^7 already
  // exceeds 64.
  return static_cast<std::int64_t>(static_cast<__int128>(ticks) * to / from);
}

// Picks the payload builder by provider and, for threads, by opcode. The stamp must already be on
// the machine's counter, because the start tick of a routine is derived from it.
Result<std::vector<std::uint8_t>> payload(EventReader& in, const Guid& provider, std::uint8_t opcode,
                                          std::uint8_t version, std::uint16_t flags, std::int64_t stamp,
                                          const ReplayHeader& header, std::int64_t frequency) {
  // Hexadecimal data comes before the class branches, so it works for a provider or opcode that
  // has no fields of its own.
  if (const Value* hex = in.find("hex")) {
    if (!hex->as_string()) return in.bad("\"hex\" must be text");
    auto bytes = hex_bytes(*hex->as_string());
    if (!bytes) return in.bad(bytes.error().message);
    return bytes;
  }
  if (provider == kPerfInfoClass) {
    auto elapsed = in.signed_number("elapsed");
    auto routine = in.number("routine");
    if (!elapsed) return std::unexpected(elapsed.error());
    if (!routine) return std::unexpected(routine.error());
    // The elapsed ticks are in the replay's unit and the stamp in the machine's. With 30 ticks at
    // 1 MHz, a 10 MHz counter and a stamp of 5000, the start is 5000 - 300 = 4700.
    const std::int64_t start = stamp - scaled(*elapsed, header.frequency, frequency);
    return perfinfo_payload(opcode, static_cast<std::uint64_t>(start), *routine);
  }
  if (provider == kImageClass) {
    auto base = in.number("base");
    auto size = in.number("size");
    auto name = in.text("name");
    auto pid = in.id("process", false);
    if (!base) return std::unexpected(base.error());
    if (!size) return std::unexpected(size.error());
    if (!name) return std::unexpected(name.error());
    if (!pid) return std::unexpected(pid.error());
    return image_payload(*base, *size, *pid, text::utf8_to_utf16(*name));
  }
  if (provider == kThreadClass) {
    if (opcode >= 1 && opcode <= 4) {
      auto pid = in.id("process", false);
      auto tid = in.id("thread", true);
      if (!pid) return std::unexpected(pid.error());
      if (!tid) return std::unexpected(tid.error());
      return thread_payload(*pid, *tid);
    }
    if (opcode == 36) {
      auto next = in.id("new", true);
      auto old = in.id("old", true);
      auto state = in.number("old_state", 5);
      if (!next) return std::unexpected(next.error());
      if (!old) return std::unexpected(old.error());
      if (!state) return std::unexpected(state.error());
      return cswitch_payload(*next, *old, static_cast<std::uint8_t>(*state));
    }
    if (opcode == 50) {
      auto tid = in.id("thread", true);
      auto adjust = in.number("adjust", 0);
      if (!tid) return std::unexpected(tid.error());
      if (!adjust) return std::unexpected(adjust.error());
      return ready_payload(*tid, static_cast<std::uint8_t>(*adjust));
    }
  }
  if (provider == kFileIoClass) {
    auto tid = in.id("thread", true);
    auto size = in.number("size");
    if (!tid) return std::unexpected(tid.error());
    if (!size) return std::unexpected(size.error());
    return file_io_payload(version, (flags & 0x20) != 0, *tid, static_cast<std::uint32_t>(*size));
  }
  // Reached by providers without a field form and by thread opcodes other than 1 to 4, 36 and 50.
  return in.bad("this event needs \"hex\" user data");
}

}  // namespace

Result<ReplayHeader> read_replay_header(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.empty()) return fail("kevt: empty replay");
  auto head = json::parse(lines.front());
  if (!head || !head->is_object() || !head->find("kevt")) return fail("kevt: the first line must be the header");
  ReplayHeader header;
  const Value* frequency = head->find("frequency");
  // Zero is refused because scaled would then pass the ticks through unconverted.
  if (!frequency || !frequency->as_u64() || *frequency->as_u64() == 0)
    return fail("kevt: the header needs a positive \"frequency\"");
  header.frequency = static_cast<std::int64_t>(*frequency->as_u64());
  if (const Value* lost = head->find("events_lost")) {
    if (!lost->as_u64()) return fail("kevt: \"events_lost\" must be a count");
    header.events_lost = static_cast<std::uint32_t>(*lost->as_u64());
  }
  if (const Value* game = head->find("game")) {
    if (!game->as_string()) return fail("kevt: \"game\" must be an executable name");
    header.game = *game->as_string();
  }
  return header;
}

// Starts at the second kept line, as the first is the header; a replay with only a header gives an
// empty list.
Result<std::vector<SimTraceEvent>> decode_replay(std::string_view text, const MachineState& machine,
                                                 std::uint32_t self_pid, std::int64_t start_qpc) {
  auto header = read_replay_header(text);
  if (!header) return std::unexpected(header.error());
  const std::int64_t frequency = machine.timer.counter_frequency;
  const References refs = references_on(machine, self_pid, header->game);
  const auto lines = lines_of(text);
  std::vector<SimTraceEvent> events;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = json::parse(lines[i]);
    if (!line || !line->is_object()) return fail("kevt line " + std::to_string(i + 1) + ": not a JSON object");
    EventReader in(*line, refs, i + 1);
    SimTraceEvent e;
    auto at = in.signed_number("t");
    auto klass = in.text("class");
    auto opcode = in.number("opcode");
    auto version = in.number("version", 2);
    auto flags = in.number("flags", 0);
    auto pid = in.id("pid", false);
    auto tid = in.id("tid", true);
    // Reports the first failure in the order of this list, so a line lacking both "t" and "class"
    // names "t". The dereferences below rely on all seven having passed.
    for (const auto* failed : {at ? nullptr : &at.error(), klass ? nullptr : &klass.error(),
                               opcode ? nullptr : &opcode.error(), version ? nullptr : &version.error(),
                               flags ? nullptr : &flags.error(), pid ? nullptr : &pid.error(),
                               tid ? nullptr : &tid.error()})
      if (failed) return std::unexpected(*failed);
    const auto provider = class_guid(*klass);
    if (!provider) return in.bad("unknown class \"" + *klass + "\"");
    e.provider = *provider;
    e.opcode = static_cast<std::uint8_t>(*opcode);
    e.version = static_cast<std::uint8_t>(*version);
    e.flags = static_cast<std::uint16_t>(*flags);
    e.pid = *pid;
    e.tid = *tid;
    // With a replay at 1 MHz and a counter at 10 MHz, "t" 2000 lands 20000 ticks after start_qpc.
    // This has to precede the payload call, which takes the stamp.
    e.stamp = start_qpc + scaled(*at, header->frequency, frequency);
    auto data = payload(in, e.provider, e.opcode, e.version, e.flags, e.stamp, *header, frequency);
    if (!data) return std::unexpected(data.error());
    e.data = std::move(*data);
    events.push_back(std::move(e));
  }
  // Lines may come in any order. Scaling to a slower counter can make different times equal, and
  // the stable sort then leaves those events as the file has them.
  std::stable_sort(events.begin(), events.end(),
                   [](const SimTraceEvent& a, const SimTraceEvent& b) { return a.stamp < b.stamp; });
  return events;
}

}  // namespace kova::platform::sim
