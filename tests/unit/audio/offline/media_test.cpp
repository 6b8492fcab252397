// Reading sources: the waveform overview against a hand computation, every WAV form
// and the FLAC and MP3 decoders, and each refusal with its code and message.
#include "offline/media.h"

#include <cstring>
#include <limits>

#include "core/text.h"
#include "storage/sha256.h"

#include "unit/audio/offline/offline_sim_test.h"
#include "unit/audio/offline/scripted_decoder.h"

namespace kova::audio {
namespace {

using testing::ScriptedPacket;

// libsndfile packs container and sample encoding into one int, so each constant ORs one of each.
// SF_FORMAT_WAVEX further down is a separate container value that also goes into files named .wav.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

// Both helpers read one machine path through the same file layer with a cancel flag that stays
// false, so a test can hold the two readers' answers for one source side by side. The probe
// parameter lets a scripted decoder stand in for the real one; the path must still name a file on
// the machine.
class MediaTest : public testing::OfflineSimTest {
 protected:
  EngineResult<MediaSummary> summary(const std::string& path, const MediaProbe& probe = probe_media) {
    return decode_media(platform().files, path, never_, probe);
  }
  EngineResult<DecodedAudio> full(const std::string& path, const MediaProbe& probe = probe_media) {
    return decode_for_separation(platform().files, path, never_, probe);
  }
  template <class T>
  std::string code_of(const EngineResult<T>& r) {
    // Success and failure become one string, "ok" or "code: message", so a table can hold either
    // outcome. Some decode_error and io_error rows give the code alone and are compared by prefix.
    return r ? "ok" : testing::shown(r.error());
  }
};

TEST(WaveformAccumulatorTest, BinsStayWithin1025AndMergeInPairs) {
  struct Case {
    std::uint64_t frames;
    std::size_t bins;
    std::uint64_t last_frames;
  };
  // Bins start 256 frames wide: 1000 frames give three full bins and one of 232. 262,399 frames
  // are one short of 1025 full bins, so the count stays at 1025 and the last holds 255. One frame
  // more fills the 1025th bin, and the pairs merge into 512 bins plus the odd one, which keeps its
  // 256 frames: 513.
  for (const Case c : {Case{1000, 4, 232}, Case{48000, 188, 128}, Case{262399, 1025, 255}, Case{262400, 513, 256}}) {
    WaveformAccumulator waveform(1);
    const float frame[1] = {0.25f};
    for (std::uint64_t i = 0; i < c.frames; ++i) ASSERT_TRUE(waveform.fold(frame));
    const auto bins = waveform.take();
    ASSERT_EQ(bins.size(), c.bins) << c.frames;
    EXPECT_EQ(bins.back().frames, c.last_frames) << c.frames;
    // The last bin has to start where the earlier ones end, so a merge that lost or repeated
    // frames shows up here even when the bin count is right.
    EXPECT_EQ(bins.back().first_frame, c.frames - c.last_frames) << c.frames;
  }
}

// Folding a block of frames at once gives the bins that folding its frames one by one
// gives, bit for bit: where +0 and -0 tie for an extreme the one met first stays, and
// a sample that is not finite fails the fold wherever in the block it is.
TEST(WaveformAccumulatorTest, FoldingABlockIsFoldingItsFramesOneByOne) {
  struct Case {
    const char* what;
    std::uint32_t channels;
    std::vector<float> samples;
  };
  // 300,001 mono frames go past the 262,400 at which the bins merge; the stereo case takes 70,001
  // frames of the same noise and stays below that point.
  std::vector<float> noise(300'001);
  std::uint32_t seed = 11;
  for (float& v : noise) {
    // The unsigned product wraps modulo 2^32, which is defined, and the fixed seed gives the same
    // noise on each run. Dropping 8 bits leaves a 24-bit integer, which a float holds exactly, so
    // the division is exact and the result lies in [-0.5, 0.5).
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"mono noise over many merges", 1, noise},
      {"stereo noise", 2, std::vector<float>(noise.begin(), noise.begin() + 2 * 70'001)},
      // After the opening frame, the later zero of each pair comes in an earlier lane.
      {"a zero minimum, +0 first", 1, {0.5f, 0.3f, 0.0f, 0.2f, 0.6f, -0.0f, 0.7f, 0.1f, 0.9f, 0.4f}},
      {"a zero minimum, -0 first", 1, {0.5f, 0.3f, 0.2f, -0.0f, 0.6f, 0.0f, 0.7f, 0.1f, 0.9f}},
      {"a zero maximum, -0 first", 2, {-0.5f, -0.5f, -0.3f, -0.4f, -0.0f, -0.2f, 0.0f, -0.1f, -0.6f, -0.7f}},
      {"infinity in a lane", 2, {0.1f, 0.2f, 0.3f, inf, 0.5f, 0.6f, 0.7f, 0.8f}},
      {"NaN past the lanes", 1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, nan}},
      {"-infinity first", 1, {-inf, 0.2f, 0.3f, 0.4f, 0.5f}},
  };
  // Float comparison calls +0 and -0 equal, which would hide the very tie the zero cases are
  // about. Copying the bytes into integers makes the sign bit count.
  const auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveformAccumulator block(c.channels);
    WaveformAccumulator one_by_one(c.channels);
    // The first frame opens the bin on its own, as a decoder's first packet does.
    const std::span<const float> all(c.samples);
    // The && stops after a refused first frame, as in the "-infinity first" case, so nothing is
    // folded after a failure. The sample count must be a multiple of the channel count, or the
    // spans would cut a frame in two.
    const bool block_folded =
        block.fold_frames(all.first(c.channels)).has_value() && block.fold_frames(all.subspan(c.channels)).has_value();
    bool frames_folded = true;
    for (std::size_t at = 0; frames_folded && at < all.size(); at += c.channels)
      frames_folded = one_by_one.fold(all.subspan(at, c.channels)).has_value();
    // Both ways must agree on refusal as well as on success. After a refusal there are no bins
    // worth comparing, so the case ends there.
    ASSERT_EQ(block_folded, frames_folded);
    if (!block_folded) continue;
    const auto expected = one_by_one.take();
    const auto got = block.take();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first_frame, expected[k].first_frame) << k;
      EXPECT_EQ(got[k].frames, expected[k].frames) << k;
      EXPECT_EQ(bits(got[k].min), bits(expected[k].min)) << k;
      EXPECT_EQ(bits(got[k].max), bits(expected[k].max)) << k;
    }
  }
}

TEST_F(MediaTest, TheSummaryNamesTheBytesAndFoldsEachBinsExtremes) {
  // The expected bins below follow from a ramp that rises by 1/1000 per frame from -0.5 in the
  // first channel and is negated in the second. A float WAV stores those values unchanged, so the
  // extremes can be compared exactly.
  const auto samples = testing::ramp(1000, 2);
  const std::string path = sound("ramp.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, samples);
  auto s = summary(path);
  ASSERT_TRUE(s) << testing::shown(s.error());
  // The digest covers the whole file as stored, header included, and not the decoded samples. The
  // helper gives upper-case hex while the summary reports lower case.
  EXPECT_EQ(s->source_sha256, text::ascii_lower(storage::sha256_upper_hex(testing::read_host_file(host_of(path)))));
  EXPECT_EQ(s->source_bytes, testing::read_host_file(host_of(path)).size());
  EXPECT_EQ(s->frames, 1000u);
  EXPECT_DOUBLE_EQ(s->duration_seconds, 1000.0 / 48000);
  EXPECT_EQ(s->analysis_status, "not_run_no_model_installed");
  ASSERT_EQ(s->waveform.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& bin = s->waveform[k];
    const std::uint64_t first = 256 * k;
    // The last bin is cut at frame 999: for k = 3, first is 768, last is min(1023, 999) = 999 and
    // the bin holds 232 frames. Its low is 0.268 and its high 0.499, so the negated channel runs
    // from -0.499 to -0.268.
    const std::uint64_t last = std::min<std::uint64_t>(first + 255, 999);
    const float low = static_cast<float>(first) / 1000.0f - 0.5f;
    const float high = static_cast<float>(last) / 1000.0f - 0.5f;
    EXPECT_EQ(bin.first_frame, first);
    EXPECT_EQ(bin.frames, last - first + 1);
    EXPECT_EQ(bin.min, (std::vector<float>{low, -high}));
    EXPECT_EQ(bin.max, (std::vector<float>{high, -low}));
  }
}

TEST_F(MediaTest, EveryAcceptedFormDecodesItsFramesOnTheFullScale) {
  struct Case {
    const char* name;
    int format;
    float tolerance;
  };
  // The tolerance is one step of the stored depth: 1/128 for 8 bits, 1/32768 for 16 and 1/8388608
  // for 24. Float and double files must match exactly, since a float survives widening to double
  // and back. LOUD.WAV and s24.Flac also show that the extension is matched in any letter case.
  const Case cases[] = {
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1.0f / 128},
      {"s16.wav", kWav16, 1.0f / 32768},
      {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0f / 8388608},
      {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1e-7f},
      {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
      {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
      {"ext16.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1.0f / 32768},
      {"extf32.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0},
      {"LOUD.WAV", kWav16, 1.0f / 32768},
      {"s16.flac", kFlac16, 1.0f / 32768},
      {"s24.Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0f / 8388608},
  };
  const auto samples = testing::sine(5000, 2, 44100, 440, 0.5f);
  for (const Case& c : cases) {
    const std::string path = sound(c.name, c.format, 2, 44100, samples);
    auto s = summary(path);
    ASSERT_TRUE(s) << c.name << ": " << testing::shown(s.error());
    EXPECT_EQ(s->frames, 5000u) << c.name;
    EXPECT_EQ(s->sample_rate, 44100u) << c.name;
    EXPECT_EQ(s->channels, 2u) << c.name;
    auto d = full(path);
    ASSERT_TRUE(d) << c.name << ": " << testing::shown(d.error());
    // This has to be an ASSERT: the loop below indexes the decoded samples by the source's length.
    ASSERT_EQ(d->samples.size(), samples.size()) << c.name;
    float worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::fabs(d->samples[i] - samples[i]));
    EXPECT_LE(worst, c.tolerance) << c.name;
  }
  // A chunk of odd size before "fmt " is passed over with its pad byte.
  std::string padded = testing::read_host_file(host_of(source("s16.wav")));
  // Offset 12 is just past "RIFF", the size and "WAVE". The 12 inserted bytes are a four-byte id,
  // the little-endian length 3, three bytes of content and one pad byte; the explicit length keeps
  // the embedded zeros. The RIFF size at byte 4 is left as it was, and the count must still come
  // out as 5000.
  padded.insert(12, std::string("odd \x03\0\0\0xyz\0", 12));
  auto s = summary(bytes("padded.wav", padded));
  ASSERT_TRUE(s) << testing::shown(s.error());
  EXPECT_EQ(s->frames, 5000u);
}

TEST_F(MediaTest, AnMp3DeclaresItsLengthOnlyThroughItsInfoFrame) {
  // 48,000 is no multiple of the 1152 samples in an MPEG-1 Layer III frame, so the encoder has to
  // pad. The info frame lets the decoder trim back to exactly 48,000; without it the padding stays
  // in, hence the "at least" check on the plain file.
  const std::string tagged = sound("tagged.mp3", kMp3, 2, 48000, testing::sine(48000, 2, 48000, 440, 0.3f));
  auto exact = full(tagged);
  ASSERT_TRUE(exact) << testing::shown(exact.error());
  EXPECT_EQ(exact->frames, 48000u);
  EXPECT_EQ(exact->sample_rate, 48000u);
  const std::string plain = bytes("plain.Mp3", testing::without_info_frame(testing::read_host_file(host_of(tagged))));
  auto untagged = full(plain);
  ASSERT_TRUE(untagged) << testing::shown(untagged.error());
  EXPECT_GE(untagged->frames, 48000u);
  auto s = summary(plain);
  ASSERT_TRUE(s) << testing::shown(s.error());
  // Both readers must count an untagged stream alike, although neither has a declared length to go
  // by.
  EXPECT_EQ(s->frames, untagged->frames);
  // Another rate further on is refused, never converted.
  const std::string other = sound("other.mp3", kMp3, 2, 44100, testing::sine(44100, 2, 44100, 440, 0.3f));
  // Both halves have lost their info frame, so the 44.1 kHz audio frames follow straight on the 48
  // kHz ones and the change comes in the middle of the stream.
  const std::string joined = bytes("joined.mp3", testing::read_host_file(host_of(plain)) +
                                                     testing::without_info_frame(testing::read_host_file(host_of(other))));
  const std::string changed = "format_changed: 音轨中途改变采样率或声道，拒绝静默转换";
  EXPECT_EQ(code_of(summary(joined)), changed);
  EXPECT_EQ(code_of(full(joined)), changed);
}

TEST_F(MediaTest, RefusalsCarryTheirCodeAndMessage) {
  const std::string wav = sound("ok.wav", kWav16, 1, 8000, testing::sine(2000, 1, 8000, 200, 0.5f));
  const std::string flac = sound("ok.flac", kFlac16, 1, 8000, testing::sine(20000, 1, 8000, 200, 0.5f));
  const std::string flac_bytes = testing::read_host_file(host_of(flac));
  std::string flipped = flac_bytes;
  // XOR with a nonzero value is certain to change the byte, whatever it was, and the file keeps
  // its length, so the refusal comes from damage and not from truncation.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
  auto nan_samples = testing::sine(600, 1, 8000, 200, 0.5f);
  nan_samples[300] = std::nanf("");
  std::string truncated = testing::read_host_file(host_of(wav));
  // An odd number of bytes goes, so the file ends inside a 16-bit sample while its header still
  // declares all 2000 frames.
  truncated.resize(truncated.size() - 1001);
  const std::string folder = source("folder.wav");
  std::filesystem::create_directories(host_of(folder));
  const std::string huge = bytes("huge.wav", "");
  // Resizing sets the length without writing the content, so a source one byte over the limit
  // costs the test almost nothing to make.
  std::filesystem::resize_file(host_of(huge), kSourceByteLimit + 1);
  struct Case {
    std::string path;
    std::string summary_error;
    std::string full_error;
  };
  const std::string unsupported_summary = "unsupported_format: 首阶段只解码 WAV / FLAC / MP3";
  const std::string unsupported_full = "unsupported_format: 离线分轨只支持 WAV / FLAC / MP3";
  const std::string truncated_summary = "truncated_audio: WAV 声明帧数与实际解码不同，不把截断文件当作完整来源";
  const std::string truncated_full = "truncated_audio: 来源没有完整解码到声明的音频帧";
  // A tenth of a second whose data chunk says 0xFFFFFFFF bytes.
  std::string all_ones =
      testing::read_host_file(host_of(sound("tenth.wav", kWav16, 1, 8000, testing::sine(800, 1, 8000, 200, 0.1f))));
  // The chunk's size field is the four bytes after its id. The explicit length 4 makes the
  // replacement a plain run of bytes.
  all_ones.replace(all_ones.find("data") + 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  // A header that claims a fmt chunk of 4 GiB is refused before anything is allocated.
  std::string huge_fmt = testing::read_host_file(host_of(wav));
  // With "fmt " at bytes 12 to 15, its little-endian size is at 16. The new bytes read as
  // 0xFFFFFFF0, 16 short of 4 GiB.
  huge_fmt.replace(16, 4, std::string("\xF0\xFF\xFF\xFF", 4));
  // The two readers differ on purpose in several rows: the summary refuses NaN but takes a
  // shortened FLAC, and the full decode does the reverse. The absent files show that the extension
  // is judged before the file is looked for. long.wav declares one frame over 30 minutes at 8 kHz;
  // big.wav declares 67,152,000 stereo frames, which as floats need 537,216,000 bytes, just over
  // 512 MiB (536,870,912).
  const Case cases[] = {
      {bytes("huge-fmt.wav", huge_fmt), "decode_error: WAV fmt 块过大", "decode_error: WAV fmt 块过大"},
      {source("absent.ogg"), unsupported_summary, unsupported_full},
      {source("absent.wave"), unsupported_summary, unsupported_full},
      {source("absent"), unsupported_summary, unsupported_full},
      {bytes("empty.wav", ""), "source_size: 来源为空、非普通文件或超过 2 GiB", "decode_error"},
      {huge, "source_size: 来源为空、非普通文件或超过 2 GiB", ""},
      {folder, "io_error", "io_error"},
      {sound("surround.wav", kWav16, 6, 48000, testing::sine(100, 6, 48000, 200, 0.1f)),
       "unsupported_channels: 不自行下混 5.1/7.1 或其他多声道音频",
       "unsupported_format: 只支持 8–192 kHz 的单声道或双声道音频"},
      {sound("low.wav", kWav16, 1, 4000, testing::sine(100, 1, 4000, 200, 0.1f)),
       "unsupported_rate: 采样率不在 8–192 kHz 支持范围", "unsupported_format: 只支持 8–192 kHz 的单声道或双声道音频"},
      {sound("nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, nan_samples),
       "invalid_samples: 音频包含非有限数值或声道不一致", "ok"},
      {bytes("cut.wav", truncated), "truncated_audio: WAV 声明帧数与实际解码不同，不把截断文件当作完整来源",
       "truncated_audio: 来源没有完整解码到声明的音频帧"},
      {bytes("cut.flac", flac_bytes.substr(0, flac_bytes.size() * 2 / 3)), "ok",
       "truncated_audio: 来源没有完整解码到声明的音频帧"},
      {bytes("flipped.flac", flipped), "decode_error", "decode_error"},
      {bytes("junk.mp3", std::string(20000, 'j')), "decode_error", "decode_error"},
      {sound("adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 8000, testing::sine(2000, 1, 8000, 200, 0.5f)),
       "decode_error: WAV 编码 0x0011 不受支持（只解码 PCM 与 IEEE 浮点）",
       "decode_error: WAV 编码 0x0011 不受支持（只解码 PCM 与 IEEE 浮点）"},
      // A declared length over the limits is the header's word only: what decodes
      // falls short of it, so the file is truncated, not too long.
      {bytes("long.wav", testing::wav_declaring(8000ULL * 1800 + 1, 10, 1, 8000)), truncated_summary, truncated_full},
      {bytes("big.wav", testing::wav_declaring(48000ULL * 1399, 10, 2, 48000)), truncated_summary, truncated_full},
      {bytes("all-ones.wav", all_ones), truncated_summary, truncated_full},
  };
  for (const Case& c : cases) {
    const std::string got_summary = code_of(summary(c.path));
    const std::string got_full = code_of(full(c.path));
    // An empty expectation means the row makes no claim about that reader, as for the full decode
    // of huge.wav. The reader still runs on it.
    if (!c.summary_error.empty()) {
      EXPECT_TRUE(got_summary.starts_with(c.summary_error)) << c.path << ": " << got_summary;
    }
    if (!c.full_error.empty()) {
      EXPECT_TRUE(got_full.starts_with(c.full_error)) << c.path << ": " << got_full;
    }
  }
  // The hash takes any size and refuses only what is no plain file with bytes.
  EXPECT_EQ(code_of(hash_source_file(platform().files, source("empty.wav"), never_)),
            "source_size: 来源为空或不是普通文件");
  EXPECT_EQ(code_of(hash_source_file(platform().files, folder, never_)).substr(0, 8), "io_error");
}

TEST_F(MediaTest, ANanSampleReachesTheFullDecodeUnchanged) {
  auto samples = testing::sine(600, 1, 8000, 200, 0.5f);
  samples[300] = std::nanf("");
  auto d = full(sound("nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, samples));
  ASSERT_TRUE(d);
  EXPECT_TRUE(std::isnan(d->samples[300]));
}

TEST_F(MediaTest, TheLoopRulesHoldForEveryDecoder) {
  // The file is real because path and file checks come before the decoder's part. What it holds
  // does not matter, since the probe answers with the script.
  const std::string path = sound("scripted.wav", kWav16, 1, 48000, testing::sine(100, 1, 48000, 200, 0.1f));
  const MediaTrack track{.id = 1, .sample_rate = 48000, .channels = 1};
  const auto packet = [](std::uint32_t id, std::uint32_t rate, std::uint32_t channels, std::size_t samples) {
    return ScriptedPacket{id, rate, channels, std::vector<float>(samples, 0.1f), std::nullopt};
  };
  struct Case {
    const char* what;
    std::optional<MediaTrack> track;
    std::deque<ScriptedPacket> packets;
    std::string summary_error;
    std::string full_error;
  };
  // The first row's foreign packet is 8 kHz stereo, so it would trip the format rule if it were
  // not skipped. In the rows without a rate or a layout the summary takes what is missing from the
  // packet, while the full decode refuses because it wants both from the track.
  const Case cases[] = {
      {"another track's packet is passed over", track, {packet(2, 8000, 2, 8), packet(1, 48000, 1, 10)}, "ok", "ok"},
      {"the rate changes", track, {packet(1, 48000, 1, 10), packet(1, 44100, 1, 10)},
       "format_changed: 音轨中途改变采样率或声道，拒绝静默转换", "format_changed: 音轨中途改变采样率或声道，拒绝静默转换"},
      {"a packet over the limit", track, {packet(1, 48000, 1, kPacketSampleLimit + 1)},
       "packet_too_large: 解码包超过资源上限", "ok"},
      {"no track", std::nullopt, {}, "no_audio_track: 文件没有可解码音轨", "no_audio_track: 文件没有可分离音轨"},
      {"no parameters", MediaTrack{.audio_parameters = false}, {}, "no_audio_track: 缺少音轨参数",
       "no_audio_track: 文件没有可分离音轨"},
      {"no rate", MediaTrack{.channels = 1}, {packet(0, 48000, 1, 10)}, "ok", "no_sample_rate: 缺少采样率"},
      {"no layout", MediaTrack{.sample_rate = 48000}, {packet(0, 48000, 1, 10)}, "ok", "no_channels: 缺少声道布局"},
      {"nothing decoded", track, {}, "empty_audio: 没有解码到音频帧", "truncated_audio: 来源没有完整解码到声明的音频帧"},
      {"a damaged packet", track, {packet(1, 48000, 1, 10), ScriptedPacket{.failure = "bad frame"}},
       "decode_error: bad frame", "decode_error: bad frame"},
  };
  for (const Case& c : cases) {
    // The probe copies the script into a new decoder at each call, so the summary cannot use up
    // packets that the full decode then misses.
    const auto probe = testing::scripted_probe(c.track, c.packets);
    EXPECT_EQ(code_of(summary(path, probe)), c.summary_error) << c.what;
    EXPECT_EQ(code_of(full(path, probe)), c.full_error) << c.what;
  }
}

// A source of several MiB, whose room is sized once and filled while pages are made
// present ahead of the decoder, keeps every sample where it was; so does one whose
// declared length is short of what it decodes (the samples then move past the room).
TEST_F(MediaTest, ALongFullDecodeKeepsEverySampleWhereverItsRoomIs) {
  std::vector<float> samples(2 * 1'500'000);
  // The pattern repeats every 65,521 samples, a prime, so a block moved by a power of two lands on
  // different values and the comparison notices it.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 65521) / 65521.0f - 0.5f;
  auto d = full(sound("long.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, samples));
  ASSERT_TRUE(d) << testing::shown(d.error());
  EXPECT_EQ(d->frames, 1'500'000u);
  EXPECT_TRUE(d->samples == samples);

  // 250,000 bytes at 100,800 bit/s: room for a twentieth more than 992,063 frames.
  const std::string path = bytes("scripted.wav", std::string(250'000, '\0'));
  std::deque<ScriptedPacket> packets;
  // Each packet has its own constant, 0, 0.25, 0.5 and 0.75, so the last sample of each million
  // tells whether the packets kept their order and place when the storage grew.
  for (int i = 0; i < 4; ++i) packets.push_back(ScriptedPacket{0, 48000, 1, std::vector<float>(1'000'000, 0.25f * i)});
  // The script plays 4,000,000 frames against a declared 1,000,000. Too many frames get the same
  // refusal as too few: the count has to match.
  const auto grown = full(path, testing::scripted_probe(
                                    MediaTrack{.sample_rate = 48000, .channels = 1, .declared_frames = 1'000'000},
                                    packets));
  EXPECT_EQ(code_of(grown), "truncated_audio: 来源没有完整解码到声明的音频帧");
  const auto undeclared = full(path, testing::scripted_probe(MediaTrack{.sample_rate = 48000, .channels = 1,
                                                                        .bits_per_second = 100'800},
                                                             packets));
  ASSERT_TRUE(undeclared) << testing::shown(undeclared.error());
  ASSERT_EQ(undeclared->samples.size(), 4'000'000u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(undeclared->samples[i * 1'000'000 + 999'999], 0.25f * i) << i;
}

TEST_F(MediaTest, WithoutADeclaredCountTheFullDecodeStopsAFramePast30Minutes) {
  const std::string path = sound("undeclared.wav", kWav16, 1, 8000, testing::sine(100, 1, 8000, 200, 0.1f));
  std::deque<ScriptedPacket> packets;
  for (int i = 0; i < 3; ++i) packets.push_back(ScriptedPacket{0, 8000, 1, std::vector<float>(4'000'000), std::nullopt});
  // 30 minutes at 8 kHz are 14,400,000 frames. Three packets of 4,000,000 and this one of
  // 2,400,001 make 14,400,001, the first count over the limit.
  packets.push_back(ScriptedPacket{0, 8000, 1, std::vector<float>(2'400'001), std::nullopt});
  const auto probe = testing::scripted_probe(MediaTrack{.sample_rate = 8000, .channels = 1}, packets);
  EXPECT_EQ(code_of(full(path, probe)), "duration_limit: 音频超过离线分离的时长或 512 MiB 解码内存上限");
}

TEST_F(MediaTest, ACancelAndAnOutsideChangeEndTheRead) {
  const std::string path = sound("cancel.wav", kWav16, 1, 8000, testing::sine(2000, 1, 8000, 200, 0.5f));
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(code_of(decode_media(platform().files, path, cancelled)), "cancelled: 离线任务已取消");
  EXPECT_EQ(code_of(decode_for_separation(platform().files, path, cancelled)), "cancelled: 离线分轨已取消");
  EXPECT_EQ(code_of(hash_source_file(platform().files, path, cancelled)), "cancelled: 离线分轨已取消");
  // Another program sets the time while the hash pass reads; read-only sharing lets it.
  faults().alter_next_handle_read([&](std::string read) {
    // A FILETIME counts units of 100 ns, 10,000,000 to the second, so this is 1.6 billion seconds
    // after the Unix epoch.
    set_file_time(path, platform::kFiletimeUnixEpoch + 10'000'000ULL * 1'600'000'000ULL);
    return read;
  });
  EXPECT_EQ(code_of(summary(path)), "external_change: 来源在读取期间发生外部修改，结果不保存");
  // The hook served one read, so the same file now passes: the refusal belonged to that read and
  // did not stick to the path.
  EXPECT_TRUE(summary(path));
}

}  // namespace
}  // namespace kova::audio
