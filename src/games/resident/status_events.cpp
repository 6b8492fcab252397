/*
 * Sends status and telemetry events through the bridge once the window check and the shared
 * sequencer let them pass. An undelivered status stays pending for a later call, while telemetry
 * is not kept.
 */
#include "games/resident/status_events.h"

#include <limits>

#include "games/resident/system_telemetry.h"
#include "json/json.h"

namespace kova::games::resident {
namespace {

// The next number after `previous`, stopping at the largest one.
std::uint64_t next_frame_sequence(std::uint64_t previous) {
  return previous == std::numeric_limits<std::uint64_t>::max() ? previous : previous + 1;
}

// Nothing known about the window lets the event through.
bool window_hidden(const RuntimeEventBridge& bridge) {
  if (!bridge.main_window_shown) return false;
  const auto shown = bridge.main_window_shown();
  // Hidden needs a successful answer of false; no answer and a failed one both count as visible.
  return shown && *shown && !**shown;
}

// Admits and sends one payload; false when it was refused or the emit failed.
bool deliver(const RuntimeEventBridge& bridge, RuntimeEventSequencer& sequencer, std::string_view event,
             std::string payload) {
  if (auto refused = sequencer.admit(payload.size())) {
    bridge.error_line("Runtime 状态协议拒绝事件: " + rejection_line(*refused));
    return false;
  }
  return bridge.emit(event, std::move(payload)).has_value();
}

}  // namespace

std::optional<RuntimeEventRejection> RuntimeEventSequencer::admit(std::size_t payload_bytes) {
  std::lock_guard hold(admit_lock_);
  // A refused attempt uses up its number too: if 7 is too large, last_accepted_ stays 6 and the
  // next attempt is 8. At the largest value the number stops rising, so once that one is accepted,
  // later attempts are refused as SequenceRegression.
  next_sequence_ = next_frame_sequence(next_sequence_);
  const std::uint64_t sequence = next_sequence_;
  if (sequence <= last_accepted_) return RuntimeEventRejection::SequenceRegression;
  if (payload_bytes > kMaxEventPayloadBytes) return RuntimeEventRejection::PayloadTooLarge;
  last_accepted_ = sequence;
  return std::nullopt;
}

std::string rejection_line(RuntimeEventRejection rejection) {
  return rejection == RuntimeEventRejection::SequenceRegression ? "Some(SequenceRegression)"
                                                                : "Some(PayloadTooLarge)";
}

void emit_resident_status(ResidentStatusEmitter& emitter, bool force) {
  std::lock_guard hold(emitter.emit_lock);
  // A pending change survives hidden windows and failed deliveries, so a later call without
  // `force` still sends it.
  emitter.emit_pending = emitter.emit_pending || force;
  if (!emitter.emit_pending || window_hidden(emitter.bridge)) return;
  // Read only now, so a delayed change goes out with the current status, not the one that raised
  // it.
  const ResidentStatus status = emitter.state->status();
  if (deliver(emitter.bridge, *emitter.sequencer, kResidentStatusEvent, json::to_compact(status)))
    emitter.emit_pending = false;
}

void emit_system_telemetry(const RuntimeEventBridge& bridge, RuntimeEventSequencer& sequencer,
                           const SystemTelemetry& record) {
  if (window_hidden(bridge)) return;
  (void)deliver(bridge, sequencer, kSystemTelemetryEvent, json::to_compact(record));
}

}  // namespace kova::games::resident
