/*
 * Ties the simulated audio structs to JSON through `Record` specialisations, whose `layout()`
 * pairs member names with struct fields. The records nest: `SimAudio` holds endpoints, playbacks
 * and the activation plan, and an endpoint holds its own mix format, clock and glitches. A member
 * bound with `field` has no fallback here, while `field_or` names the value that stands in for an
 * absent one.
 */
#pragma once
// The state file's form of the machine's audio endpoints and Windows version.
#include "json/json.h"
#include "platform/sim/audio/sim_audio_state.h"

namespace kova::json {

// The defaults are 48 kHz stereo float, and channel mask 3 is front left plus front right.
// `format_tag` counts only when `extensible` is false, where it overrides the tag derived from
// `sample_type`.
template <>
struct Record<platform::sim::SimMixFormat> {
  static auto layout() {
    using F = platform::sim::SimMixFormat;
    return record<F>("SimMixFormat", field_or("sample_rate", &F::sample_rate, std::uint32_t{48000}),
                     field_or("channels", &F::channels, std::uint16_t{2}), field_or("bits", &F::bits, std::uint16_t{32}),
                     field_or("valid_bits", &F::valid_bits, std::uint16_t{32}),
                     field_or("sample_type", &F::sample_type, std::string("float")),
                     field_or("channel_mask", &F::channel_mask, std::uint32_t{3}),
                     field_or("extensible", &F::extensible, true), optional_field("format_tag", &F::format_tag));
  }
};

// Without a frequency the clock runs at rate times block size, 48000 * 8 = 384000 for the default
// format. `drift_ppm` is signed, so a clock can run slow as well as fast.
template <>
struct Record<platform::sim::SimAudioClock> {
  static auto layout() {
    using C = platform::sim::SimAudioClock;
    return record<C>("SimAudioClock", optional_field("frequency", &C::frequency), field_or("present", &C::present, true),
                     field_or("imprecise", &C::imprecise, false),
                     field_or("drift_ppm", &C::drift_ppm, std::int64_t{0}));
  }
};

template <>
struct Record<platform::sim::SimAudioGlitch> {
  static auto layout() {
    using G = platform::sim::SimAudioGlitch;
    return record<G>("SimAudioGlitch", field("kind", &G::kind), field_or("count", &G::count, std::uint32_t{1}));
  }
};

// Periods are in units of 100 ns: 100000 is 10 ms and 30000 is 3 ms. `exclusive_pid` matters by
// being present: with it set, shared-mode Initialize answers that the device is in use.
template <>
struct Record<platform::sim::SimAudioEndpoint> {
  static auto layout() {
    using E = platform::sim::SimAudioEndpoint;
    return record<E>(
        "SimAudioEndpoint", field("id", &E::id), field_or("flow", &E::flow, std::string("render")),
        field_or("state", &E::state, std::string("Active")), field_or("name", &E::name, std::string()),
        field_or("mix_format", &E::mix_format, platform::sim::SimMixFormat{}),
        field_or("default_period_hns", &E::default_period_hns, std::int64_t{100000}),
        field_or("minimum_period_hns", &E::minimum_period_hns, std::int64_t{30000}),
        field_or("clock", &E::clock, platform::sim::SimAudioClock{}),
        field_or("first_packet_discontinuity", &E::first_packet_discontinuity, false),
        field_or("format_generation", &E::format_generation, std::uint32_t{0}),
        optional_field("exclusive_pid", &E::exclusive_pid), field_or("stalled", &E::stalled, false),
        field_or("muted", &E::muted, false),
        field_or("glitches", &E::glitches, {}), field_or("start_hold_ms", &E::start_hold_ms, 0u));
  }
};

template <>
struct Record<platform::sim::SimAudioPlayback> {
  static auto layout() {
    using P = platform::sim::SimAudioPlayback;
    return record<P>("SimAudioPlayback", field("pid", &P::pid), field("endpoint", &P::endpoint),
                     field_or("signal", &P::signal, std::string("sine")),
                     field_or("frequency_hz", &P::frequency_hz, 1000.0), field_or("amplitude", &P::amplitude, 0.5),
                     field_or("seed", &P::seed, std::uint64_t{1}), field_or("path", &P::path, std::string()));
  }
};

// Zero is S_OK in both results, so a state without this record gives activations that complete
// without delay and succeed.
template <>
struct Record<platform::sim::SimInterfaceActivation> {
  static auto layout() {
    using A = platform::sim::SimInterfaceActivation;
    return record<A>("SimInterfaceActivation", field_or("delay_ms", &A::delay_ms, 0u),
                     field_or("never", &A::never, false), field_or("hresult", &A::hresult, 0u),
                     field_or("activate_hresult", &A::activate_hresult, 0u));
  }
};

// An empty `default_render` means there is no default endpoint, and asking for one answers not
// found.
template <>
struct Record<platform::sim::SimAudio> {
  static auto layout() {
    using A = platform::sim::SimAudio;
    return record<A>("SimAudio", field_or("endpoints", &A::endpoints, {}),
                     field_or("default_render", &A::default_render, std::string()),
                     field_or("playing", &A::playing, {}),
                     field_or("activation", &A::activation, platform::sim::SimInterfaceActivation{}));
  }
};

// The build decides whether process loopback can be activated, so lowering it makes those
// activations fail.
template <>
struct Record<platform::sim::SimOsVersion> {
  static auto layout() {
    using O = platform::sim::SimOsVersion;
    return record<O>("SimOsVersion", field_or("major", &O::major, std::uint32_t{10}),
                     field_or("minor", &O::minor, std::uint32_t{0}),
                     field_or("build", &O::build, std::uint32_t{22631}));
  }
};

}  // namespace kova::json
