#pragma once
// A decoder that plays a script: a track (or none) and its packets in order, one of
// which may be a failure. For the loop rules no real file easily shows.
#include <deque>
#include <optional>
#include <string>

#include "offline/media_decoder.h"

namespace kova::testing {

struct ScriptedPacket {
  std::uint32_t track_id = 0;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 1;
  std::vector<float> samples;
  std::optional<std::string> failure;
};

class ScriptedDecoder final : public audio::MediaDecoder {
 public:
  ScriptedDecoder(std::optional<audio::MediaTrack> track, std::deque<ScriptedPacket> packets)
      : track_(std::move(track)), packets_(std::move(packets)) {}
  std::optional<audio::MediaTrack> default_track() const override { return track_; }
  Result<std::optional<audio::DecodedPacket>> next_packet(std::vector<float>& samples) override {
    if (packets_.empty()) return std::nullopt;
    ScriptedPacket p = std::move(packets_.front());
    packets_.pop_front();
    if (p.failure) return fail(*p.failure);
    samples.insert(samples.end(), p.samples.begin(), p.samples.end());
    return audio::DecodedPacket{p.track_id, p.sample_rate, p.channels, p.samples.size()};
  }

 private:
  std::optional<audio::MediaTrack> track_;
  std::deque<ScriptedPacket> packets_;
};

// A probe that answers the script whatever the file holds.
inline audio::MediaProbe scripted_probe(std::optional<audio::MediaTrack> track, std::deque<ScriptedPacket> packets) {
  return [track, packets](audio::ByteSource&, std::string_view) -> Result<std::unique_ptr<audio::MediaDecoder>> {
    return std::make_unique<ScriptedDecoder>(track, packets);
  };
}

}  // namespace kova::testing
