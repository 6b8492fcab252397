#pragma once
// What a semantic separation leaves behind: the source it belongs to, its format and
// the four stems the worker wrote (footsteps, gunfire, ambient, residual), plus the
// B preview mixed from them. The job builds it, the remix reads it.
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::audio {

// The two model kinds a local research component can hold.
inline constexpr std::string_view kClapSepModelId = "clapsep-sharedmask-v1";
// Extracts footsteps only: gunfire and ambient stay in its residual.
inline constexpr std::string_view kAudioSepModelId = "audiosep-reference-balanced-v1";

struct SeparationResult {
  std::uint32_t schema_version = 1;
  std::string algorithm_version;
  std::string source_sha256;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  double duration_seconds = 0;
  bool category_controls_available = true;
  std::string evidence_scope;
  std::string footsteps_path;
  std::string gunfire_path;
  std::string ambient_path;
  std::string residual_path;
  std::string render_path;

  bool operator==(const SeparationResult&) const = default;
};

}  // namespace kova::audio
