/*
 * Applies one JSON request to the simulated machine's audio state and answers with the resulting
 * audio picture. Records for "play", "activation" and "add" are decoded before the state is
 * touched; the rest is checked inside the single mutate call, against the state being changed. A
 * refusal found there is carried out in a string and becomes the error, and each such refusal
 * returns before its branch has changed anything.
 */
#include "platform/sim/audio/audio_control.h"

#include <algorithm>
#include <string>

#include "json/json.h"
#include "platform/sim/audio/audio_state_json.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {
namespace {

using json::Value;

// Services belong here because the "service" action changes Audiosrv's state along with the audio
// data.
constexpr MachineAreas kAudioAreas = MachineArea::audio | MachineArea::services;
constexpr std::uint32_t kAudiosrvRunning = 4;
constexpr std::uint32_t kAudiosrvStopped = 1;

const std::string* request_text(const Value& request, const char* name) {
  const Value* v = request.find(name);
  return v ? v->as_string() : nullptr;
}

// `change`'s members over `base`'s; objects member by member.
void overlay_members(Value& base, const Value& change) {
  // `change` must be an object, as it is dereferenced unchecked; the recursion tests this before
  // it descends. {"a":{"x":1}} over {"a":{"x":0,"y":2}} gives {"a":{"x":1,"y":2}}, while a null or
  // an array replaces the old member whole.
  for (const auto& m : *change.as_object()) {
    Value* old = base.find(m.key);
    if (old && old->is_object() && m.value.is_object())
      overlay_members(*old, m.value);
    else
      base.insert(m.key, m.value);
  }
}

Value audio_answer(const MachineState& s) {
  return Value::object({{"endpoints", json::encode(s.audio.endpoints)},
                        {"default_render", s.audio.default_render},
                        {"playing", json::encode(s.audio.playing)},
                        {"activation", json::encode(s.audio.activation)}});
}

Result<SimAudioEndpoint> changed_endpoint(const SimAudioEndpoint& old, const Value& request) {
  // Only these members are copied from the request; others, such as "id" or "muted", are ignored
  // without an error, so "set" cannot rename an endpoint.
  static constexpr const char* kSettable[] = {"state",          "name", "mix_format", "clock", "stalled",
                                              "first_packet_discontinuity", "exclusive_pid", "default_period_hns",
                                              "minimum_period_hns", "start_hold_ms"};
  Value merged = json::encode(old);
  Value change = Value::object({});
  for (const char* name : kSettable)
    if (const Value* v = request.find(name)) change.insert(name, *v);
  overlay_members(merged, change);
  if (const Value* ex = request.find("exclusive_pid"); ex && ex->is_null()) merged.insert("exclusive_pid", nullptr);
  // Decoding the merged record checks the new values and keeps every member the request left out.
  // `old` itself is untouched, so a failed decode changes nothing.
  auto read = json::decode_value<SimAudioEndpoint>(std::move(merged));
  if (!read) return fail("audio set: " + read.error().message);
  // Compared after decoding, so sending the current format again does not count as a new
  // generation.
  if (!(read->mix_format == old.mix_format)) ++read->format_generation;
  return read;
}

Result<SimAudioPlayback> playback(const Value& request) {
  Value record = Value::object({});
  for (const char* name : {"pid", "endpoint", "signal", "frequency_hz", "amplitude", "seed", "path"})
    if (const Value* v = request.find(name)) record.insert(name, *v);
  auto read = json::decode_value<SimAudioPlayback>(std::move(record));
  if (!read) return fail("audio play: " + read.error().message);
  static constexpr const char* kSignals[] = {"sine", "noise", "silence", "nan", "wav"};
  if (std::ranges::find(kSignals, read->signal) == std::end(kSignals))
    return fail("audio play: \"signal\" must be sine, noise, silence, nan or wav");
  // Written as a negated comparison so that NaN is refused as well as zero and negative values.
  // Other signals skip this check.
  if (read->signal == "sine" && !(read->frequency_hz > 0)) return fail("audio play: \"frequency_hz\" must be above 0");
  return read;
}

}  // namespace

Result<Value> apply_audio_request(SimMachine& machine, const Value& request) {
  const std::string* action = request_text(request, "action");
  if (!action) return fail("audio: \"action\" names what happens");
  const std::string* endpoint = request_text(request, "endpoint");
  // Set inside the mutate callback, which has no result of its own to fail with; empty means the
  // request was carried out.
  std::string refusal;
  Value out;
  std::optional<SimAudioPlayback> play;
  if (*action == "play") {
    auto read = playback(request);
    if (!read) return std::unexpected(read.error());
    play = *read;
  }
  std::optional<SimInterfaceActivation> activation;
  if (*action == "activation") {
    Value record = Value::object({});
    for (const char* name : {"delay_ms", "never", "hresult", "activate_hresult"})
      if (const Value* v = request.find(name)) record.insert(name, *v);
    auto read = json::decode_value<SimInterfaceActivation>(std::move(record));
    if (!read) return fail("audio activation: " + read.error().message);
    activation = *read;
  }
  std::optional<SimAudioEndpoint> added;
  if (*action == "add") {
    // For "add" the "endpoint" member is a whole record, not an id as in the other actions.
    const Value* record = request.find("endpoint");
    if (!record || !record->is_object()) return fail("audio add: \"endpoint\" must be an endpoint record");
    auto read = json::decode_value<SimAudioEndpoint>(*record);
    if (!read) return fail("audio add: " + read.error().message);
    added = *read;
  }
  machine.mutate(kAudioAreas, [&](MachineState& s) {
    auto& eps = s.audio.endpoints;
    const auto find = [&](const std::string& id) {
      return std::find_if(eps.begin(), eps.end(), [&](const SimAudioEndpoint& e) { return e.id == id; });
    };
    // "stop" is left out because its endpoint is optional, and "add" because its endpoint must not
    // exist yet. The branches for the listed actions dereference `endpoint` and the found element
    // without checking again.
    const bool needs_endpoint = *action == "remove" || *action == "set" || *action == "default" ||
                                *action == "glitch" || *action == "play" || *action == "mute";
    if (needs_endpoint && (!endpoint || find(*endpoint) == eps.end())) {
      refusal = "audio " + *action + ": no endpoint " + (endpoint ? *endpoint : std::string("named"));
      return;
    }
    if (*action == "play") {
      // One playback per program and endpoint: a second "play" for the same pair replaces the
      // first, while the same pid may play on another endpoint too.
      std::erase_if(s.audio.playing,
                    [&](const SimAudioPlayback& p) { return p.pid == play->pid && p.endpoint == play->endpoint; });
      s.audio.playing.push_back(*play);
    } else if (*action == "stop") {
      const Value* pid = request.find("pid");
      if (!pid || !pid->as_u64()) {
        refusal = "audio stop: \"pid\" names the program";
        return;
      }
      // Without an endpoint, the program's playbacks stop on all endpoints.
      std::erase_if(s.audio.playing, [&](const SimAudioPlayback& p) {
        return p.pid == *pid->as_u64() && (!endpoint || p.endpoint == *endpoint);
      });
    } else if (*action == "add") {
      if (find(added->id) != eps.end()) {
        refusal = "audio add: endpoint " + added->id + " exists";
        return;
      }
      eps.push_back(*added);
    } else if (*action == "remove") {
      eps.erase(find(*endpoint));
      // Playbacks and the default refer to the endpoint by id, so both are cleared with it. No
      // other endpoint is made the default; it stays empty until a "default" request names one.
      std::erase_if(s.audio.playing, [&](const SimAudioPlayback& p) { return p.endpoint == *endpoint; });
      if (s.audio.default_render == *endpoint) s.audio.default_render.clear();
    } else if (*action == "set") {
      // Built as a copy and assigned only on success, so a refused "set" leaves the endpoint as it
      // was.
      auto changed = changed_endpoint(*find(*endpoint), request);
      if (!changed) {
        refusal = changed.error().message;
        return;
      }
      *find(*endpoint) = *changed;
    } else if (*action == "default") {
      s.audio.default_render = *endpoint;
    } else if (*action == "mute") {
      const Value* on = request.find("on");
      if (!on || !on->as_bool()) {
        refusal = "audio mute: \"on\" must be true or false";
        return;
      }
      find(*endpoint)->muted = *on->as_bool();
    } else if (*action == "glitch") {
      const std::string* kind = request_text(request, "kind");
      static constexpr const char* kKinds[] = {"discontinuity", "timestamp_error", "late_event", "padding_overflow",
                                               "null_buffer"};
      if (!kind || std::ranges::find(kKinds, *kind) == std::end(kKinds)) {
        refusal = "audio glitch: \"kind\" must be discontinuity, timestamp_error, late_event, padding_overflow or "
                  "null_buffer";
        return;
      }
      const Value* count = request.find("count");
      // Glitches queue up behind earlier ones. A count that is missing or not an unsigned number
      // means 1.
      find(*endpoint)->glitches.push_back(
          SimAudioGlitch{*kind, count && count->as_u64() ? static_cast<std::uint32_t>(*count->as_u64()) : 1});
    } else if (*action == "service") {
      const std::string* state = request_text(request, "state");
      if (!state || (*state != "running" && *state != "stopped")) {
        refusal = "audio service: \"state\" must be running or stopped";
        return;
      }
      for (SimService& service : s.services)
        if (service.name == "Audiosrv") service.state = *state == "running" ? kAudiosrvRunning : kAudiosrvStopped;
    } else if (*action == "os") {
      const Value* build = request.find("build");
      // The build is stored in 32 bits: 4294967295 is accepted, 4294967296 refused instead of
      // wrapping to 0.
      if (!build || !build->as_u64() || *build->as_u64() > 0xFFFFFFFF) {
        refusal = "audio os: \"build\" must be a number";
        return;
      }
      s.os.build = static_cast<std::uint32_t>(*build->as_u64());
    } else if (*action == "activation") {
      s.audio.activation = *activation;
    } else if (*action != "list") {
      // "list" changes nothing and falls through to the answer; any other name that reaches this
      // point is refused.
      refusal = "audio: no action \"" + *action + "\"";
      return;
    }
    // Taken inside the callback, so the answer shows the state right after this change.
    out = audio_answer(s);
  });
  if (!refusal.empty()) return fail(refusal);
  return out;
}

}  // namespace kova::platform::sim
