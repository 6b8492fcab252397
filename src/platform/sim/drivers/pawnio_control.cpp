/*
 * Changes the simulated driver, its registers and its mailbox words as a JSON request asks. The
 * request is first parsed in full into optionals, so malformed input is refused before the machine
 * is touched. One mutation then checks the request against the machine and applies the register,
 * the mailbox and the service state in that order. Checks that need the machine's state report
 * through a refusal text, which becomes the error after the mutation.
 */
#include "platform/sim/drivers/pawnio_control.h"

#include <string>

#include "platform/sim/drivers/pawnio_service.h"
#include "platform/sim/drivers/sim_device_io.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {
namespace {

// The mutation reaches the driver's record, the service list and the processor list, so it names
// all three areas.
constexpr MachineAreas kAreas =
    MachineArea::drivers | MachineArea::services | MachineArea::processors;

// An empty processor means the write goes to every processor.
struct MsrChange {
  std::uint32_t index = 0;
  std::uint64_t value = 0;
  std::optional<std::uint32_t> processor;
};

// Unknown members are refused before the values are read, so a misspelled "processor" cannot pass
// for a write to every processor.
Result<MsrChange> read_msr_change(const json::Value& msr) {
  if (!msr.is_object())
    return fail("\"msr\" must be an object {\"index\", \"value\", \"processor\"?}");
  for (const auto& m : *msr.as_object())
    if (m.key != "index" && m.key != "value" && m.key != "processor")
      return fail("msr: no member \"" + m.key + "\"");
  MsrChange out;
  const json::Value* index = msr.find("index");
  const json::Value* value = msr.find("value");
  // The bound is checked before the narrowing cast: 4294967295 passes, while 4294967296 is refused
  // instead of becoming 0.
  if (!index || !index->as_u64() || *index->as_u64() > 0xFFFFFFFF)
    return fail("msr: \"index\" must be a 32-bit number");
  if (!value || !value->as_u64()) return fail("msr: \"value\" must be a 64-bit number");
  out.index = static_cast<std::uint32_t>(*index->as_u64());
  out.value = *value->as_u64();
  if (const json::Value* processor = msr.find("processor")) {
    if (!processor->as_u64() || *processor->as_u64() > 0xFFFFFFFF)
      return fail("msr: \"processor\" must be a number");
    out.processor = static_cast<std::uint32_t>(*processor->as_u64());
  }
  return out;
}

// An empty word is left as it is on the machine, so an empty object is accepted and changes
// nothing.
struct MailboxChange {
  std::optional<std::uint32_t> core;
  std::optional<std::uint32_t> ring;
};

// {"core"?, "ring"?}: another tool sets the mailbox's words.
Result<MailboxChange> read_mailbox_change(const json::Value& box) {
  if (!box.is_object()) return fail("\"oc_mailbox\" must be an object {\"core\"?, \"ring\"?}");
  MailboxChange out;
  for (const auto& m : *box.as_object()) {
    if (m.key != "core" && m.key != "ring") return fail("oc_mailbox: no member \"" + m.key + "\"");
    if (!m.value.as_u64() || *m.value.as_u64() > 0xFFFFFFFF)
      return fail("oc_mailbox: \"" + m.key + "\" must be a 32-bit number");
    (m.key == "core" ? out.core : out.ring) = static_cast<std::uint32_t>(*m.value.as_u64());
  }
  return out;
}

}  // namespace

// Each member of the request is optional. With none of them the call changes nothing and just
// answers the service's state, provided the profile names the driver.
Result<json::Value> apply_pawnio_request(SimMachine& machine, const json::Value& request) {
  std::optional<std::string> state;
  if (const json::Value* s = request.find("state")) {
    if (!s->as_string()) return fail("\"state\" must be \"running\", \"stopped\" or \"absent\"");
    state = *s->as_string();
    if (*state != "running" && *state != "stopped" && *state != "absent")
      return fail("\"state\" must be \"running\", \"stopped\" or \"absent\"");
  }
  std::optional<MsrChange> change;
  if (const json::Value* msr = request.find("msr")) {
    auto read = read_msr_change(*msr);
    if (!read) return std::unexpected(read.error());
    change = *read;
  }
  std::optional<MailboxChange> mailbox;
  if (const json::Value* box = request.find("oc_mailbox")) {
    auto read = read_mailbox_change(*box);
    if (!read) return std::unexpected(read.error());
    mailbox = *read;
  }
  // These carry the outcome out of the callback, where a return ends only the callback and not
  // this function.
  std::string refusal;
  std::string now;
  machine.mutate(kAreas, [&](MachineState& s) {
    if (!s.pawnio) {
      refusal = "the machine's profile names no PawnIO driver";
      return;
    }
    if (change) {
      // Only a register already in the driver's list can be written; a request cannot add one.
      const bool known = std::any_of(s.pawnio->msrs.begin(), s.pawnio->msrs.end(),
                                     [&](const SimMsr& m) { return m.index == change->index; });
      const auto processors = static_cast<std::uint32_t>(s.cpu_sets.size());
      if (!known) {
        refusal = "the processor has no register " + std::to_string(change->index);
        return;
      }
      // Processors count from 0: with 8 CPU sets, 7 is accepted and 8 is refused.
      if (change->processor && *change->processor >= processors) {
        refusal = "the machine has no processor " + std::to_string(*change->processor);
        return;
      }
      if (change->processor) {
        write_msr(*s.pawnio, change->index, *change->processor, change->value);
      } else {
        // A machine that lists no CPU sets still gets one write, for processor 0.
        for (std::uint32_t p = 0; p < std::max(processors, 1u); ++p)
          write_msr(*s.pawnio, change->index, p, change->value);
      }
    }
    if (mailbox) {
      if (!s.pawnio->oc_mailbox) {
        refusal = "the processor has no OC mailbox";
        return;
      }
      // The core word goes to written_core and leaves the mailbox's core member alone; the ring
      // word replaces ring directly.
      if (mailbox->core) s.pawnio->oc_mailbox->written_core = *mailbox->core;
      if (mailbox->ring) s.pawnio->oc_mailbox->ring = *mailbox->ring;
    }
    if (state) set_pawnio_service_state(s, *state);
    // Read after the change and within the same mutation, so the answer shows the state this
    // request left.
    now = pawnio_service_state(s);
  });
  if (!refusal.empty()) return fail(refusal);
  return json::Value::object({{"state", now}});
}

}  // namespace kova::platform::sim
