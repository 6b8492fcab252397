// The preset record's JSON form: what is written, in which order, and what a
// document may and may not hold.
#include <gtest/gtest.h>

#include "documents/document_validation.h"
#include "documents/preset.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/documents/preset_fixture.h"

namespace kova::audio {
namespace {

using namespace audio::fixtures;
using kova::testing::shown;

// The document's verdict: "ok" or "code: message".
std::string codec_verdict(const std::string& text) {
  auto preset = parse_preset_document(text);
  return preset ? "ok" : shown(preset.error());
}

TEST(PresetCodecTest,
     ABasicPresetIsWrittenInMemberOrderWithSemanticNullAndTheOptionalRecordsLeftOut) {
  auto preset = parse_preset_document(text_of(basic_preset_value()));
  ASSERT_TRUE(preset) << shown(preset.error());
  EXPECT_EQ(
      encode_preset_compact(*preset),
      R"({"schema_version":1,"id":"6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f","revision":1,"name":"脚步增强",)"
      R"("kind":"basic_dsp","created_unix_ms":1000,"updated_unix_ms":1000,"engine":"camilla_dsp413",)"
      R"("supported_sample_rates":[48000],"basic_dsp":{"preamp_db":-3.0,"filters":[{"frequency_hz":2000.0,)"
      R"("q":1.0,"gain_db":3.0}],"stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1.0},"semantic":null,)"
      R"("validation_status":"unvalidated"})");
  // The document form is the same record pretty-printed, and reads back the same.
  const std::string pretty = encode_preset_pretty(*preset);
  EXPECT_TRUE(pretty.starts_with("{\n  \"schema_version\": 1,\n  \"id\": ")) << pretty;
  EXPECT_FALSE(pretty.ends_with("\n"));
  auto again = parse_preset_document(pretty);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *preset);
}

TEST(PresetCodecTest, EmptyLabelsAndBandsAreLeftOutAndMapsAreWrittenInTheirOwnOrder) {
  json::Value v = with(basic_preset_value(), "assisted_eq", assisted_value());
  v = with(v, "assisted_eq.band_labels", *json::parse(R"({"125":"gunfire","1000":"footsteps"})"));
  auto preset = parse_preset_document(text_of(v));
  ASSERT_TRUE(preset) << shown(preset.error());
  const std::string written = encode_preset_compact(*preset);
  EXPECT_NE(written.find(R"("band_labels":{"1000":"footsteps","125":"gunfire"})"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("dynamic_bands"), std::string::npos);
  preset->assisted_eq->band_labels.clear();
  EXPECT_EQ(encode_preset_compact(*preset).find("band_labels"), std::string::npos);

  auto semantic = parse_preset_document(text_of(with(
      semantic_preset_value(), "semantic", semantic_value(R"({"gunfire":1.5,"footsteps":3})"))));
  ASSERT_TRUE(semantic) << shown(semantic.error());
  EXPECT_NE(encode_preset_compact(*semantic).find(R"("gains_db":{"footsteps":3.0,"gunfire":1.5})"),
            std::string::npos);
}

TEST(PresetCodecTest, IdentitiesReadFromEveryFormAndAreWrittenLowerCaseHyphenated) {
  for (const char* id :
       {"6F1C2F0E-8A4B-4C3D-9E2F-0A1B2C3D4E5F", "{6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f}",
        "urn:uuid:6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f", "6f1c2f0e8a4b4c3d9e2f0a1b2c3d4e5f"}) {
    auto preset = parse_preset_document(text_of(with(basic_preset_value(), "id", id)));
    ASSERT_TRUE(preset) << id << " " << shown(preset.error());
    EXPECT_EQ(uuid_text(preset->id), kPresetId) << id;
  }
  EXPECT_NE(codec_verdict(text_of(with(basic_preset_value(), "id", "6f1c2f0e-8a4b"))), "ok");
}

TEST(PresetCodecTest, OptionalMembersAndEnumerationFormsReadAsThePartsSay) {
  struct Case {
    const char* what;
    json::Value document;
    const char* expected;  // "ok" or the start of the refusal
  };
  const json::Value base = basic_preset_value();
  const Case cases[] = {
      {"assisted_eq null reads absent", with(base, "assisted_eq", nullptr), "ok"},
      {"band_labels null",
       with(with(base, "assisted_eq", assisted_value()), "assisted_eq.band_labels", nullptr),
       "invalid_json: invalid type: null, expected a map"},
      {"band_labels missing", with(base, "assisted_eq", without(assisted_value(), "band_labels")),
       "ok"},
      {"dynamic_bands null", with(base, "basic_dsp.dynamic_bands", nullptr),
       "invalid_json: invalid type: null"},
      {"kind as a one-member object",
       with(semantic_preset_value(), "kind", *json::parse(R"({"offline_semantic":null})")), "ok"},
      {"kind object holding 0",
       with(semantic_preset_value(), "kind", *json::parse(R"({"offline_semantic":0})")),
       "invalid_json: "},
      {"kind as an empty object", with(base, "kind", json::Value::object()), "invalid_json: "},
      {"kind object of two members",
       with(base, "kind", *json::parse(R"({"basic_dsp":null,"offline_semantic":null})")),
       "invalid_json: "},
      {"kind in another case", with(base, "kind", "Basic_dsp"),
       "invalid_json: unknown variant `Basic_dsp`, expected one of `basic_dsp`, "
       "`offline_semantic`, "
       "`realtime_semantic_experimental`"},
      {"another validation status", with(base, "validation_status", "validated"),
       "invalid_json: unknown variant `validated`, expected `unvalidated`"},
      {"no validation status", without(base, "validation_status"),
       "invalid_json: missing field `validation_status`"},
      {"schema_version beyond u32", with(base, "schema_version", std::uint64_t{4294967296}),
       "invalid_json: invalid value: integer `4294967296`, expected u32"},
      {"revision -1", with(base, "revision", -1),
       "invalid_json: invalid value: integer `-1`, expected u64"},
      {"created 1.5", with(base, "created_unix_ms", 1.5),
       "invalid_json: invalid type: floating point `1.5`"},
      {"an unknown member", with(base, "colour", "red"),
       "invalid_json: unknown field `colour`, expected one of `schema_version`, `id`, `revision`, "
       "`name`, `kind`, "
       "`created_unix_ms`, `updated_unix_ms`, `engine`, `supported_sample_rates`, `basic_dsp`, "
       "`semantic`, "
       "`assisted_eq`, `realtime_reference`, `validation_status`"},
      {"an unknown member in a sample",
       with(base, "assisted_eq",
            *json::parse(R"({"source_sha256":null,"samples":[{"start_seconds":1,"end_seconds":2,
         "label":"mixed","levels_dbfs":[],"x":1}]})")),
       "invalid_json: unknown field `x`"},
      {"a gains_db key outside the categories",
       with(semantic_preset_value(), "semantic", semantic_value(R"({"voices":1})")),
       "invalid_json: unknown variant `voices`"},
      {"an empty gains_db", with(semantic_preset_value(), "semantic", semantic_value("{}")), "ok"},
  };
  for (const Case& c : cases) {
    const std::string got = codec_verdict(text_of(c.document));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
  }
}

TEST(PresetCodecTest, ADocumentRefusesARepeatedMemberExceptInsideItsMaps) {
  EXPECT_TRUE(codec_verdict(R"({"name":"a","name":"b"})")
                  .starts_with("invalid_json: duplicate field `name` at line 1 column "));
  std::string text = text_of(
      with(semantic_preset_value(), "semantic", semantic_value(R"({"gunfire":1,"gunfire":2})")));
  auto preset = parse_preset_document(text);
  ASSERT_TRUE(preset) << shown(preset.error());
  EXPECT_EQ(preset->semantic->gains_db.at(SemanticCategory::gunfire), 2.0);
}

TEST(PresetCodecTest, TheArrayFormNeedsEveryMember) {
  const json::Value object = basic_preset_value();
  json::Value array = json::Value::array();
  for (const char* key :
       {"schema_version", "id", "revision", "name", "kind", "created_unix_ms", "updated_unix_ms",
        "engine", "supported_sample_rates", "basic_dsp", "semantic"})
    array.push_back(*object.find(key));
  array.push_back(nullptr);  // assisted_eq
  json::Value thirteen = array;
  thirteen.push_back(nullptr);  // realtime_reference
  json::Value fourteen = thirteen;
  fourteen.push_back("unvalidated");
  EXPECT_TRUE(
      codec_verdict(text_of(thirteen))
          .starts_with("invalid_json: invalid length 13, expected struct Preset with 14 elements"))
      << codec_verdict(text_of(thirteen));
  EXPECT_EQ(codec_verdict(text_of(fourteen)), "ok");
}

TEST(PresetCodecTest, TheSaveRequestRefusesOtherMembersAndReadsANullRevisionAsNone) {
  json::Value request =
      json::Value::object({{"preset", basic_preset_value()}, {"expected_revision", nullptr}});
  json::forget_positions(request);
  auto read = preset_save_request_from_json(request);
  ASSERT_TRUE(read) << shown(read.error());
  EXPECT_FALSE(read->expected_revision);
  request.push("force", true);
  auto refused = preset_save_request_from_json(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shown(refused.error()),
            "invalid_json: unknown field `force`, expected `preset` or `expected_revision`");
}

}  // namespace
}  // namespace kova::audio
