#include "measure/resource/resource_acceptance.h"

#include <algorithm>

#include "measure/resource/joint_acceptance.h"
#include "measure/sorted_json.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "storage/own_folders.h"
#include "storage/sha256.h"

namespace kova::measure {
namespace {

using json::Value;

Value sample_result_json(const Result<ResourceSnapshot>& sample) {
  if (sample) return Value::object({{"Ok", json::encode(*sample)}});
  return Value::object({{"Err", sample.error().message}});
}

template <class T>
Value array_of(const std::vector<T>& items) {
  json::Array out;
  for (const T& item : items) out.push_back(Value(item));
  return Value(std::move(out));
}

}  // namespace

void add_window_sample(AcceptanceFindings& f, const ResourceSnapshot& sample, bool game) {
  if (!sample.context) {
    f.failures.push_back("Missing sample context");
    return;
  }
  if (!sample.context->comparison_eligible) f.failures.push_back(sample.context->reason);
  if ((sample.running_game_count != 0) != game)
    f.failures.push_back("Game presence does not match the predeclared check mode");
  if (sample.context->mode != SampleMode::Tray) return;
  if (sample.total_private_working_set_mb) {
    f.tray_private_mb.push_back(*sample.total_private_working_set_mb);
    if (*sample.total_private_working_set_mb > kPrivateWorkingSetMbMax)
      f.failures.push_back("Tray resident memory exceeds budget");
  } else {
    f.failures.push_back("Private working set missing");
  }
  f.tray_commit_mb.push_back(sample.total_private_mb);
  f.tray_cpu_percent.push_back(sample.total_cpu_percent);
  f.tray_handles.push_back(sample.total_handle_count);
  if (sample.total_cpu_percent > kTrayCpuPercentMax) f.failures.push_back("Tray interval CPU exceeds budget");
}

void add_return_result(AcceptanceFindings& f, const ReturnOutcome& result) {
  if (const auto* ms = std::get_if<std::uint64_t>(&result)) {
    f.return_ms.push_back(*ms);
    if (*ms > kEachReturnMsMax) f.failures.push_back("Return confirmation exceeds budget");
  } else {
    f.failures.push_back(std::get<std::string>(result));
  }
}

void close_findings(AcceptanceFindings& f, bool game) {
  const std::size_t windows = game ? kGameTrayWindows : kDesktopTrayWindows;
  if (f.tray_private_mb.size() != windows || f.return_ms.size() != kReturnChecks)
    f.failures.push_back("Incomplete fixed protocol; missing samples or return acknowledgements");
  if (!f.tray_commit_mb.empty() && f.tray_commit_mb.back() - f.tray_commit_mb.front() > kCommitGrowthMbMax)
    f.failures.push_back("Private commit growth exceeds budget");
}

Result<void> write_acceptance_json(platform::FileSystem& files, const std::string& path, const AcceptanceRecord& record) {
  Value value;
  if (const auto* object = std::get_if<Value>(&record))
    value = with_sorted_keys(*object);
  else if (const auto* sample = std::get_if<Result<ResourceSnapshot>>(&record))
    value = sample_result_json(*sample);
  else if (const auto& status = std::get<std::optional<WindowReturnStatus>>(record))
    value = json::encode(*status);
  const std::string text = json::write_pretty(value);
  // Made in its run folder held as itself: a folder swapped for a link is refused.
  const auto folder = platform::paths::parent(path);
  const auto name = platform::paths::file_name(path);
  if (!folder || !name) return fail(path + ": " + platform::os_error_text(platform::sys_error(platform::win32::kInvalidName)));
  auto held = platform::HeldFolders::hold_root(files, *folder, false, storage::kOwnFolderLinked);
  if (!held) return fail(path + ": " + held.error().message);
  auto file = files.open_file_at(held->folder(), *name, {.write = true}, {.read = true, .write = true, .remove = true},
                                 platform::Disposition::create_new);
  if (!file) return fail(path + ": " + platform::os_error_text(file.error()));
  auto close = [&] { (void)files.close(*file); };
  for (std::size_t at = 0; at < text.size();) {
    auto wrote = files.write(*file, std::span<const char>(text.data() + at, text.size() - at));
    if (!wrote || *wrote == 0) {
      close();
      return fail(wrote ? std::string("写入数据文件时未能写完全部字节") : platform::os_error_text(wrote.error()));
    }
    at += *wrote;
  }
  if (auto flushed = files.flush(*file); !flushed) {
    close();
    return fail(platform::os_error_text(flushed.error()));
  }
  close();
  return {};
}

Value findings_json(const AcceptanceFindings& f) {
  json::Array failures;
  for (const auto& text : f.failures) failures.push_back(Value(text));
  return Value::map({{"failures", Value(std::move(failures))},
                     {"tray_private_mb", array_of(f.tray_private_mb)},
                     {"tray_commit_mb", array_of(f.tray_commit_mb)},
                     {"tray_cpu_percent", array_of(f.tray_cpu_percent)},
                     {"tray_handles", array_of(f.tray_handles)},
                     {"return_ms", array_of(f.return_ms)}});
}

Value acceptance_protocol(bool game, std::uint32_t pid, std::uint64_t started_unix_ms, const std::string& sha256) {
  return Value::map({
      {"schema", 1},
      {"mode", game ? "game" : "desktop"},
      {"pid", pid},
      {"started_unix_ms", started_unix_ms},
      {"executable_sha256", sha256},
      {"warmup_seconds", 60},
      {"window_seconds", 60},
      {"tray_windows", game ? kGameTrayWindows : kDesktopTrayWindows},
      {"returns", kReturnChecks},
      {"provisional_engineering_budgets",
       Value::map({{"each_return_ms_max", kEachReturnMsMax},
                   {"each_tray_window_cpu_percent_max", kTrayCpuPercentMax},
                   {"last_minus_first_private_commit_mb_max", kCommitGrowthMbMax},
                   {"private_working_set_mb_max", kPrivateWorkingSetMbMax}})},
      {"limitations",
       Value::array({"Budgets are provisional engineering targets, not industry standards or an A/B baseline.",
                     "Memory is sampled at window ends, not a continuous peak.",
                     "Three return acknowledgements are not P95/P99 or input latency.",
                     "Game presence does not prove active gameplay or unchanged FPS/latency.",
                     "Joint acceptance requires real gameplay, manual interactions and comparable baseline.",
                     "No summary.json means interrupted or unfinished; never a pass."})},
  });
}

Value acceptance_summary(const AcceptanceFindings& f, bool game, std::uint64_t finished_unix_ms) {
  return Value::map({{"automated_budget_checks_passed", f.failures.empty()},
                     {"findings", findings_json(f)},
                     {"finished_unix_ms", finished_unix_ms},
                     {"joint_acceptance_passed", false},
                     {"mode", game ? "game" : "desktop"},
                     {"remaining", Value::array({"real gameplay and manual interaction review", "matched no-regression baseline"})},
                     {"schema", 1}});
}

Result<std::string> hash_current_executable(platform::Platform& platform) {
  auto path = platform.children.current_executable();
  if (!path) return fail(platform::os_error_text(path.error()));
  return storage::sha256_file_upper_hex(platform.files, *path);
}

Result<void> start_resource_check_mode(const std::vector<std::string>& args, const ResourceCheckServices& services) {
  const bool desktop = std::find(args.begin(), args.end(), kResourceCheckDesktopArg) != args.end();
  const bool game = std::find(args.begin(), args.end(), kResourceCheckGameArg) != args.end();
  if (desktop && game) return fail(kBothResourceCheckModes);
  if (!desktop && !game) return {};
  platform::Platform& platform = services.platform;
  auto local = services.shell->local_data_folder();
  if (!local) return std::unexpected(local.error());
  // The process's writer makes each level in the local data folder held.
  storage::AtomicWriter folders(platform);
  const std::string checks = platform::paths::join(*local, "resource-checks");
  if (auto made = folders.create_folders(checks); !made) return made;
  const std::uint32_t pid = platform.processes.current_process_id();
  const std::string run_folder =
      platform::paths::join(checks, std::to_string(platform.clock.unix_ms_or_zero()) + "-" + std::to_string(pid));
  if (auto made = folders.create_folders(run_folder); !made) return made;
  const std::uint64_t started = platform.clock.unix_ms_or_zero();
  auto sha = hash_current_executable(platform);
  if (!sha) return std::unexpected(sha.error());
  auto written = write_acceptance_json(platform.files, platform::paths::join(run_folder, "protocol.json"),
                                       acceptance_protocol(game, pid, started, *sha));
  if (!written) return written;
  auto started_run = platform.threads.spawn_detached("resource-check", 0, [services, run_folder, game] {
    run_joint_acceptance(services, run_folder, game);
  });
  if (!started_run) return fail(platform::os_error_text(started_run.error()));
  return {};
}

}  // namespace kova::measure
