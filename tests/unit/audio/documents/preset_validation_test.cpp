// The preset rules, in their order: each case breaks one rule of an otherwise valid
// preset and names the first refusal.
#include <gtest/gtest.h>

#include "documents/document_io.h"
#include "documents/document_validation.h"
#include "documents/separation_model_pin.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/documents/preset_fixture.h"

namespace kova::audio {
namespace {

using namespace audio::fixtures;
using json::Value;
using kova::testing::shown;

// Sends the document through its compact text and the real parser, so a case covers reading and
// rules together. The result is "ok" or the error as one string, which lets accepted and refused
// documents share one table.
std::string rule_verdict(const Value& document) {
  auto preset = parse_preset_document(text_of(document));
  return preset ? "ok" : shown(preset.error());
}

// Takes a string and not a char because the repeated character can be several bytes long: 80
// copies of a three-byte CJK character are 240 bytes, yet still 80 characters to the name rule.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The entries are identical and within range, so the number of filters is what a case varies. A
// count of 0 gives an empty array, not null.
Value filters(std::size_t count) {
  Value out = Value::array();
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(*json::parse(R"({"frequency_hz":1000,"q":1,"gain_db":0})"));
  return out;
}

// Dynamic bands count together with the filters towards the limit of 12, so the two helpers are
// combined: 8 filters and 4 bands pass, 8 and 5 make 13 and are refused.
Value bands(std::size_t count) {
  Value out = Value::array();
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(
        *json::parse(R"({"frequency_hz":3000,"q":2,"threshold_dbfs":-30,"max_reduction_db":-3})"));
  return out;
}

// Without `model` the digest stays null, as in the fixture. Passing one matters for the gain
// rules: the pinned digest refuses a gunfire gain of 1, while another well-formed digest accepts
// it.
Value semantic_with(std::string_view gains, std::optional<std::string_view> model = std::nullopt) {
  Value s = semantic_value(gains);
  if (model) s.insert("model_sha256", std::string(*model));
  return with(semantic_preset_value(), "semantic", s);
}

// Gives a basic preset whose assisted EQ holds one sample from `start` to `end` seconds. The
// label, levels and source digest keep their valid fixture values, so a refusal comes from the
// times.
Value sample_lasting(double start, double end) {
  // The sample is copied within this one expression, while the temporary returned by
  // assisted_value() is still alive. Keeping the pointer from at(0) for later lines would leave it
  // dangling.
  Value sample = *assisted_value().find("samples")->at(0);
  sample.insert("start_seconds", start);
  sample.insert("end_seconds", end);
  Value samples = Value::array();
  samples.push_back(std::move(sample));
  return with(basic_preset_value(), "assisted_eq",
              with(assisted_value(), "samples", std::move(samples)));
}

// Limits are tested from both sides where that is cheap: 80 and 81 characters, 12 and 12.5 dB for
// footsteps, 6 and 6.5 dB for gunfire, 30 and 30.001 seconds. Keep such pairs together when a
// limit moves, because the accepted half shows that the rule is not too strict.
TEST(PresetValidationTest, EachRuleRefusesWithItsCodeAndMessage) {
  // Stays unchanged through the table: with() takes its value by copy, so edits made for one row
  // cannot leak into the next.
  const Value base = basic_preset_value();
  struct Case {
    const char* what;
    Value document;
    // The whole "code: message" text is compared, so rewording a message breaks its rows even when
    // the rule itself is unchanged.
    std::string expected;
  };
  // The upper frequency bound in the messages is 0.45 times the lowest supported rate, wherever
  // that rate stands in the list. For [48000,44100] it is 0.45 * 44100 = 19845, so 19900 is
  // refused although 48000 alone would allow 21600. For 22050 it is 9922.5, and the message must
  // keep the half. The sample from 1800.0001 to 1801 lasts under a second, so its start is what
  // breaks a rule, not its length.
  const Case cases[] = {
      {"each kind's valid preset", base, "ok"},
      {"semantic", semantic_preset_value(), "ok"},
      {"realtime", realtime_preset_value(), "ok"},
      {"schema 0", with(base, "schema_version", 0),
       "unsupported_schema: 拒绝执行未知或未来预设版本"},
      {"schema 2", with(base, "schema_version", 2),
       "unsupported_schema: 拒绝执行未知或未来预设版本"},
      {"nil id", with(base, "id", "00000000-0000-0000-0000-000000000000"),
       "invalid_identity: 预设必须具有非空 UUID 与非零 revision"},
      {"revision 0", with(base, "revision", 0),
       "invalid_identity: 预设必须具有非空 UUID 与非零 revision"},
      {"80 CJK characters", with(base, "name", repeated("脚", 80)), "ok"},
      {"81 CJK characters", with(base, "name", repeated("脚", 81)),
       "invalid_name: 预设名称需为 1–80 字且无首尾空白或控制字符"},
      {"leading blank", with(base, "name", " 脚步"),
       "invalid_name: 预设名称需为 1–80 字且无首尾空白或控制字符"},
      {"trailing ideographic space", with(base, "name", "脚步\u3000"),
       "invalid_name: 预设名称需为 1–80 字且无首尾空白或控制字符"},
      {"tab inside", with(base, "name", "脚\t步"),
       "invalid_name: 预设名称需为 1–80 字且无首尾空白或控制字符"},
      {"only blanks", with(base, "name", "   "),
       "invalid_name: 预设名称需为 1–80 字且无首尾空白或控制字符"},
      {"empty name", with(base, "name", ""),
       "invalid_name: 预设名称需为 1–80 字且无首尾空白或控制字符"},
      {"updated before created", with(base, "updated_unix_ms", 999),
       "invalid_timestamp: 更新时间不能早于创建时间"},
      {"rates repeated", with(base, "supported_sample_rates", *json::parse("[48000,48000]")),
       "invalid_format: 采样率越界或重复"},
      {"rate 7999", with(base, "supported_sample_rates", *json::parse("[7999]")),
       "invalid_format: 采样率越界或重复"},
      {"nine rates",
       with(base, "supported_sample_rates",
            *json::parse("[8000,11025,16000,22050,32000,44100,48000,88200,96000]")),
       "invalid_format: 需要 1–8 个明确支持的采样率"},
      {"no rates", with(base, "supported_sample_rates", Value::array()),
       "invalid_format: 需要 1–8 个明确支持的采样率"},
      {"filter over the bound of the lowest rate",
       with(with(base, "supported_sample_rates", *json::parse("[48000,44100]")),
            "basic_dsp.filters", *json::parse(R"([{"frequency_hz":19900,"q":1,"gain_db":0}])")),
       "invalid_range: frequency_hz 必须为 20..19845 的有限数值"},
      {"bound of 22050 Hz keeps its fraction",
       with(with(base, "supported_sample_rates", *json::parse("[22050]")), "basic_dsp.filters",
            *json::parse(R"([{"frequency_hz":10000,"q":1,"gain_db":0}])")),
       "invalid_range: frequency_hz 必须为 20..9922.5 的有限数值"},
      {"8 filters and 4 bands",
       with(with(base, "basic_dsp.filters", filters(8)), "basic_dsp.dynamic_bands", bands(4)),
       "ok"},
      {"8 filters and 5 bands",
       with(with(base, "basic_dsp.filters", filters(8)), "basic_dsp.dynamic_bands", bands(5)),
       "unsafe_dsp: 仅允许双声道联动且最多 12 个均衡器"},
      {"unlinked dynamics",
       with(with(base, "basic_dsp.filters", filters(0)), "basic_dsp.stereo_linked_dynamics", false),
       "unsafe_dsp: 仅允许双声道联动且最多 12 个均衡器"},
      {"ceiling 0", with(base, "basic_dsp.peak_ceiling_dbfs", 0),
       "invalid_range: peak_ceiling_dbfs 必须为 -12..-0.1 的有限数值"},
      {"preamp +0.5", with(base, "basic_dsp.preamp_db", 0.5),
       "invalid_range: preamp_db 必须为 -24..0 的有限数值"},
      {"preamp 0", with(base, "basic_dsp.preamp_db", 0), "ok"},
      {"basic with semantic", with(base, "semantic", semantic_value()),
       "kind_mismatch: 基础 DSP 不得包含语义模型/类别增益"},
      {"basic with a reference", with(base, "realtime_reference", reference_value()),
       "kind_mismatch: 基础 DSP 不得包含语义模型/类别增益"},
      {"basic without dsp", with(base, "basic_dsp", nullptr), "kind_mismatch: 缺少基础 DSP 参数"},
      {"basic with assisted eq", with(base, "assisted_eq", assisted_value()), "ok"},
      {"semantic on the basic engine", with(semantic_preset_value(), "engine", "camilla_dsp413"),
       "kind_mismatch: 语义预设不自动降级为 EQ"},
      {"semantic without its record", with(semantic_preset_value(), "semantic", nullptr),
       "kind_mismatch: 缺少语义预设参数"},
      {"realtime without assisted eq", with(realtime_preset_value(), "assisted_eq", nullptr),
       "kind_mismatch: 实时参考预设必须包含基础 DSP、参考片段和实时参考参数"},
      {"realtime without reference", with(realtime_preset_value(), "realtime_reference", nullptr),
       "kind_mismatch: 缺少实时参考增强参数"},
      {"residual off", with(semantic_preset_value(), "semantic.residual_unity", false),
       "unsafe_semantic: 需要明确类别映射并保留原声残余"},
      {"category map 0", with(semantic_preset_value(), "semantic.category_map_revision", 0),
       "unsafe_semantic: 需要明确类别映射并保留原声残余"},
      {"short model digest", semantic_with("{}", "abc"), "invalid_model_hash: 模型 SHA-256 无效"},
      {"footsteps 12", semantic_with(R"({"footsteps":12})"), "ok"},
      {"footsteps 12.5", semantic_with(R"({"footsteps":12.5})"),
       "invalid_range: category_gain_db 必须为 -6..12 的有限数值"},
      {"gunfire 6", semantic_with(R"({"gunfire":6})"), "ok"},
      {"gunfire 6.5", semantic_with(R"({"gunfire":6.5})"),
       "invalid_range: category_gain_db 必须为 -6..6 的有限数值"},
      {"pinned model, gunfire 0",
       semantic_with(R"({"footsteps":12,"gunfire":0})", kAudioSepReferenceModelSha256), "ok"},
      {"pinned model, gunfire 1", semantic_with(R"({"gunfire":1})", kAudioSepReferenceModelSha256),
       "category_unavailable: AudioSep 脚步预设不支持其他类别独立增益"},
      {"another model, gunfire 1", semantic_with(R"({"gunfire":1})", kDigest), "ok"},
      {"a sample of 30 s", sample_lasting(10, 40), "ok"},
      {"a sample of 30.001 s", sample_lasting(10, 40.001), "assisted_metadata: 标注片段或频谱无效"},
      {"a sample ending where it starts", sample_lasting(10, 10),
       "assisted_metadata: 标注片段或频谱无效"},
      {"a sample past 1800 s", sample_lasting(1800.0001, 1801),
       "invalid_range: sample_start 必须为 0..1800 的有限数值"},
      {"samples without a digest",
       with(base, "assisted_eq", with(assisted_value(), "source_sha256", nullptr)),
       "assisted_metadata: 辅助调音身份或样本数量无效"},
      {"no samples and no digest",
       with(base, "assisted_eq", *json::parse(R"({"source_sha256":null,"samples":[]})")), "ok"},
      {"a band label outside the bands",
       with(base, "assisted_eq",
            with(assisted_value(), "band_labels", *json::parse(R"({"16000":"mixed"})"))),
       "assisted_metadata: 频段人工标签无效"},
      {"all reference weights 0",
       with(realtime_preset_value(), "realtime_reference.band_weights",
            *json::parse("[0,0,0,0,0,0,0]")),
       "invalid_reference_bands: 实时参考增强必须包含 7 个有效频段"},
  };
  // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run reports all
  // failing rows, each under its `what` label.
  for (const Case& c : cases) EXPECT_EQ(rule_verdict(c.document), c.expected) << c.what;
}

TEST(PresetValidationTest, TheSizeLimitComesBeforeAnyReading) {
  // Padding after the record is white space, which the reader allows.
  std::string text = text_of(basic_preset_value());
  // Fills the text up to exactly kDocumentSizeLimit bytes. The fixture has to stay shorter than
  // the limit, as the unsigned subtraction would otherwise wrap to a huge padding length.
  const std::string exact = text + std::string(kDocumentSizeLimit - text.size(), ' ');
  // The limit is inclusive: a document of exactly that many bytes is still read.
  EXPECT_TRUE(parse_preset_document(exact));
  // The added byte is one more space, so the text would still be a valid preset. Nothing but its
  // length can cause this refusal.
  EXPECT_EQ(shown(parse_preset_document(exact + " ").error()),
            "document_size: 预设 JSON 超过 64 KiB");
}

}  // namespace
}  // namespace kova::audio
