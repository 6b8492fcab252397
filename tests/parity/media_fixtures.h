#pragma once
// The sound files the parity cases decode and analyse, written by the Linux build's
// golden update (libsndfile encodes them; the Windows build only reads them).
#include <string>

namespace kova::parity {

inline constexpr const char* kMediaFixtures[] = {"tone.wav", "tone.flac", "tone.mp3"};
inline constexpr const char* kAnalysisFixture = "bursts.wav";

// Writes every file above into the fixture folder.
void write_media_fixtures(const std::string& folder);

}  // namespace kova::parity
