#pragma once
// The process's side of the simulated audio engine (see sim_audio.h): its streams,
// each endpoint's period timeline, and the catch-up that brings an endpoint's streams
// to the current instant. Everything here runs under the engine's one lock; it reads
// the machine and sets periodic signals, and never waits.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/files.h"
#include "platform/sim/audio/sim_audio.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/timing/sim_waits.h"

namespace kova::platform::sim {

// What one call reads of the machine: the endpoint (none: removed), whether Audiosrv
// runs, and what live programs play into the endpoint.
struct EndpointSnapshot {
  std::optional<SimAudioEndpoint> endpoint;
  bool service_running = true;
  std::vector<SimAudioPlayback> playing;
};

// The stream id of a process-loopback client of `pid`: an endpoint of its own, always
// active at 48 kHz float32 stereo, whose mix is what the live target and its
// descendants play into any endpoint.
std::string process_loopback_stream_id(std::uint32_t pid);

struct CapturedPeriod {
  std::vector<float> samples;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  std::uint64_t device_position = 0;
  std::uint64_t qpc_position = 0;
};

struct SimStream {
  SimWaits* waits = nullptr;
  std::string endpoint;
  bool loopback = false;
  bool render = false;
  bool initialized = false;
  bool event_driven = false;
  std::uint32_t generation = 0;
  std::uint32_t rate = 0;
  std::uint32_t block = 8;
  std::uint64_t period_ns = 0;
  std::uint32_t period_frames = 0;
  std::uint32_t buffer_frames = 0;
  EventHandle event = 0;
  bool started = false;
  // The first period boundary the stream takes part in.
  std::uint64_t first_period = 0;

  // Loopback capture.
  std::deque<CapturedPeriod> packets;
  std::uint32_t queued_frames = 0;
  bool lost_one = false;
  bool first_packet = true;
  bool handed_out = false;
  std::uint64_t produced_frames = 0;
  std::vector<std::uint8_t> garbage;

  // Render.
  std::vector<float> ring;
  std::size_t read_at = 0;
  std::uint32_t padding = 0;
  std::vector<std::uint8_t> staging;
  std::optional<std::uint32_t> pending_frames;
  std::uint64_t frames_played = 0;
  std::uint64_t last_boundary_ns = 0;

  ~SimStream();
};

struct SimCoreAudio::Engine {
  Engine(SimMachine& m, SimWaits& w, FileSystem& f) : machine(m), waits(w), files(f) {}
  ~Engine();

  EndpointSnapshot snapshot(const std::string& id);
  // The stream's call may go on: 0, or the HRESULT it fails with.
  HResult stream_check(const SimStream& stream, const EndpointSnapshot& snap) const;
  // Brings every stream of the endpoint up to now.
  void catch_up(const std::string& id, const EndpointSnapshot& snap);
  // Takes one glitch of `kind` armed on the endpoint, if any.
  bool take_glitch(const std::string& id, const EndpointSnapshot& snap, const std::string& kind);
  void add_stream(const std::shared_ptr<SimStream>& stream);
  // Runs `complete` on a thread of its own, a member of the clock, after `delay_ms`.
  void complete_later(std::uint32_t delay_ms, std::function<void()> complete);

  SimMachine& machine;
  SimWaits& waits;
  FileSystem& files;
  std::mutex mutex;

 private:
  struct Timeline {
    std::uint64_t next_period = 1;
    PlayedAudio played;
  };
  const std::vector<float>& wav(const std::string& path);

  std::vector<std::weak_ptr<SimStream>> streams_;
  // Kept between catch-ups so that one allocates nothing once warm.
  std::vector<std::shared_ptr<SimStream>> running_;
  std::vector<float> mix_;
  std::map<std::string, Timeline> timelines_;
  std::map<std::string, std::vector<float>> wav_cache_;
  std::mutex completions_mutex_;
  std::vector<std::thread> completions_;

  friend class SimCoreAudio;
};

}  // namespace kova::platform::sim
