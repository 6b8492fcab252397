#pragma once
// Delivery of the two runtime status events, "resident-status" and
// "system-telemetry": one numbering and admission for both, held back while the
// main window is minimised or in the tray.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/resident/resident_state.h"

namespace kova::games::resident {

inline constexpr const char* kResidentStatusEvent = "resident-status";
inline constexpr const char* kSystemTelemetryEvent = "system-telemetry";
// The front end's bridge refuses longer payloads.
inline constexpr std::size_t kMaxEventPayloadBytes = 262'144;

// What the events need of the desktop shell.
struct RuntimeEventBridge {
  // Whether the main window is shown (foreground or background): nothing when no
  // main window was found at start, a failure once the window is gone.
  std::function<std::optional<Result<bool>>()> main_window_shown;
  std::function<Result<void>(std::string_view event, std::string payload)> emit;
  // One diagnostic line on the standard error stream.
  std::function<void(std::string_view)> error_line;
};

enum class RuntimeEventRejection { SequenceRegression, PayloadTooLarge };

// Numbers every event attempt and admits only rising numbers and payloads the
// bridge takes. The number is drawn under the admission lock, so the two events
// racing each other never refuse one another.
class RuntimeEventSequencer {
 public:
  std::optional<RuntimeEventRejection> admit(std::size_t payload_bytes);

 private:
  std::mutex admit_lock_;
  std::uint64_t next_sequence_ = 0;
  std::uint64_t last_accepted_ = 0;
};

// "Some(PayloadTooLarge)": the rejection as the diagnostic line names it.
std::string rejection_line(RuntimeEventRejection rejection);

struct ResidentStatusEmitter {
  RuntimeEventBridge bridge;
  std::shared_ptr<ResidentState> state;
  std::shared_ptr<RuntimeEventSequencer> sequencer;
  // Held for a whole emit; guards emit_pending.
  std::mutex emit_lock;
  // A change the front end has not received yet.
  bool emit_pending = false;
};

// Sends the current status when `force` or an earlier undelivered change asks for
// it and the window is not minimised or in the tray; otherwise the change waits.
void emit_resident_status(ResidentStatusEmitter& emitter, bool force);

// Drops the record while the window is minimised or in the tray; a refused or
// failed record is lost, the next pass brings a new one.
struct SystemTelemetry;
void emit_system_telemetry(const RuntimeEventBridge& bridge, RuntimeEventSequencer& sequencer,
                           const SystemTelemetry& record);

}  // namespace kova::games::resident
