// The audio commands' argument records read from JSON: what reads, with which values,
// and the reader's texts for what does not.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ipc/audio_records.h"
#include "json/json.h"

namespace kova::ipc {
namespace {

// The record read from `text` (positions dropped, as the dispatcher shows messages).
template <class T>
Result<T> read(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  if (!value) return fail("unparsed");
  json::forget_positions(*value);
  return read_audio_record<T>(*value);
}

// "" when the record reads, else the reader's message.
template <class T>
std::string refusal(std::string_view text) {
  auto record = read<T>(text);
  return record ? std::string() : record.error().message;
}

constexpr const char* kDsp =
    R"({"preamp_db": 0, "filters": [], "stereo_linked_dynamics": true, "peak_ceiling_dbfs": -1})";
constexpr const char* kReference =
    R"({"source_sha256": null, "reference_levels_dbfs": [], "band_weights": [], "target_gain_db": 3,
        "threshold_dbfs": -40, "sensitivity": 0.5, "attack_ms": 5, "release_ms": 80})";

std::string with_dsp(const std::string& head, const std::string& tail = "}") {
  return head + R"("basic_dsp": )" + kDsp + tail;
}

TEST(AudioRecordsTest, TheRouteStartReadsItsDefaultsAndRefusesNullForTheFlag) {
  auto bare = read<RouteStartRequest>(R"({"output_endpoint_id": "x"})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->output_endpoint_id, "x");
  EXPECT_EQ(bare->preset_id, std::nullopt);
  EXPECT_EQ(bare->route_profile_id, std::nullopt);
  EXPECT_FALSE(bare->user_prepared_virtual_input);
  auto with_null = read<RouteStartRequest>(R"({"output_endpoint_id": "x", "preset_id": null})");
  ASSERT_TRUE(with_null);
  EXPECT_EQ(with_null->preset_id, std::nullopt);

  EXPECT_EQ(refusal<RouteStartRequest>(R"({"output_endpoint_id": "x", "user_prepared_virtual_input": null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(refusal<RouteStartRequest>(R"({"output_endpoint_id": "x", "source_endpoint_id": "y"})"),
            "unknown field `source_endpoint_id`, expected one of `output_endpoint_id`, `preset_id`, "
            "`route_profile_id`, `user_prepared_virtual_input`");
  EXPECT_EQ(refusal<RouteStartRequest>(R"({"preset_id": "p"})"), "missing field `output_endpoint_id`");
  EXPECT_EQ(refusal<RouteStartRequest>(R"(["x"])"), "invalid length 1, expected struct RouteStartRequest with 4 elements");
  // An optional key without a default stands in the array form, possibly null; a
  // defaulted one may be left off.
  auto array = read<RouteStartRequest>(R"(["x", null, "r"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->route_profile_id, "r");
  EXPECT_EQ(refusal<RouteStartRequest>("5"), "invalid type: integer `5`, expected struct RouteStartRequest");
}

TEST(AudioRecordsTest, SelfTestSecondsAreAnUnsignedByteDefaultingToFive) {
  auto bare = read<RouteSelfTestRequest>(R"({"source_endpoint_id": "a", "output_endpoint_id": "b"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->seconds, 5);
  struct Case {
    const char* seconds;
    const char* outcome;  // "" reads
  };
  const Case cases[] = {
      {"0", ""},
      {"255", ""},
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"2.5", "invalid type: floating point `2.5`, expected u8"},
      {"5.0", "invalid type: floating point `5.0`, expected u8"},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"source_endpoint_id": "a", "output_endpoint_id": "b", "seconds": )") + c.seconds + "}";
    EXPECT_EQ(refusal<RouteSelfTestRequest>(text), c.outcome) << c.seconds;
  }
}

TEST(AudioRecordsTest, RecordingSourcesAreTaggedByLowerCaseKinds) {
  auto start = read<RecordingStartRequest>(R"({"seconds": 0, "source": {"kind": "auto"}})");
  ASSERT_TRUE(start) << start.error().message;
  const auto* automatic = std::get_if<AutoSourceRequest>(&start->source);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(automatic->endpoint_id, std::nullopt);
  EXPECT_EQ(automatic->pid, std::nullopt);
  EXPECT_FALSE(automatic->include_process_tree || automatic->acknowledge_process_audio ||
               automatic->acknowledge_all_endpoint_audio || automatic->no_microphone);
  EXPECT_EQ(automatic->expected_creation_time, std::nullopt);
  EXPECT_EQ(start->seconds, 0u);

  const std::string process_keys =
      R"("pid": 7, "include_process_tree": true, "acknowledge_process_audio": true, "no_microphone": true,
         "expected_image_path": "C:\\Games\\game.exe")";
  // The same keys without the creation time still make an automatic source.
  EXPECT_EQ(refusal<RecordingStartRequest>(R"({"seconds": 5, "source": {"kind": "auto", )" + process_keys + "}}"), "");

  struct Case {
    std::string source;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"kind": "endpoint", "endpoint_id": "x", "acknowledge_all_endpoint_audio": true})",
       "missing field `no_microphone`"},
      {R"({"kind": "endpoint", "endpoint_id": "x", "acknowledge_all_endpoint_audio": true, "no_microphone": true,
           "pid": 5})",
       "unknown field `pid`, expected one of `endpoint_id`, `acknowledge_all_endpoint_audio`, `no_microphone`"},
      {R"({"endpoint_id": "x", "acknowledge_all_endpoint_audio": true, "kind": "endpoint", "no_microphone": true})",
       ""},
      {"{\"kind\": \"Process\", " + process_keys + "}",
       "unknown variant `Process`, expected one of `auto`, `endpoint`, `process`"},
      {R"({"endpoint_id": "x"})", "missing field `kind`"},
      {"{\"kind\": \"process\", " + process_keys + "}", "missing field `expected_creation_time`"},
      {R"(["process", 7, true, true, true, "133"])",
       "invalid length 5, expected struct variant RecordingSourceRequest::Process with 6 elements"},
      {R"(["process", 7, true, true, true, 133, "C:\\g.exe"])", ""},
      {"true", "invalid type: boolean `true`, expected internally tagged enum RecordingSourceRequest"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal<RecordingStartRequest>(R"({"seconds": 5, "source": )" + c.source + "}"), c.outcome) << c.source;

  EXPECT_EQ(refusal<RecordingStartRequest>(R"({"seconds": 5.0, "source": {"kind": "auto"}})"),
            "invalid type: floating point `5.0`, expected u32");
  EXPECT_EQ(refusal<RecordingStartRequest>(R"({"seconds": 5000, "source": {"kind": "auto"}})"), "");
}

TEST(AudioRecordsTest, ACreationTimeIsAStringOrANonNegativeIntegerCarriedAsText) {
  struct Case {
    const char* wire;
    const char* text;  // nullptr: refused
  };
  const Case cases[] = {
      {"133", "133"},
      {R"("133")", "133"},
      {R"("not a number")", "not a number"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", nullptr},
      {"-1", nullptr},
      {"true", nullptr},
      {"null", nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"seconds": 5, "source": {"kind": "process", "pid": 7,
        "include_process_tree": false, "acknowledge_process_audio": true, "no_microphone": true,
        "expected_image_path": "C:\\g.exe", "expected_creation_time": )") +
                             c.wire + "}}";
    auto start = read<RecordingStartRequest>(text);
    if (!c.text) {
      ASSERT_FALSE(start) << c.wire;
      EXPECT_EQ(start.error().message, "data did not match any variant of untagged enum CreationTimeWire");
      continue;
    }
    ASSERT_TRUE(start) << c.wire << ": " << start.error().message;
    EXPECT_EQ(std::get<ProcessSourceRequest>(start->source).expected_creation_time.text, c.text);
  }
  // An automatic source takes null as no creation time.
  auto automatic = read<RecordingStartRequest>(
      R"({"seconds": 5, "source": {"kind": "auto", "expected_creation_time": null}})");
  ASSERT_TRUE(automatic);
  EXPECT_EQ(std::get<AutoSourceRequest>(automatic->source).expected_creation_time, std::nullopt);
}

TEST(AudioRecordsTest, RevisionsAreOptionalOnlyWhereARecordSaysSo) {
  const std::string preset =
      R"({"schema_version": 1, "id": "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b", "revision": 1, "name": "p",
          "kind": "basic_dsp", "created_unix_ms": 1, "updated_unix_ms": 1, "engine": "camilla_dsp413",
          "supported_sample_rates": [48000], "basic_dsp": )" +
      std::string(kDsp) + R"(, "validation_status": "unvalidated"})";
  auto save = read<PresetSaveRequest>(R"({"preset": )" + preset + "}");
  ASSERT_TRUE(save) << save.error().message;
  EXPECT_EQ(save->expected_revision, std::nullopt);
  auto saved_again = read<PresetSaveRequest>(R"({"expected_revision": 3, "preset": )" + preset + "}");
  ASSERT_TRUE(saved_again);
  EXPECT_EQ(saved_again->expected_revision, 3u);

  const std::string profile =
      R"({"schema_version": 1, "id": "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b", "revision": 1, "name": "r",
          "source_endpoint_id": "a", "output_endpoint_id": "b", "updated_unix_ms": 0)";
  EXPECT_EQ(refusal<RouteProfileSaveRequest>(R"({"profile": )" + profile + R"(, "created_unix_ms": 0}})"), "");
  EXPECT_EQ(refusal<RouteProfileSaveRequest>(R"({"profile": )" + profile + "}}"), "missing field `created_unix_ms`");

  EXPECT_EQ(refusal<BindingsSaveRequest>(R"({"bindings": {"schema_version": 1, "revision": 0, "bindings": {}}})"),
            "missing field `expected_revision`");
  EXPECT_EQ(refusal<PresetDeleteRequest>(R"({"id": "x"})"), "missing field `expected_revision`");
  EXPECT_EQ(refusal<PresetDeleteRequest>(R"(["x"])"),
            "invalid length 1, expected struct PresetDeleteRequest with 2 elements");
  EXPECT_EQ(refusal<PresetLoadRequest>(R"(["x"])"), "");
  EXPECT_EQ(refusal<PresetLoadRequest>("[]"), "invalid length 0, expected struct PresetLoadRequest with 1 element");
  EXPECT_EQ(refusal<PresetLoadRequest>(R"({"id": "x", "id": "y"})"), "duplicate field `id`");
}

TEST(AudioRecordsTest, ImportBytesAreUnsignedBytes) {
  auto empty = read<PresetImportRequest>(R"({"name": "n", "bytes": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
  auto some = read<PresetImportRequest>(R"({"name": "n", "bytes": [123, 0, 255]})");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->bytes, (std::vector<std::uint8_t>{123, 0, 255}));
  EXPECT_EQ(refusal<PresetImportRequest>(R"({"name": "n", "bytes": [256]})"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(refusal<PresetImportRequest>(R"({"name": "n", "bytes": "{}"})"),
            "invalid type: string \"{}\", expected a sequence");
}

TEST(AudioRecordsTest, AReferenceSettingIsOptionalForThePreviewButRequiredForTheRender) {
  auto preview = read<AudioPreviewUpdateRequest>(with_dsp("{", R"(, "realtime_reference": null})"));
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(preview->realtime_reference, std::nullopt);
  EXPECT_EQ(preview->basic_dsp.peak_ceiling_dbfs, -1.0);
  auto with_reference = read<AudioPreviewUpdateRequest>(with_dsp("{", std::string(R"(, "realtime_reference": )") +
                                                                          kReference + "}"));
  ASSERT_TRUE(with_reference) << with_reference.error().message;
  ASSERT_TRUE(with_reference->realtime_reference);
  EXPECT_EQ(with_reference->realtime_reference->target_gain_db, 3.0);
  EXPECT_EQ(refusal<AudioPreviewUpdateRequest>(std::string("[") + kDsp + "]"), "");

  EXPECT_EQ(refusal<AssistedRenderRequest>(with_dsp(R"({"entry_id": "e", )", R"(, "realtime_reference": null})")),
            "invalid type: null, expected struct RealtimeReference");
  EXPECT_EQ(refusal<AssistedRenderRequest>(with_dsp(R"({"entry_id": "e", )")), "missing field `realtime_reference`");
  EXPECT_EQ(refusal<AudioPreviewUpdateRequest>(R"({"basic_dsp": {"preamp_db": 0}})"), "missing field `filters`");
}

TEST(AudioRecordsTest, SpansLocationsAndPagesFollowTheirOwnRules) {
  auto assisted = read<AssistedRequest>(R"({"entry_id": "e", "measure": true,
                                            "segment": {"start_seconds": 1, "end_seconds": 2}})");
  ASSERT_TRUE(assisted);
  ASSERT_TRUE(assisted->segment);
  EXPECT_EQ(assisted->segment->start_seconds, 1.0);
  EXPECT_EQ(assisted->segment->end_seconds, 2.0);
  EXPECT_EQ(refusal<AssistedRequest>(R"({"entry_id": "e", "measure": true,
                                        "segment": {"start_seconds": 3, "end_seconds": 2}})"),
            "");
  EXPECT_EQ(refusal<AssistedRequest>(R"({"entry_id": "e", "measure": true,
                                        "segment": {"start_seconds": 1, "end_seconds": 2, "label": "x"}})"),
            "unknown field `label`, expected `start_seconds` or `end_seconds`");

  auto separation = read<SeparationRequest>(R"({"entry_id": "e"})");
  ASSERT_TRUE(separation);
  EXPECT_TRUE(separation->references.empty());
  EXPECT_EQ(refusal<SeparationRequest>(R"({"entry_id": "e", "references": null})"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(refusal<SeparationRequest>(
                R"({"entry_id": "e", "references": [{"category": "footsteps", "start_seconds": 1}]})"),
            "missing field `end_seconds`");

  auto storage = read<StorageSetRequest>(R"({"location": {"kind": "installation", "root": 5}, "expected_revision": 2})");
  ASSERT_TRUE(storage) << storage.error().message;
  EXPECT_FALSE(storage->copy_existing);
  EXPECT_TRUE(std::holds_alternative<audio::InstallationLocation>(storage->location));
  auto custom = read<StorageSetRequest>(R"({"location": {"kind": "custom", "root": "D:\\R"}, "expected_revision": 2,
                                            "copy_existing": true})");
  ASSERT_TRUE(custom);
  EXPECT_EQ(std::get<audio::CustomLocation>(custom->location).root, "D:\\R");
  EXPECT_EQ(refusal<StorageSetRequest>(R"({"location": {"kind": "custom"}, "expected_revision": 2})"),
            "missing field `root`");
  EXPECT_EQ(refusal<StorageSetRequest>(R"({"location": {"kind": "Custom", "root": "D:\\R"}, "expected_revision": 2})"),
            "unknown variant `Custom`, expected `installation` or `custom`");

  EXPECT_EQ(refusal<LibraryPageRequest>(R"({"offset": -1, "limit": 10})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(refusal<LibraryPageRequest>(R"({"offset": 0, "limit": 0})"), "");
  EXPECT_EQ(refusal<RecordingDeleteRequest>(R"({"id": "e", "expected_created_unix_ms": 1})"),
            "missing field `confirmed`");
  EXPECT_EQ(refusal<SemanticRenderRequest>(R"({"entry_id": "e", "source_sha256": "s", "footsteps_db": 1,
                                              "gunfire_db": 0, "ambient_db": -2.5, "solo": null})"),
            "");
  EXPECT_EQ(refusal<ModelConfigurationRequest>(R"({"directory": "C:\\m", "trusted_local_research": "yes"})"),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(refusal<WaveformRequest>(R"({"entry_id": null})"), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace kova::ipc
