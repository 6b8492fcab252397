// The job folders of one source digest: pruning the old ones, removing a job's
// temporaries, and the reference clips and errors the job reports.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "documents/uuid_text.h"
#include "engine/owned_paths.h"
#include "offline/semantic_job.h"
#include "platform/win_path.h"

namespace kova::audio {
namespace {

constexpr std::string_view kJobPrefix = "semantic-";
// Every file a job folder can hold; anything else keeps its folder alive.
constexpr std::array<std::string_view, 13> kKnownNames = {
    "input.wav",     "original-pcm.wav", "worker.py",     "request.json", "worker.log",
    "progress.json", "progress.partial", "metrics.json",  "footsteps.wav", "gunfire.wav",
    "ambient.wav",   "residual.wav",     "mix.wav"};
constexpr std::array<std::string_view, 3> kTemporaries = {"input.wav", "worker.py", "request.json"};
constexpr std::size_t kKeptJobs = 2;
constexpr std::size_t kMostSurvivingJobs = 7;
constexpr std::array<std::string_view, 3> kCategories = {"footsteps", "gunfire", "ambient"};

bool job_folder_name(const std::string& name) {
  return name.size() >= kJobPrefix.size() && name.starts_with(kJobPrefix) &&
         parse_uuid(std::string_view(name).substr(kJobPrefix.size())).has_value();
}

// Each of `names` by name in the job folder held; a job folder that is not one of its
// own (a link put in its place) loses nothing.
void remove_names(platform::FileSystem& files, const CheckedPath& folder, std::span<const std::string_view> names) {
  auto held = OwnedFolder::hold(files, folder);
  if (!held) return;
  for (std::string_view name : names) (void)held->remove(name);
}

struct OldJob {
  std::string name;
  std::uint64_t last_write = 0;
};

}  // namespace

EngineResult<void> prepare_semantic_job_dir(platform::FileSystem& files, const CheckedPath& digest_folder) {
  // Every look, listing and removal by name in the digest's folder held.
  auto digest = OwnedFolder::hold(files, digest_folder);
  if (!digest) return engine_fail(engine_error_from_io(digest.error()));
  auto listed = digest->list();
  if (!listed) return engine_fail(engine_error_from_io(listed.error()));
  std::vector<OldJob> jobs;
  for (const auto& entry : *listed) {
    if (!job_folder_name(entry.name)) continue;
    auto info = digest->metadata(entry.name);
    if (!info) continue;  // gone since the listing, or not a folder of its own
    jobs.push_back({entry.name, info->last_write_filetime});
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const OldJob& a, const OldJob& b) { return a.last_write < b.last_write; });
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto folder = join_safe_entry(files, digest_folder, jobs[i].name);
    if (!folder) return std::unexpected(folder.error());
    // Only one job runs at a time: the temporaries of the kept ones are a crashed run's.
    if (i + kKeptJobs >= jobs.size()) {
      remove_names(files, *folder, kTemporaries);
      continue;
    }
    remove_names(files, *folder, kKnownNames);
    (void)digest->remove_folder(jobs[i].name);
  }
  std::size_t surviving = 0;
  for (const auto& job : jobs) surviving += digest->attributes(job.name).has_value();
  if (surviving > kMostSurvivingJobs) return engine_fail("model_cache_busy", "模型缓存仍被占用，请停止试听后重试");
  return {};
}

void remove_semantic_job_dir(platform::FileSystem& files, const CheckedPath& job_folder) {
  remove_names(files, job_folder, kTemporaries);
}

EngineResult<void> check_reference_clips(const std::vector<Reference>& references, double duration_seconds) {
  if (references.size() > kCategories.size()) return engine_fail("model_reference", "每个类别最多一个参考片段");
  for (std::size_t i = 0; i < references.size(); ++i) {
    const Reference& r = references[i];
    bool repeated = false;
    for (std::size_t j = 0; j < i; ++j) repeated |= references[j].category == r.category;
    const bool known = std::ranges::find(kCategories, r.category) != kCategories.end();
    if (!known || repeated || !std::isfinite(r.start_seconds) || r.start_seconds < 0 || !std::isfinite(r.end_seconds) ||
        !(r.start_seconds < r.end_seconds) || r.end_seconds > duration_seconds ||
        r.end_seconds - r.start_seconds > 10.0)
      return engine_fail("model_reference", "参考片段需在录音内、最长 10 秒且类别不重复");
  }
  return {};
}

json::Value reference_to_json_value(const Reference& reference) {
  return json::Value::object({{"category", reference.category},
                              {"end_seconds", reference.end_seconds},
                              {"start_seconds", reference.start_seconds}});
}

void set_job_stage_text(SemanticProgress& progress, const std::string& stage) {
  auto guard = progress.mutex.lock();
  if (guard.poisoned()) return;
  progress.value.stage = stage;
}

EngineResult<void> semantic_cancelled(const std::atomic<bool>& cancel) {
  if (cancel.load()) return engine_fail("cancelled", "离线语义分离已取消");
  return {};
}

EngineError model_input_error(const platform::SysError& error) {
  return EngineError{platform::os_error_text(error), "model_input"};
}

std::string exit_status_text(std::uint32_t code) {
  char text[32];
  if (code & 0x80000000u) std::snprintf(text, sizeof text, "exit code: 0x%08x", code);
  else std::snprintf(text, sizeof text, "exit code: %u", code);
  return text;
}

EngineError worker_exit_error(std::uint32_t code, const std::string& log_path) {
  return EngineError{"模型工作进程退出 " + exit_status_text(code) + "，诊断见 " + log_path, "model_inference"};
}

EngineError model_launch_error(const std::string& text) {
  return EngineError{"无法启动本地分离组件：" + text, "model_launch"};
}

std::optional<std::string> read_progress_error(const json::Value& progress) {
  const json::Value* error = progress.find("error");
  if (!error || !error->as_string()) return std::nullopt;
  return *error->as_string();
}

}  // namespace kova::audio
