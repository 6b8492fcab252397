#include "measure/resource/joint_acceptance.h"

#include <chrono>
#include <cstdio>

#include "games/resident/running_games_view.h"
#include "measure/resource/resource_window_return.h"
#include "measure/resource/runtime_resource_session.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

using json::Value;

constexpr std::uint64_t kStaleScanMs = 10'000;
constexpr std::uint64_t kReturnWaitNs = 5'000'000'000;
constexpr auto kReturnPoll = std::chrono::milliseconds(20);

class Run {
 public:
  Run(const ResourceCheckServices& services, const std::string& folder, bool game)
      : s_(services), platform_(services.platform), folder_(folder), game_(game) {}

  Result<void> protocol();

 private:
  std::string file(const std::string& name) const { return platform::paths::join(folder_, name); }
  Result<void> write(const std::string& name, const AcceptanceRecord& record) {
    return write_acceptance_json(platform_.files, file(name), record);
  }
  void wait_whole_seconds(int n) { platform_.clock.sleep_for(std::chrono::seconds(n)); }
  void progress(SampleMode mode, std::string text) { s_.baseline->set_resource_check_progress(mode, std::move(text)); }
  std::uint64_t now_ms() { return platform_.clock.unix_ms_or_zero(); }
  Result<void> readiness();
  Result<ResourceSnapshot> sample(const std::string& label, std::uint64_t seconds, SampleMode mode);
  Result<void> hide();
  Result<ReturnOutcome> return_check(int r);

  const ResourceCheckServices& s_;
  platform::Platform& platform_;
  const std::string& folder_;
  const bool game_;
  games::resident::RunningGamesView baseline_games_;
  AcceptanceFindings findings_;
};

Result<void> Run::readiness() {
  if (s_.shell->startup_recovery_status() != 1) return fail(kRecoveryNotReady);
  baseline_games_ = games::resident::read_running_games_view(*s_.resident);
  if (!baseline_games_.readable || baseline_games_.sessions.empty() == game_) return fail(kScenarioMismatch);
  if (!s_.shell->main_window()) return fail("Main window missing");
  if (!s_.shell->tray_ready()) return fail("Tray is not ready");
  return {};
}

Result<ResourceSnapshot> Run::sample(const std::string& label, std::uint64_t seconds, SampleMode mode) {
  Result<ResourceSnapshot> result = [&]() -> Result<ResourceSnapshot> {
    if (!s_.shell->main_window()) return fail("Main window missing");
    auto hwnd = s_.shell->main_window_hwnd();
    if (!hwnd) return std::unexpected(hwnd.error());
    ResourceSession session{platform_, s_.shell, *s_.resident};
    return run_explicit_resource_check(session, *hwnd, seconds, mode);
  }();
  if (auto written = write(label + ".json", result); !written) return std::unexpected(written.error());
  s_.baseline->record_resource_measurement(result);
  return result;
}

Result<void> Run::hide() {
  auto window = s_.shell->main_window();
  if (!window) return fail("Main window missing");
  if (auto hidden = window->hide(); !hidden) return fail(platform::os_error_text(hidden.error()));
  return {};
}

Result<ReturnOutcome> Run::return_check(int r) {
  const auto before = s_.returns->snapshot();
  const std::uint64_t baseline = before ? before->sequence : 0;
  if (s_.shell->main_window()) begin_window_return(platform_, s_.shell, s_.returns);
  const std::uint64_t start = platform_.clock.monotonic_ns();
  std::optional<WindowReturnStatus> last;
  auto settled = [&] { return last && last->sequence > baseline && !last->pending; };
  for (;;) {
    last = s_.returns->snapshot();
    if (settled() || platform_.clock.monotonic_ns() - start > kReturnWaitNs) break;
    platform_.clock.sleep_for(kReturnPoll);
  }
  if (auto written = write("return-" + std::to_string(r - 1) + ".json", last); !written)
    return std::unexpected(written.error());
  if (!settled()) return ReturnOutcome(std::string("Return missing or timed out"));
  if (last->elapsed_ms) return ReturnOutcome(*last->elapsed_ms);
  return ReturnOutcome(last->error.value_or("Return unconfirmed"));
}

Result<void> Run::protocol() {
  if (auto w = write("started.json", Value::map({{"at_unix_ms", now_ms()}})); !w) return w;
  progress(SampleMode::Visible, "显式联合验收：预热 60 秒，随后自动隐藏并记录连续窗口；这不是 5 秒单次测量。");
  wait_whole_seconds(60);
  if (auto ready = readiness(); !ready) return ready;

  findings_ = {};
  progress(SampleMode::Visible, "联合验收：面板采样 10 秒，请保持窗口状态；随后自动隐藏。");
  wait_whole_seconds(3);
  auto first = sample("visible-before", 10, SampleMode::Visible);
  if (!first) return std::unexpected(first.error());
  add_window_sample(findings_, *first, game_);

  if (auto hidden = hide(); !hidden) return hidden;
  s_.shell->request_memory_target();
  wait_whole_seconds(3);

  const int windows = game_ ? kGameTrayWindows : kDesktopTrayWindows;
  for (int k = 0; k < windows; ++k) {
    progress(SampleMode::Tray, "联合验收：托盘窗口 " + std::to_string(k + 1) + "/" + std::to_string(windows) +
                                   "，每窗 60 秒；结束自动回窗。日志：" + folder_);
    const games::resident::ResidentStatus before = s_.resident->status();
    const std::string index = (k < 10 ? "0" : "") + std::to_string(k);
    auto tray = sample("tray-" + index, 60, SampleMode::Tray);
    if (!tray) return std::unexpected(tray.error());
    const games::resident::ResidentStatus after = s_.resident->status();
    const Value core = Value::map({{"after", games::resident::serialize_resident_status(after)},
                                   {"before", games::resident::serialize_resident_status(before)}});
    if (auto w = write(std::string("core-") + index + ".json", core); !w) return w;
    if (resident_monitoring_stale(before, after, now_ms()))
      findings_.failures.push_back("Resident monitoring failed, stopped or stale");
    if (!tray->context || !(tray->context->games == baseline_games_))
      findings_.failures.push_back("Game identity changed across the fixed run");
    add_window_sample(findings_, *tray, game_);
  }

  for (int r = 1; r <= kReturnChecks; ++r) {
    progress(SampleMode::Tray, "联合验收：固定回窗检查 " + std::to_string(r) + "/3，请勿手动切换窗口状态。");
    if (r > 1) {
      if (auto hidden = hide(); !hidden) return hidden;
      wait_whole_seconds(3);
    }
    auto result = return_check(r);
    if (!result) return std::unexpected(result.error());
    add_return_result(findings_, *result);
    wait_whole_seconds(2);
  }

  progress(SampleMode::Visible, "联合验收：回窗后面板采样 10 秒；采集完成不等于人工体验验收通过。");
  auto last = sample("visible-after", 10, SampleMode::Visible);
  if (!last) return std::unexpected(last.error());
  add_window_sample(findings_, *last, game_);
  close_findings(findings_, game_);
  return write("summary.json", acceptance_summary(findings_, game_, now_ms()));
}

}  // namespace

bool resident_monitoring_stale(const games::resident::ResidentStatus& before,
                               const games::resident::ResidentStatus& after, std::uint64_t now_unix_ms) {
  if (after.last_scan_unix_ms <= before.last_scan_unix_ms) return true;
  if (!after.monitoring || after.library_error || after.session_error) return true;
  const std::uint64_t age = now_unix_ms > after.last_scan_unix_ms ? now_unix_ms - after.last_scan_unix_ms : 0;
  return now_unix_ms != 0 && age > kStaleScanMs;
}

Result<void> run_acceptance_protocol(const ResourceCheckServices& services, const std::string& run_folder, bool game) {
  Run run(services, run_folder, game);
  return run.protocol();
}

void run_joint_acceptance(const ResourceCheckServices& services, const std::string& run_folder, bool game) {
  platform::Platform& platform = services.platform;
  const std::string failure_file = platform::paths::join(run_folder, "failure.json");
  auto failure = [&](const std::string& message) {
    (void)write_acceptance_json(platform.files, failure_file,
                                Value::map({{"at_unix_ms", platform.clock.unix_ms_or_zero()},
                                            {"error", message},
                                            {"joint_acceptance_passed", false}}));
  };
  if (auto begun = services.baseline->begin_resource_measurement(SampleMode::Visible); !begun) {
    failure(begun.error().message);
    return;
  }
  auto ran = run_acceptance_protocol(services, run_folder, game);
  if (!ran) failure(ran.error().message);
  services.shell->show_main_window();
  if (!ran) services.baseline->record_resource_measurement(std::unexpected(ran.error()));
  services.baseline->finish_resource_measurement(std::nullopt, ReturnUntouched{});
}

}  // namespace kova::measure
