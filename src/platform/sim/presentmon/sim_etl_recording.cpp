/*
 * Turns a PresentMon recording into JSON lines and back. Writing puts the header first and then
 * the presents in vector order. Reading cuts the text at newlines, takes the first line that is
 * not blank as the header and appends each later one as a present, stopping at the first line that
 * fails. Both directions use the same layouts, so a field changed there changes in both.
 */
#include "platform/sim/presentmon/sim_etl_recording.h"

#include "json/json.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimEtlPresent> {
  static auto layout() {
    using P = platform::sim::SimEtlPresent;
    // No field has a default, so a present line that lacks one of them is refused.
    return record<P>(
        "SimEtlPresent", field("pid", &P::pid), field("cpu_start_qpc", &P::cpu_start_qpc),
        field("frame_ms", &P::frame_ms), field("cpu_busy_ms", &P::cpu_busy_ms),
        field("cpu_wait_ms", &P::cpu_wait_ms), field("gpu_latency_ms", &P::gpu_latency_ms),
        field("gpu_busy_ms", &P::gpu_busy_ms), field("gpu_wait_ms", &P::gpu_wait_ms),
        field("gpu_time_ms", &P::gpu_time_ms), field("display_latency_ms", &P::display_latency_ms),
        field("present_mode", &P::present_mode));
  }
};

}  // namespace kova::json

namespace kova::platform::sim {
namespace {

struct Header {
  std::uint32_t ketl = 0;
  std::int64_t frequency = 0;
  std::uint32_t events_lost = 0;
  std::uint32_t buffers_lost = 0;

  static auto json_record() {
    using namespace json;
    // The loss counts may be left out and then read as zero; the format number and the frequency
    // may not.
    return record<Header>("SimEtlHeader", field("ketl", &Header::ketl),
                          field("frequency", &Header::frequency),
                          field_or("events_lost", &Header::events_lost, 0u),
                          field_or("buffers_lost", &Header::buffers_lost, 0u));
  }
};

template <class T>
Result<T> line_as(std::string_view line, std::size_t number) {
  const std::string where = "etl line " + std::to_string(number) + ": ";
  auto parsed = json::parse(line);
  if (!parsed) return fail(where + parsed.error().message);
  auto decoded = json::decode_as<T>(*parsed);
  if (!decoded) return fail(where + decoded.error().message);
  return *decoded;
}

}  // namespace

std::string write_etl_recording(const SimEtlRecording& recording) {
  // The 1 is the format number that read_etl_recording insists on. The frequency is written
  // unchecked and must be above zero for the text to be read back.
  const Header header{1, recording.frequency, recording.events_lost, recording.buffers_lost};
  std::string out = json::write_compact(json::encode_as(header)) + "\n";
  for (const SimEtlPresent& present : recording.presents)
    out += json::write_compact(json::encode_as(present)) + "\n";
  return out;
}

Result<SimEtlRecording> read_etl_recording(std::string_view text) {
  SimEtlRecording recording;
  std::size_t number = 0;
  bool header_seen = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a final newline the rest is the last line, and the emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank lines are counted before they are skipped, so numbers in errors match the text.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (!header_seen) {
      auto header = line_as<Header>(line, number);
      if (!header) return std::unexpected(header.error());
      if (header->ketl != 1 || header->frequency <= 0)
        return fail("etl line 1: not a ketl 1 header");
      recording.frequency = header->frequency;
      recording.events_lost = header->events_lost;
      recording.buffers_lost = header->buffers_lost;
      header_seen = true;
      continue;
    }
    auto present = line_as<SimEtlPresent>(line, number);
    if (!present) return std::unexpected(present.error());
    recording.presents.push_back(std::move(*present));
  }
  // Empty or blank text fails here, while a header without presents gives a valid, empty
  // recording.
  if (!header_seen) return fail("etl: no header");
  return recording;
}

}  // namespace kova::platform::sim
