#include "support/audio_drive/device_steps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#include "devices/capture.h"
#include "devices/endpoint_probe.h"
#include "devices/native_render.h"

namespace kova::testing {
namespace {

using json::Value;

constexpr std::uint32_t kEventWaitMs = 100;

Value device_error_value(const audio::EngineError& e) { return audio::engine_error_json(e); }
Value device_error(const audio::EngineError& e) { return Value::object({{"error", device_error_value(e)}}); }
Value device_value(Value v) { return Value::object({{"value", std::move(v)}}); }

std::optional<std::uint64_t> u64_member(const Value& step, const char* name) {
  const Value* v = step.find(name);
  return v ? v->as_u64() : std::nullopt;
}

Result<std::string> id_member(const Value& step, const char* name) {
  const Value* v = step.find(name);
  if (!v || !v->as_string()) return fail(std::string("步骤缺少文本 \"") + name + "\"");
  return *v->as_string();
}

// Enters and leaves COM around one step.
class ComScope {
 public:
  explicit ComScope(platform::CoreAudio& audio) : audio_(audio), entered_(platform::hr_succeeded(audio.co_initialize_multithreaded())) {}
  ~ComScope() {
    if (entered_) audio_.co_uninitialize();
  }

 private:
  platform::CoreAudio& audio_;
  bool entered_;
};

struct CaptureCounts {
  std::uint64_t packets = 0, frames = 0, discontinuity = 0, silent = 0, timestamp_error = 0, dirty = 0;
  float peak = 0;
  std::optional<Value> first_flags;
  Value json(std::uint32_t buffer) const {
    return Value::object({{"packets", packets},
                          {"frames", frames},
                          {"peak", static_cast<double>(peak)},
                          {"flags", Value::object({{"discontinuity", discontinuity},
                                                   {"silent", silent},
                                                   {"timestamp_error", timestamp_error}})},
                          {"first_flags", first_flags.value_or(Value(nullptr))},
                          {"buffer", buffer},
                          {"silent_dirty_bytes", dirty}});
  }
};

// Reads every waiting packet; the first error ends it.
audio::EngineResult<void> drain_packets(audio::CaptureBridge& bridge, std::vector<std::uint8_t>& dest, CaptureCounts& c) {
  while (true) {
    auto size = audio::read_capture_packet_size(bridge);
    if (!size) return std::unexpected(size.error());
    if (*size == 0) return {};
    std::fill(dest.begin(), dest.end(), std::uint8_t{0xFF});
    auto packet = audio::read_capture_buffer(bridge, dest);
    if (!packet) return std::unexpected(packet.error());
    ++c.packets;
    c.frames += packet->frames;
    c.discontinuity += packet->discontinuity;
    c.silent += packet->silent;
    c.timestamp_error += packet->timestamp_error;
    if (!c.first_flags)
      c.first_flags = Value::object({{"discontinuity", packet->discontinuity},
                                     {"silent", packet->silent},
                                     {"timestamp_error", packet->timestamp_error}});
    const std::size_t bytes = std::size_t{packet->frames} * 8;
    if (packet->silent) {
      c.dirty += static_cast<std::uint64_t>(std::count_if(dest.begin(), dest.begin() + bytes, [](std::uint8_t b) { return b != 0; }));
      continue;
    }
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
      float v;
      std::memcpy(&v, dest.data() + i, 4);
      if (std::fabs(v) > c.peak) c.peak = std::fabs(v);
    }
  }
}

Result<Value> capture_bridge_step(platform::Platform& p, const Value& step) {
  auto id = id_member(step, "endpoint_id");
  if (!id) return std::unexpected(id.error());
  const double seconds = step.find("seconds") && step.find("seconds")->as_f64() ? *step.find("seconds")->as_f64() : 1.0;
  const auto buffer_hns = static_cast<std::int64_t>(u64_member(step, "buffer_hns").value_or(200000));
  const auto rate = static_cast<std::uint32_t>(u64_member(step, "sample_rate").value_or(48000));
  std::vector<std::uint8_t> dest(u64_member(step, "dest_bytes").value_or(480 * 8 * 4));
  ComScope com(p.audio);
  auto bridge = audio::open_capture_bridge(p.audio, p.waits, *id, platform::float_stereo_format(rate), buffer_hns);
  if (!bridge) return device_error(bridge.error());
  auto buffer = audio::read_capture_buffer_size(*bridge);
  if (!buffer) return device_error(buffer.error());
  if (auto started = audio::start_capture_stream(*bridge); !started) return device_error(started.error());
  CaptureCounts counts;
  const std::uint64_t end = p.clock.monotonic_ns() + static_cast<std::uint64_t>(seconds * 1e9);
  while (p.clock.monotonic_ns() < end) {
    const auto waited = p.waits.wait_for_single_object(bridge->event(), kEventWaitMs);
    if (waited.result == platform::kWaitFailed) return fail("等待捕获事件失败");
    if (auto drained = drain_packets(*bridge, dest, counts); !drained) {
      Value answer = device_error(drained.error());
      answer.insert("partial", counts.json(*buffer));
      return answer;
    }
  }
  if (auto stopped = audio::stop_capture_stream(*bridge); !stopped) return device_error(stopped.error());
  return device_value(counts.json(*buffer));
}

Value observation_json(const std::expected<audio::RenderClockObservation, audio::RenderClockFailure>& o) {
  if (!o) return Value::object({{"failure", std::string(audio::render_clock_failure_name(o.error()))}});
  return Value::object({{"device_position", o->device_position},
                        {"device_frequency", o->device_frequency},
                        {"position_qpc_hns", o->position_qpc_hns},
                        {"qpc_now_hns", o->qpc_now_hns},
                        {"precise", o->precise},
                        {"host_span_ns", o->host_after - o->host_before}});
}

std::vector<float> tone(std::uint64_t first_frame, std::uint64_t frames, std::uint32_t rate) {
  std::vector<float> out(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / rate;
    out[i * 2] = out[i * 2 + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 440.0 * t));
  }
  return out;
}

template <class T>
Value engine_value(const audio::EngineResult<T>& r) {
  if (!r) return device_error(r.error());
  if constexpr (std::is_void_v<T>)
    return device_value(nullptr);
  else
    return device_value(*r);
}

Result<Value> render_step(platform::Platform& p, audio::NativeRender& r, std::uint32_t rate, const Value& s) {
  const auto count = [&](const char* name) { return u64_member(s, name).value_or(0); };
  if (s.find("write")) {
    const auto samples = tone(r.frames_written(), count("write"), rate);
    return engine_value(audio::write_render_frames(r, static_cast<std::uint32_t>(count("write")), samples.data()));
  }
  if (s.find("silence"))
    return engine_value(audio::write_render_frames(r, static_cast<std::uint32_t>(count("silence")), nullptr));
  if (s.find("samples")) {
    const std::vector<float> samples(count("samples"), 0.125f);
    return engine_value(audio::write_render_samples(r, samples));
  }
  if (s.find("start")) return engine_value(audio::start_render_stream(r));
  if (s.find("stop")) return engine_value(audio::stop_render_stream(r));
  if (s.find("padding")) return engine_value(audio::render_padding(r));
  if (s.find("observe")) return device_value(observation_json(audio::observe_render_clock(r, {p.clock, p.timing})));
  if (s.find("wait_ms")) {
    p.clock.sleep_for(std::chrono::milliseconds(count("wait_ms")));
    return device_value(nullptr);
  }
  return fail("未知的输出步骤: " + json::write_compact(s));
}

Result<Value> native_render_step(platform::Platform& p, const Value& step) {
  auto id = id_member(step, "endpoint_id");
  if (!id) return std::unexpected(id.error());
  const auto buffer_hns = static_cast<std::int64_t>(u64_member(step, "buffer_hns").value_or(100000));
  const auto rate = static_cast<std::uint32_t>(u64_member(step, "sample_rate").value_or(48000));
  ComScope com(p.audio);
  auto render = audio::open_native_render(p.audio, p.waits, *id, platform::float_stereo_format(rate), buffer_hns);
  if (!render) return device_error(render.error());
  Value answers = Value::array();
  if (const Value* steps = step.find("steps"); steps && steps->is_array()) {
    for (std::size_t i = 0; i < steps->size(); ++i) {
      auto answer = render_step(p, *render, rate, *steps->at(i));
      if (!answer) return std::unexpected(answer.error());
      answers.push_back(std::move(*answer));
    }
  }
  const auto frequency = render->clock_frequency();
  return device_value(Value::object({{"buffer_frames", render->buffer_frames()},
                                     {"clock_frequency", frequency ? Value(*frequency) : Value(nullptr)},
                                     {"steps", std::move(answers)},
                                     {"frames_written", render->frames_written()}}));
}

// Both threads and the waiting spawner share this; the monitor carries their ends.
struct TwoThreads {
  std::unique_ptr<platform::Monitor> done;
  int finished = 0;
  std::uint64_t packets = 0, captured = 0, written = 0, events = 0;
  std::optional<audio::EngineError> error;
};

void note_error(TwoThreads& t, const audio::EngineError& e) {
  std::unique_lock lock(*t.done);
  if (!t.error) t.error = e;
}

void finish(TwoThreads& t) {
  std::unique_lock lock(*t.done);
  ++t.finished;
  t.done->notify_all();
}

void capture_thread(platform::Platform& p, TwoThreads& t, const std::string& id, std::uint64_t end) {
  ComScope com(p.audio);
  auto bridge = audio::open_capture_bridge(p.audio, p.waits, id, platform::float_stereo_format(48000), 200000);
  if (!bridge) return note_error(t, bridge.error());
  if (auto s = audio::start_capture_stream(*bridge); !s) return note_error(t, s.error());
  std::vector<std::uint8_t> dest(480 * 8 * 4);
  CaptureCounts c;
  while (p.clock.monotonic_ns() < end) {
    (void)p.waits.wait_for_single_object(bridge->event(), kEventWaitMs);
    if (auto d = drain_packets(*bridge, dest, c); !d) return note_error(t, d.error());
  }
  (void)audio::stop_capture_stream(*bridge);
  std::unique_lock lock(*t.done);
  t.packets = c.packets;
  t.captured = c.frames;
}

void render_thread(platform::Platform& p, TwoThreads& t, const std::string& id, std::uint64_t end) {
  ComScope com(p.audio);
  auto r = audio::open_native_render(p.audio, p.waits, id, platform::float_stereo_format(48000), 200000);
  if (!r) return note_error(t, r.error());
  if (auto w = audio::write_render_frames(*r, r->buffer_frames(), nullptr); !w) return note_error(t, w.error());
  if (auto s = audio::start_render_stream(*r); !s) return note_error(t, s.error());
  std::uint64_t events = 0;
  while (p.clock.monotonic_ns() < end) {
    if (p.waits.wait_for_single_object(r->event(), kEventWaitMs).result == platform::kWaitObject0) ++events;
    auto free_frames = audio::render_padding(*r);
    if (!free_frames) return note_error(t, free_frames.error());
    const auto samples = tone(r->frames_written(), *free_frames, 48000);
    if (auto w = audio::write_render_frames(*r, *free_frames, samples.data()); !w) return note_error(t, w.error());
  }
  (void)audio::stop_render_stream(*r);
  std::unique_lock lock(*t.done);
  t.written = r->frames_written();
  t.events = events;
}

Result<Value> capture_and_render_step(platform::Platform& p, const Value& step) {
  auto capture_id = id_member(step, "capture_endpoint_id");
  auto render_id = id_member(step, "render_endpoint_id");
  if (!capture_id || !render_id) return fail(!capture_id ? capture_id.error() : render_id.error());
  const auto seconds = u64_member(step, "seconds").value_or(1);
  const std::uint64_t end = p.clock.monotonic_ns() + seconds * 1'000'000'000ULL;
  TwoThreads t;
  t.done = p.waits.create_monitor("capture_and_render");
  auto capture = platform::spawn_clock_thread(p.threads, p.waits, "drive-capture", 0,
                                              [&] {
                                                capture_thread(p, t, *capture_id, end);
                                                finish(t);
                                              });
  if (!capture) return fail("线程启动失败");
  auto render = platform::spawn_clock_thread(p.threads, p.waits, "drive-render", 0,
                                             [&] {
                                               render_thread(p, t, *render_id, end);
                                               finish(t);
                                             });
  if (!render) {
    std::unique_lock lock(*t.done);
    while (t.finished < 1) t.done->wait();
    lock.unlock();
    (*capture)->join();
    return fail("线程启动失败");
  }
  {
    std::unique_lock lock(*t.done);
    while (t.finished < 2) t.done->wait();
  }
  (*capture)->join();
  (*render)->join();
  if (t.error) return device_error(*t.error);
  return device_value(Value::object(
      {{"capture", Value::object({{"packets", t.packets}, {"frames", t.captured}})},
       {"render", Value::object({{"frames_written", t.written}, {"events", t.events}})}}));
}

}  // namespace

Value played_json(const platform::sim::PlayedAudio& played) {
  return Value::object({{"frames", played.frames},
                        {"underrun_frames", played.underrun_frames},
                        {"peak", static_cast<double>(played.peak)}});
}

std::optional<Result<Value>> run_device_step(platform::Platform& p, const PlayedReader& played, const std::string& op,
                                             const Value& step) {
  if (op == "probe_audio_endpoints") return device_value(audio::capability_report_json(audio::probe_audio_endpoints(p.audio)));
  if (op == "capture_bridge") return capture_bridge_step(p, step);
  if (op == "native_render") return native_render_step(p, step);
  if (op == "capture_and_render") return capture_and_render_step(p, step);
  if (op == "audio_played") {
    auto id = id_member(step, "endpoint_id");
    if (!id) return std::unexpected(id.error());
    if (!played) return fail("此机器上读不到设备播放了什么");
    return device_value(played(*id));
  }
  return std::nullopt;
}

}  // namespace kova::testing
