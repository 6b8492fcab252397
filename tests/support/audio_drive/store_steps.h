#pragma once
// The audio stand-in's document steps (see audio_drive.h), on one store for the
// whole run (a second run is a restart):
//   "list_presets"                                  [preset, ...]
//   "load_preset" {id}                              preset
//   "save_preset" {preset, expected_revision?}      preset as read back
//   "delete_preset" {id, expected_revision}         null
//   "export_preset" {id}                            the document text
//   "import_preset" {text, name}                    preset
//   "load_bindings"                                 bindings
//   "save_bindings" {bindings, expected_revision, known_game_ids}  bindings
//   "load_route_profiles"                           route profiles
//   "find_route_profile" {id}                       route profile
//   "save_route_profile" {profile, expected_revision?}  route profile
//   "parse_preset_document" {text}                  preset
//   "pick_route_binding" {candidates: [{game_id, game_name, preset_id,
//       conflict_priority}]}   {"none": null} | {"chosen": candidate, "others": [name, ...]}
//       | {"conflict": [name, ...], "priority"}
//   "managed_route_unavailable" {takeover?, diagnostics?}  null
// Records answer in their reply form; the store lives in the roaming engine folder.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::audio {
class Store;
}

namespace kova::testing {

class StoreSteps {
 public:
  explicit StoreSteps(platform::Platform& platform);
  ~StoreSteps();
  StoreSteps(const StoreSteps&) = delete;
  StoreSteps& operator=(const StoreSteps&) = delete;

  // nullopt when `op` is no document step.
  std::optional<Result<json::Value>> run(const std::string& op, const json::Value& step);

 private:
  platform::Platform& platform_;
  std::unique_ptr<audio::Store> store_;
};

}  // namespace kova::testing
