#include "support/audio_drive/recording_steps.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/engine_folders.h"
#include "json/json.h"
#include "library/imports.h"
#include "library/library.h"
#include "recording/recording_queue.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

std::uint64_t u64_member(const Value& step, const char* name, std::uint64_t fallback) {
  const Value* v = step.find(name);
  return v && v->as_u64() ? *v->as_u64() : fallback;
}

Result<std::vector<std::string>> roots_of(const Value& step) { return paths_member(step, "roots"); }

struct Synthetic {
  std::string root;
  std::uint32_t sample_rate = 48'000;
  std::uint32_t seconds = 1;
  std::uint64_t block_frames = 4'800;
  std::uint64_t packet_frames = 480;
  double frequency_hz = 440;
  double amplitude = 0.25;
  audio::StopReason stop = audio::StopReason::time_limit;
  std::uint64_t stop_after_frames = 0;
  struct Event {
    std::uint64_t at_frame = 0;
    bool nan = false;
    std::optional<Value> sim;
  };
  std::vector<Event> events;
};

Result<Synthetic> synthetic_of(const Value& step) {
  Synthetic s;
  auto root = text_member(step, "root");
  if (!root) return std::unexpected(root.error());
  s.root = *root;
  s.sample_rate = static_cast<std::uint32_t>(u64_member(step, "sample_rate", s.sample_rate));
  s.seconds = static_cast<std::uint32_t>(u64_member(step, "seconds", s.seconds));
  s.block_frames = u64_member(step, "block_frames", s.block_frames);
  s.packet_frames = std::max<std::uint64_t>(u64_member(step, "packet_frames", s.packet_frames), 1);
  if (const Value* signal = step.find("signal")) {
    if (const Value* f = signal->find("frequency_hz"); f && f->as_f64())
      s.frequency_hz = *f->as_f64();
    if (const Value* a = signal->find("amplitude"); a && a->as_f64()) s.amplitude = *a->as_f64();
  }
  if (const Value* stop = step.find("stop"); stop && stop->as_string())
    s.stop = *stop->as_string() == "user_stop" ? audio::StopReason::user_stop
                                               : audio::StopReason::time_limit;
  s.stop_after_frames =
      u64_member(step, "stop_after_frames", std::uint64_t{s.sample_rate} * s.seconds);
  if (const Value* events = step.find("events"); events && events->is_array()) {
    for (std::size_t i = 0; i < events->size(); ++i) {
      const Value& e = *events->at(i);
      Synthetic::Event event{u64_member(e, "at_frame", 0), e.find("nan") != nullptr, std::nullopt};
      if (const Value* request = e.find("sim")) event.sim = *request;
      s.events.push_back(std::move(event));
    }
  }
  return s;
}

Value record_synthetic(platform::Platform& p,
                       const std::function<std::string(const std::string&)>& control,
                       const Synthetic& s) {
  auto files = audio::begin_recording_files(
      {p.files, p.random, p.clock, p.processes},
      {s.root, s.sample_rate, std::string(audio::kScopeSyntheticTestSignal), std::nullopt,
       std::nullopt, s.seconds});
  if (!files) return error_answer(files.error());
  auto queue = audio::start_recording_queue(p.threads, p.waits, std::move(*files), s.block_frames);
  if (!queue) return error_answer(queue.error());
  // The packet buffer is made before capture starts, as a capture client's is.
  std::vector<float> packet(s.packet_frames * 2);
  std::optional<audio::EngineError> push_error;
  std::uint64_t stored_frames = 0;
  const auto period = std::chrono::nanoseconds(s.packet_frames * 1'000'000'000ull / s.sample_rate);
  for (std::uint64_t frame = 0; frame < s.stop_after_frames && !push_error;
       frame += s.packet_frames) {
    bool poison = false;
    for (const auto& event : s.events) {
      if (event.at_frame < frame || event.at_frame >= frame + s.packet_frames) continue;
      poison = poison || event.nan;
      if (event.sim) (void)control(json::write_compact(*event.sim));
    }
    const std::uint64_t frames = std::min(s.packet_frames, s.stop_after_frames - frame);
    for (std::uint64_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(frame + i) / s.sample_rate;
      const auto v =
          static_cast<float>(s.amplitude * std::sin(2 * std::numbers::pi * s.frequency_hz * t));
      packet[2 * i] = packet[2 * i + 1] = v;
    }
    if (poison) packet[0] = std::numeric_limits<float>::quiet_NaN();
    const audio::PacketInfo info{frame, frame * 10'000'000ull / s.sample_rate};
    auto pushed = audio::push_recording_packet(
        *queue, std::span<const char>(reinterpret_cast<const char*>(packet.data()), frames * 8),
        info);
    if (pushed) stored_frames += frames;
    else push_error = pushed.error();
    p.clock.sleep_for(period);
  }
  audio::StopReason reason = s.stop;
  std::optional<std::string> detail;
  if (push_error) {
    reason = push_error->code == "recording_queue_full" ? audio::StopReason::queue_overrun
                                                        : audio::StopReason::device_error;
    detail = audio::engine_error_detail(*push_error);
  }
  auto sealed = audio::finish_recording_queue(std::move(*queue), reason, detail);
  if (!sealed) return error_answer(sealed.error());
  return value_answer(Value::object(
      {{"sealed", audio::sealed_recording_value(*sealed)},
       {"push_error", push_error ? audio::engine_error_json(*push_error) : Value()},
                                     {"stored_frames", stored_frames}}));
}

}  // namespace

std::optional<Result<Value>> run_recording_step(
    platform::Platform& p, const std::function<std::string(const std::string&)>& control,
    const std::string& op, const Value& step) {
  const audio::LibraryServices library{p.files, p.directories};
  const auto data_folder = [&] {
    return audio::engine_data_dir(p.environment, p.files, platform::KnownFolder::RoamingAppData);
  };
  if (op == "record_synthetic") {
    auto s = synthetic_of(step);
    if (!s) return std::unexpected(s.error());
    return record_synthetic(p, control, *s);
  }
  if (op == "list_library_page" || op == "resolve_recording") {
    auto roots = roots_of(step);
    if (!roots) return std::unexpected(roots.error());
    auto data = data_folder();
    if (!data) return error_answer(data.error());
    if (op == "list_library_page")
      return answer_of(
          audio::list_library_page(library, data->text(), *roots, u64_member(step, "offset", 0),
                                   u64_member(step, "limit", 100)),
          audio::library_page_json);
    auto id_text = text_member(step, "id");
    if (!id_text) return std::unexpected(id_text.error());
    auto id = audio::parse_uuid(*id_text);
    if (!id) return fail("\"id\" 不是 UUID");
    return answer_of(audio::resolve_recording(library, data->text(), *roots, *id),
                     audio::library_entry_json);
  }
  if (op == "import_user_file") {
    auto path = text_member(step, "path");
    const Value* summary = step.find("summary");
    if (!path || !summary) return fail("\"import_user_file\" 需要 path 和 summary");
    const std::string* digest =
        summary->find("source_sha256") ? summary->find("source_sha256")->as_string() : nullptr;
    const audio::DecodedMediaSummary media{
        digest ? *digest : "", u64_member(*summary, "source_bytes", 0),
        static_cast<std::uint32_t>(u64_member(*summary, "sample_rate", 0)),
        u64_member(*summary, "channels", 0), u64_member(*summary, "frames", 0)};
    auto data = data_folder();
    if (!data) return error_answer(data.error());
    return answer_of(
        audio::import_user_file({p.files, p.random, p.clock, p.processes}, data->text(), *path, media),
        [](const audio::ImportEntry& e) { return *json::parse(audio::import_entry_json(e)); });
  }
  if (op == "open_recordings_folder") {
    auto root = text_member(step, "root");
    if (!root) return std::unexpected(root.error());
    return answer_of(audio::open_recordings_folder(p.files, p.shell_icons, *root), 0);
  }
  if (op == "decode_recording_metadata" || op == "check_recording_metadata") {
    auto text = text_member(step, "text");
    if (!text) return std::unexpected(text.error());
    auto decoded = audio::decode_recording_metadata(*text);
    if (!decoded || op == "decode_recording_metadata")
      return answer_of(decoded, audio::recording_metadata_value);
    return answer_of(audio::check_recording_metadata(*decoded), 0);
  }
  return std::nullopt;
}

}  // namespace kova::testing
