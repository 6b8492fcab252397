#pragma once
// The audio stand-in's steps: engine operations run from a script until the audio
// commands exist, on one machine, one answer per step: {"value": ...} or
// {"error": {"code", "message"}}. A step is {"op": NAME, ...}:
//   "sim" {request}                       the machine control's answer
//   "hold" {path, access, share}          opens the file as another program would
//                                         (lists of "read", "write", "delete") and
//                                         keeps it open
//   "release" {path}                      closes what "hold" opened
//   "put" {path, text}                    another program writes the file whole
//   "wait" {seconds}                      time passes
//   "resolve_audio_data_roots"            {"roaming", "local"}
//   "engine_data_dir" {folder}            "roaming" or "local" → the path
//   "check_safe_path" {path}              null
//   "join_safe_entry" {base, name}        the joined path
//   "check_disk_budget" {path, required_bytes}  null
//   "read_document_bounded" {path}        {"size", "sha256"}
//   "write_document_atomic" {path, text | fill {byte, count}}  null
//   "now_unix_ms"                         the time
//   the DSP steps of dsp_steps.h, the document steps of store_steps.h, the device
//   steps of device_steps.h, the recording and library steps of recording_steps.h,
//   the route steps of route_steps.h, the offline steps of offline_steps.h, the
//   derived-file steps of derived_steps.h, the research component steps of
//   semantic_steps.h, the recording-session steps of session_steps.h and the
//   recording-storage steps of storage_steps.h.
// A step of no such form fails the whole script.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"
#include "support/audio_drive/device_steps.h"

namespace kova::testing {

class StoreSteps;
class RouteSteps;
class StorageSteps;

class AudioDrive {
 public:
  AudioDrive(platform::Platform& platform, std::function<std::string(const std::string&)> control);
  AudioDrive(const AudioDrive&) = delete;
  AudioDrive& operator=(const AudioDrive&) = delete;
  // What is still held is let go.
  ~AudioDrive();

  // Where "audio_played" reads what a device played (the machine's test API).
  void set_played_reader(PlayedReader reader) { played_ = std::move(reader); }

  Result<json::Value> run_step(const json::Value& step);
  // The steps of a script (a JSON array), one answer each.
  Result<json::Value> run_script(const json::Value& script);

 private:
  Result<json::Value> run_other_program_step(const std::string& op, const json::Value& step);

  platform::Platform& platform_;
  std::function<std::string(const std::string&)> control_;
  std::map<std::string, platform::FileHandle> held_;
  std::unique_ptr<StoreSteps> store_steps_;
  std::unique_ptr<RouteSteps> route_steps_;
  std::unique_ptr<StorageSteps> storage_steps_;
  PlayedReader played_;
};

}  // namespace kova::testing
