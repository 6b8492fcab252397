/*
 * Advances simulated audio on demand: no loop here ticks by itself, and catch_up replays the
 * period boundaries that passed since an endpoint was last brought up to date. A snapshot copies
 * the machine's view of one endpoint, which stream_check and catch_up then judge streams against.
 * For each boundary, catch_up drains the render streams into a mix, adds the programs' signals and
 * queues the result on loopback streams. Timelines, the stream list and the reused buffers are
 * shared state, so calls touching them need the engine's lock.
 */
#include "platform/sim/audio/sim_audio_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>

#include "platform/sim/audio/sim_audio_signal.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kAudiosrvRunningState = 4;
constexpr std::uint64_t kLateEventNs = 30'000'000;

bool playback_alive(const MachineState& s, std::uint32_t pid) {
  return std::any_of(s.processes.begin(), s.processes.end(), [pid](const SimProcess& p) { return p.pid == pid; });
}

constexpr std::string_view kProcessLoopbackPrefix = "VAD\\Process_Loopback|";
constexpr int kMaxTreeDepth = 64;

// Gives nullopt for an id without the prefix or whose number is missing or too large for 32 bits;
// snapshot then looks it up as an ordinary endpoint.
std::optional<std::uint32_t> process_loopback_target(const std::string& id) {
  if (!id.starts_with(kProcessLoopbackPrefix)) return std::nullopt;
  std::uint32_t pid = 0;
  const char* first = id.data() + kProcessLoopbackPrefix.size();
  if (std::from_chars(first, id.data() + id.size(), pid).ec != std::errc{}) return std::nullopt;
  return pid;
}

// `pid` is the live target or one of its descendants while the target lives.
bool in_process_tree(const MachineState& s, std::uint32_t pid, std::uint32_t target) {
  const auto find = [&](std::uint32_t p) {
    return std::find_if(s.processes.begin(), s.processes.end(), [p](const SimProcess& x) { return x.pid == p; });
  };
  // The walk compares a pid before looking it up, so without this check an orphan whose parent_pid
  // still names an exited target would match.
  if (find(target) == s.processes.end()) return false;
  // The depth limit ends the walk if parent links form a loop. With 30's parent 20 and 20's parent
  // 10, target 10 matches on the third step.
  for (int depth = 0; depth < kMaxTreeDepth && pid != 0; ++depth) {
    if (pid == target) return true;
    auto it = find(pid);
    if (it == s.processes.end()) return false;
    pid = it->parent_pid;
  }
  return false;
}

}  // namespace

std::string process_loopback_stream_id(std::uint32_t pid) {
  return std::string(kProcessLoopbackPrefix) + std::to_string(pid);
}

// The threads use this engine's waits, so they must end before its members are destroyed.
SimCoreAudio::Engine::~Engine() {
  std::lock_guard lock(completions_mutex_);
  for (std::thread& t : completions_) t.join();
}

void SimCoreAudio::Engine::complete_later(std::uint32_t delay_ms, std::function<void()> complete) {
  struct Handshake {
    std::mutex mutex;
    std::condition_variable joined;
    bool done = false;
  };
  // Shared ownership, because the caller can see done and return while the thread is still about
  // to call notify_all.
  auto handshake = std::make_shared<Handshake>();
  std::thread thread([this, delay_ms, handshake, complete = std::move(complete)] {
    // Membership lasts until the lambda ends, so both the delay and the completion run as a member
    // of the clock.
    auto membership = waits.join_clock("audio-activation");
    {
      std::lock_guard lock(handshake->mutex);
      handshake->done = true;
    }
    handshake->joined.notify_all();
    if (delay_ms > 0) waits.sleep_for(std::chrono::milliseconds(delay_ms));
    complete();
  });
  {
    // The caller still counts as running here, so no time passes while it waits.
    std::unique_lock lock(handshake->mutex);
    handshake->joined.wait(lock, [&] { return handshake->done; });
  }
  std::lock_guard lock(completions_mutex_);
  completions_.push_back(std::move(thread));
}

SimStream::~SimStream() {
  if (waits && event) waits->disarm_periodic_signal(event);
}

// Reads all three areas in one with_state call, so service, endpoint and playbacks belong to the
// same moment. With no Audiosrv entry, the service counts as running.
EndpointSnapshot SimCoreAudio::Engine::snapshot(const std::string& id) {
  return machine.with_state(MachineArea::audio | MachineArea::services | MachineArea::processes,
                            [&](const MachineState& s) {
                              EndpointSnapshot out;
                              for (const SimService& service : s.services)
                                if (service.name == "Audiosrv") out.service_running = service.state == kAudiosrvRunningState;
                              if (const auto target = process_loopback_target(id)) {
                                // The made-up endpoint keeps the struct's defaults: Active,
                                // generation 0, a 10 ms period and no glitches.
                                out.endpoint = SimAudioEndpoint{.id = id};
                                for (const SimAudioPlayback& p : s.audio.playing)
                                  if (in_process_tree(s, p.pid, *target)) out.playing.push_back(p);
                                return out;
                              }
                              for (const SimAudioEndpoint& e : s.audio.endpoints)
                                if (e.id == id) out.endpoint = e;
                              for (const SimAudioPlayback& p : s.audio.playing)
                                if (p.endpoint == id && playback_alive(s, p.pid)) out.playing.push_back(p);
                              return out;
                            });
}

HResult SimCoreAudio::Engine::stream_check(const SimStream& stream, const EndpointSnapshot& snap) const {
  // The service is tested first, so its error wins when the endpoint is gone as well.
  if (!snap.service_running) return hr::kServiceNotRunning;
  if (!snap.endpoint || snap.endpoint->state != "Active" || snap.endpoint->format_generation != stream.generation)
    return hr::kDeviceInvalidated;
  return hr::kOk;
}

bool SimCoreAudio::Engine::take_glitch(const std::string& id, const EndpointSnapshot& snap, const std::string& kind) {
  if (!snap.endpoint) return false;
  const auto& g = snap.endpoint->glitches;
  // The snapshot only spares a needless mutate; the live count decides. A count of 1 met by two
  // periods of one catch-up gives true, then false, though the snapshot still lists it.
  if (std::none_of(g.begin(), g.end(), [&](const SimAudioGlitch& x) { return x.kind == kind; })) return false;
  bool taken = false;
  machine.mutate(MachineArea::audio, [&](MachineState& s) {
    for (SimAudioEndpoint& e : s.audio.endpoints) {
      if (e.id != id) continue;
      for (auto it = e.glitches.begin(); it != e.glitches.end(); ++it) {
        if (it->kind != kind) continue;
        taken = true;
        if (--it->count == 0) e.glitches.erase(it);
        return;
      }
    }
  });
  return taken;
}

void SimCoreAudio::Engine::add_stream(const std::shared_ptr<SimStream>& stream) {
  // The engine holds streams weakly, so dropping the last outside reference ends a stream; its
  // dead entry is cleared at the next add.
  std::erase_if(streams_, [](const std::weak_ptr<SimStream>& w) { return w.expired(); });
  streams_.push_back(stream);
}

const std::vector<float>& SimCoreAudio::Engine::wav(const std::string& path) {
  auto it = wav_cache_.find(path);
  if (it != wav_cache_.end()) return it->second;
  auto bytes = files.read_file(path);
  // A file that cannot be read is cached as empty too, so it stays silent and is not read again.
  return wav_cache_[path] = bytes ? wav_file_samples(*bytes) : std::vector<float>{};
}

void SimCoreAudio::Engine::catch_up(const std::string& id, const EndpointSnapshot& snap) {
  Timeline& t = timelines_[id];
  std::vector<std::shared_ptr<SimStream>>& running = running_;
  running.clear();
  // Locked pointers keep the streams alive through the replay. Streams that fail their check are
  // left out and neither drain nor receive packets.
  for (const auto& weak : streams_)
    if (auto s = weak.lock(); s && s->endpoint == id && s->started && stream_check(*s, snap) == hr::kOk)
      running.push_back(std::move(s));
  if (running.empty() || !snap.endpoint) {
    running.clear();
    if (snap.endpoint && snap.endpoint->default_period_hns > 0)
      t.next_period = waits.monotonic_ns() / (static_cast<std::uint64_t>(snap.endpoint->default_period_hns) * 100) + 1;
    return;
  }
  const SimAudioEndpoint& e = *snap.endpoint;
  // The first stream's period serves for all, so streams running on one endpoint must share
  // period_ns and period_frames.
  const std::uint64_t period_ns = running.front()->period_ns;
  const std::uint32_t pf = running.front()->period_frames;
  const std::uint64_t last = waits.monotonic_ns() / period_ns;
  if (e.stalled) {
    running.clear();
    // Boundaries passed during a stall are dropped, so playback resumes at the next one without a
    // burst.
    t.next_period = last + 1;
    return;
  }
  // Taken at most once per catch-up, however many boundaries passed, and only if one did.
  if (t.next_period <= last && take_glitch(id, snap, "late_event"))
    for (const auto& s : running) waits.delay_next_signal(s->event, kLateEventNs);
  static const std::vector<float> kNoFile;
  std::vector<float>& mix = mix_;
  mix.resize(static_cast<std::size_t>(pf) * 2);
  for (std::uint64_t k = t.next_period; k <= last; ++k) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    bool sounding = false;
    for (const auto& s : running) {
      if (!s->render || k < s->first_period) continue;
      sounding = true;
      // With 300 frames queued and a period of 480, 300 are played and 180 count as underrun, yet
      // frames_played still rises by 480 because the clock keeps running.
      const std::uint32_t take = std::min(s->padding, pf);
      // Both the ring index and read_at are taken modulo this, so a render stream needs a
      // non-empty ring before it starts.
      const std::size_t ring_frames = s->ring.size() / 2;
      for (std::uint32_t i = 0; i < take; ++i) {
        const std::size_t at = (s->read_at + i) % ring_frames;
        for (int c = 0; c < 2; ++c) {
          const float v = s->ring[at * 2 + c];
          mix[i * 2 + c] += v;
          if (std::fabs(v) > t.played.peak) t.played.peak = std::fabs(v);
        }
      }
      s->read_at = (s->read_at + take) % ring_frames;
      s->padding -= take;
      s->frames_played += pf;
      s->last_boundary_ns = k * period_ns;
      t.played.frames += take;
      t.played.underrun_frames += pf - take;
    }
    for (const SimAudioPlayback& p : snap.playing) {
      // Even a "silence" playback counts as sounding, which is what yields a silent packet instead
      // of none.
      sounding = true;
      add_playback_signal(p, e.mix_format.sample_rate, k * pf, mix, p.signal == "wav" ? wav(p.path) : kNoFile);
    }
    if (!sounding) continue;
    // NaN does not equal 0, so a NaN mix is not flagged silent unless the endpoint is muted.
    const bool silent = e.muted || std::all_of(mix.begin(), mix.end(), [](float v) { return v == 0.0f; });
    std::uint32_t glitch_flags = 0;
    if (take_glitch(id, snap, "discontinuity")) glitch_flags |= kBufferFlagsDataDiscontinuity;
    if (take_glitch(id, snap, "timestamp_error")) glitch_flags |= kBufferFlagsTimestampError;
    for (const auto& s : running) {
      if (!s->loopback || k < s->first_period) continue;
      CapturedPeriod packet;
      packet.frames = pf;
      packet.flags = glitch_flags | (silent ? kBufferFlagsSilent : 0);
      if ((s->first_packet && e.first_packet_discontinuity) || s->lost_one) packet.flags |= kBufferFlagsDataDiscontinuity;
      // The position is that of the packet's first frame. Lost packets advance it too, so the next
      // one kept shows the gap.
      packet.device_position = s->produced_frames;
      packet.qpc_position = k * period_ns / 100;
      s->produced_frames += pf;
      s->first_packet = false;
      // With a 960-frame buffer and 960 frames unread, another 480 do not fit: the packet is
      // dropped and lost_one marks the next one queued.
      if (s->queued_frames + pf > s->buffer_frames) {
        s->lost_one = true;
        continue;
      }
      s->lost_one = false;
      if (!silent) packet.samples = mix;
      s->queued_frames += pf;
      s->packets.push_back(std::move(packet));
    }
  }
  // A second call within the same period finds next_period already past last; it replays nothing
  // and must not move back.
  t.next_period = std::max(t.next_period, last + 1);
  running.clear();
}

}  // namespace kova::platform::sim
