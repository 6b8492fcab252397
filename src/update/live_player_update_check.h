#pragma once
// The check of `live_player_update_check`: reads the installed version, refuses while
// old backups sit beside an incomplete component, fetches and accepts the signed
// manifest, compares versions, and keeps a verified package only while it still fits.
#include <chrono>
#include <cstddef>
#include <stop_token>

#include "core/result.h"
#include "json/value.h"
#include "platform/directories.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "update/live_player_update.h"

namespace kova::update {

struct ComponentCheckContext {
  platform::Environment& environment;
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::HttpClient& http;
  // The configuration's "livePlayerUpdate" entry; null when absent.
  const json::Value* config;
  // The whole request, from connecting to the end of the body.
  std::chrono::milliseconds request_timeout{20'000};
  std::size_t manifest_limit = 131'072;
  // The process's ending: the request in flight stops.
  std::stop_token ending;
};

// The status as JSON for every outcome of the check; fails only when the install
// folder cannot be resolved or a task is running (the status then stays).
Result<json::Value> check_component_update(const ComponentCheckContext& context, LivePlayerUpdateState& state);

}  // namespace kova::update
