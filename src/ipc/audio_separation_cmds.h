#pragma once
// The semantic separation as the front end runs it: a library recording separated
// into category stems by the consented local research component on the thread
// "audio-offline-separation", followed by polling, cancelled, its stems heard through
// the asset route and remixed with new gains, and the component chosen. One job at a
// time; a finished one is collected by the next command that looks at the slot.
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "ipc/audio_records.h"
#include "ipc/audio_state.h"
#include "json/value.h"
#include "platform/shell.h"

namespace kova::config {
struct PickedPlaces;
}

namespace kova::ipc {

inline constexpr const char* kSeparationEvidenceScope = "local_pretrained_semantic_sharedmask_offline_unverified";

// 64 decimal digits or letters a to f of either case, else "来源 SHA-256 格式无效".
Result<void> check_source_sha256(std::string_view text);
// The five files of `result` allowed in the page's asset scope, in field order; the
// first refusal stops with "授权离线分轨试听失败：" and the shell's text, and what was
// allowed before it stays allowed.
Result<void> grant_preview_files(platform::shell::AssetScope& scope, const audio::SeparationResult& result);
// Reaps, then the status object (keys in ascending order) with the model's
// availability as the data folder's files decide it now; "模型进度锁异常" when the
// progress record's lock is poisoned.
Result<json::Value> separation_job_status(platform::FileSystem& files, SeparationState& state,
                                          const std::string& data_dir);

Result<json::Value> separate_recording(AudioState& state, const SeparationRequest& request);
Result<json::Value> separation_status(AudioState& state, platform::shell::AssetScope& scope);
Result<json::Value> cancel_separation(AudioState& state);
Result<json::Value> remix_separation(AudioState& state, platform::shell::AssetScope& scope,
                                     const SemanticRenderRequest& request);
Result<json::Value> configure_separation_component(AudioState& state, const ModelConfigurationRequest& request);

// audio_semantic_configure, _separate, _status, _cancel, _render.
// A component folder is taken only when the folder dialog of `picked` returned it in
// this run.
std::vector<app::CommandSpec> audio_separation_commands(const config::PickedPlaces& picked);

}  // namespace kova::ipc
