#pragma once
// `live_player_download`: the package the last check found, fetched whole into memory
// (three attempts within one deadline, a size cap), verified and inspected there, and
// only then staged as one temporary file kept open in the state's package slot.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/random.h"
#include "storage/url.h"
#include "update/live_player_update.h"

namespace kova::update {

// The live player's verified package in the temporary folder: this prefix and six random
// letters or digits, the name the component's installer step expects.
inline constexpr std::string_view kComponentStagedPrefix = "kova-live-player-verified-";
inline constexpr std::size_t kComponentStagedUniqueLength = 6;

struct ComponentDownloadContext {
  platform::Environment& environment;
  platform::FileSystem& files;
  platform::Random& random;
  platform::Clock& clock;
  platform::HttpClient& http;
  // The configuration's "livePlayerUpdate" entry; null when absent.
  const json::Value* config;
  // Covers every attempt and pause; the transfer in flight ends when it passes.
  std::chrono::milliseconds deadline{600'000};
  std::chrono::milliseconds connect_timeout{20'000};
  std::uint64_t package_limit = 268'435'456;
  // The process's ending: the transfer in flight stops, and no attempt follows.
  std::stop_token ending;
};

// Under the state lock: the manifest snapshot and the phase "downloading", or the
// refusal (the state then stays as it was).
Result<Manifest> download_component_update(LivePlayerUpdateState& state);

// The package bytes, or the failure message; progress and the retry message go into
// the status while it runs.
Result<std::string> download_component_package(const ComponentDownloadContext& context, const storage::Url& url,
                                               LivePlayerUpdateState& state);

// The command's body: the status as JSON once the download has started, whatever
// its outcome; only a refusal of the start fails.
Result<json::Value> run_component_download(const ComponentDownloadContext& context, LivePlayerUpdateState& state);

}  // namespace kova::update
