// The runtime sidecar process: claims the per-user mutex and the pipe, waits for the
// process that started it, then runs one frame measurement and sends its result in
// one report, or, without a kind, answers keep-alives until the application closes
// its end.
#include "app/command_line.h"
#include "app/entry_point.h"
#include "app/frame_capture.h"
#include "app/sidecar_switches.h"
#include "games/sidecar/sidecar_pipe.h"
#include "json/writer.h"

namespace kova::app {
namespace {

namespace sidecar = games::sidecar;

constexpr const char* kInvalidSidecarArguments = "Runtime 侧车参数无效";

// Members in byte order of their names: "alignment" before "error" before "ok"
// before "report".
json::Value failure_object(const std::string& message) { return json::Value::map({{"error", message}, {"ok", false}}); }

json::Value result_object(const Result<json::Value>& outcome) {
  if (outcome) return json::Value::map({{"ok", true}, {"report", *outcome}});
  return failure_object(outcome.error().message);
}

// The diagnostic's frame carries where its capture sat on the counter beside the
// report, for the desktop to match its own policy writes against.
json::Value diagnostic_object(const Result<FrameDiagnosticAnswer>& outcome) {
  if (!outcome) return failure_object(outcome.error().message);
  return json::Value::map({{"alignment", outcome->alignment}, {"ok", true}, {"report", outcome->report}});
}

json::Value measure(platform::Platform& platform, const SidecarSwitches& switches) {
  if (!switches.game || !switches.seconds) return failure_object(kInvalidSidecarArguments);
  if (*switches.kind == "sample") return result_object(sample_frames_as_json(platform, *switches.game, *switches.seconds));
  if (*switches.kind == "diagnostic")
    return diagnostic_object(run_frame_diagnostic_as_json(platform, *switches.game, *switches.seconds));
  return failure_object(kInvalidSidecarArguments);
}

}  // namespace

Result<void> run_runtime_sidecar_mode(platform::Platform& platform, const std::vector<std::string>& args) {
  auto server = sidecar::open_sidecar_server(platform.pipes, platform.security);
  if (!server) return fail(sidecar::format_runtime_ipc_error(server.error()));
  // Only the application that started this sidecar is served.
  if (auto accepted = sidecar::accept_sidecar_client(**server, platform.children.parent_process_id()); !accepted)
    return fail(sidecar::format_runtime_ipc_error(accepted.error()));
  const SidecarSwitches switches = read_sidecar_switches(args);
  if (!switches.kind) return fail(sidecar::format_runtime_ipc_error(sidecar::serve_sidecar_keepalives(**server)));
  const std::string payload = json::write_compact(measure(platform, switches));
  if (auto sent = sidecar::send_sidecar_report(**server, payload); !sent)
    return fail(sidecar::format_runtime_ipc_error(sent.error()));
  return {};
}

}  // namespace kova::app
