// The metadata document: strict decoding (defaults, unknown, duplicate and trailing
// content, ranges) and the consistency rule every reader applies next.
#include "recording/recording_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/json.h"

namespace kova::audio {
namespace {

// Builds the baseline that the other tests alter one step at a time. Members not set here keep the
// defaults of the struct, and the result has to pass check_recording_metadata by itself, or a
// refused row below would prove nothing about the member it changes.
RecordingMetadata endpoint_start() {
  RecordingMetadata m;
  // The id has to be a real one because the consistency rule refuses a nil id.
  m.id = *parse_uuid("3f2b8c1e-9d4a-4b7e-8a61-0c5d2e7f9a10");
  m.capture_scope = "endpoint_mix";
  m.endpoint_id = "{0.0.0.00000000}.{a1}";
  m.os_build = 22631;
  m.sample_rate = 48'000;
  m.started_unix_ms = 1'765'000'000'000;
  return m;
}

// The start document with one member changed (or removed when `value` is absent).
std::string edited(const std::string& name, std::optional<json::Value> value) {
  json::Value doc = recording_metadata_value(endpoint_start());
  // Copying member by member keeps the document's order. A name that the document does not hold
  // changes nothing, so `edited` can alter or remove a member but cannot add or repeat one; tests
  // that need that work on the text.
  json::Value out = json::Value::object();
  for (const auto& member : *doc.as_object()) {
    if (member.key != name)
      out.push(member.key, member.value);
    else if (value)
      out.push(member.key, *value);
  }
  return json::write_pretty(out);
}

TEST(RecordingMetadata, AStartDocumentReadsBackEqualWithAbsentMembersAndPassesTheCheck) {
  const auto text = recording_metadata_json(endpoint_start());
  ASSERT_TRUE(text);
  // These 26 characters pin the schema version as the first member, a bare line feed after the
  // brace, and the start of the indentation.
  EXPECT_EQ(text->substr(0, 26), "{\n  \"schema_version\": 1,\n ");
  // An absent member is written as an explicit null, and the equality below shows that null reads
  // back as absent.
  EXPECT_NE(text->find("\"process_id\": null"), std::string::npos);
  EXPECT_EQ(text->back(), '}');
  auto back = decode_recording_metadata(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, endpoint_start());
  EXPECT_TRUE(check_recording_metadata(*back));

  RecordingMetadata process = endpoint_start();
  process.capture_scope = "process_loopback";
  // The process scope without a process identity is refused. Setting the id, creation time and
  // image path together makes the same document consistent, although the endpoint id is still
  // there.
  EXPECT_FALSE(check_recording_metadata(process));
  process.process_id = 4242;
  process.process_creation_time = 133'000'000'000'000'000;
  process.process_image_path = "C:\\Games\\game.exe";
  EXPECT_TRUE(check_recording_metadata(process))
      << "the endpoint id of another scope is not examined";
}

TEST(RecordingMetadata, DecodingIsStrictAndFillsOnlyTheQueueAndCheckpointMembers) {
  // `edited` removes one member per call, so the other two are filtered out in a second pass over
  // the parsed text.
  std::string without_three = edited("queue_capacity_frames", std::nullopt);
  {
    auto v = json::parse(without_three);
    json::Value out = json::Value::object();
    for (const auto& m : *v->as_object())
      if (m.key != "queue_peak_frames" && m.key != "checkpoint_max_ms") out.push(m.key, m.value);
    without_three = json::write_pretty(out);
  }
  auto three = decode_recording_metadata(without_three);
  ASSERT_TRUE(three) << three.error().message;
  // One sum covers all three members, each of which is expected to fall back to zero.
  EXPECT_EQ(three->queue_capacity_frames + three->queue_peak_frames + three->checkpoint_max_ms, 0u);

  const std::string start = *recording_metadata_json(endpoint_start());
  // Dropping the opening brace and putting a new one with its own `frames` in front leaves the
  // document's original `frames` as the second occurrence.
  const std::string twice = "{\"frames\": 1," + start.substr(1);
  // `what` labels a failing row, and `says` is a fragment that the error message has to contain.
  struct Case {
    const char* what;
    std::string text;
    const char* says;
  } refused[] = {
      {"no silent_packets", edited("silent_packets", std::nullopt),
       "missing field `silent_packets`"},
      {"an extra member", edited("channels", json::Value(2)).insert(1, "\"note\": 1,"),
       "unknown field `note`"},
      {"frames twice", twice, "duplicate field `frames`"},
      {"a second object", start + " {}", ""},
      {"channels out of range", edited("channels", json::Value(70000)), ""},
      {"a negative frame count", edited("frames", json::Value(-1)), ""},
      {"a stop reason in other case", edited("stop_reason", json::Value("USER_STOP")),
       "unknown variant"},
  };
  // The refusals share one code whether the member set, the syntax or a range is wrong, so the
  // message alone tells them apart.
  for (const auto& c : refused) {
    auto out = decode_recording_metadata(c.text);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().code, "invalid_json") << c.what;
    EXPECT_NE(out.error().message.find(c.says), std::string::npos)
        << c.what << ": " << out.error().message;
  }
  // The exact lower-case spelling is accepted, in contrast to the upper-case stop reason refused
  // above.
  auto recovered =
      decode_recording_metadata(edited("stop_reason", json::Value("recovered_checkpoint")));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->stop_reason, StopReason::recovered_checkpoint);
}

TEST(RecordingMetadata, TheConsistencyRuleRefusesEachBrokenFieldAndAFalseCompleteness) {
  // Turns the start document into a consistent complete one: one second of frames at 48,000, a
  // user stop and the completeness flag. The rows named "complete, ..." then spoil one condition
  // each.
  const auto complete = [](RecordingMetadata& m) {
    m.frames = 48'000;
    m.stop_reason = StopReason::user_stop;
    m.integrity_complete = true;
  };
  // Limits are tested on both sides. At the start document's rate, 1,800 seconds give 86,400,000
  // frames, which pass, while 86,400,001 do not; an endpoint id passes at 2,048 bytes and fails at
  // 2,049.
  struct Case {
    const char* what;
    // std::function gives one type to rows whose lambdas differ, some capturing `complete` and
    // some capturing nothing.
    std::function<void(RecordingMetadata&)> change;
    bool consistent;
  } cases[] = {
      {"as started", [](RecordingMetadata&) {}, true},
      {"channels 1", [](RecordingMetadata& m) { m.channels = 1; }, false},
      {"schema 2", [](RecordingMetadata& m) { m.schema_version = 2; }, false},
      {"nil id", [](RecordingMetadata& m) { m.id = Uuid{}; }, false},
      {"rate 7999", [](RecordingMetadata& m) { m.sample_rate = 7'999; }, false},
      {"30 minutes of frames", [](RecordingMetadata& m) { m.frames = 48'000ull * 1'800; }, true},
      {"one frame more", [](RecordingMetadata& m) { m.frames = 48'000ull * 1'800 + 1; }, false},
      {"endpoint id 2048 bytes",
       [](RecordingMetadata& m) { m.endpoint_id = std::string(2048, 'e'); }, true},
      {"endpoint id 2049 bytes",
       [](RecordingMetadata& m) { m.endpoint_id = std::string(2049, 'e'); }, false},
      {"empty endpoint id", [](RecordingMetadata& m) { m.endpoint_id = ""; }, false},
      {"scope in other case", [](RecordingMetadata& m) { m.capture_scope = "Endpoint_Mix"; },
       false},
      {"synthetic scope", [](RecordingMetadata& m) { m.capture_scope = "synthetic_test_signal"; },
       true},
      {"another conversion", [](RecordingMetadata& m) { m.conversion = "resampled"; }, false},
      {"complete", complete, true},
      {"complete, recovered_checkpoint",
       [&](RecordingMetadata& m) {
         // `complete` has to run first. In the other order it would put user_stop back and the row
         // would become consistent.
         complete(m);
         m.stop_reason = StopReason::recovered_checkpoint;
       },
       false},
      {"complete, no frames",
       [&](RecordingMetadata& m) {
         complete(m);
         m.frames = 0;
       },
       false},
      {"complete, a timestamp error",
       [&](RecordingMetadata& m) {
         complete(m);
         m.timestamp_errors = 1;
       },
       false},
      {"complete, an error",
       [&](RecordingMetadata& m) {
         complete(m);
         // An error contradicts completeness only: the last row sets one on an incomplete document
         // and passes.
         m.error = "x";
       },
       false},
      {"complete, no stop reason",
       [&](RecordingMetadata& m) {
         complete(m);
         m.stop_reason.reset();
       },
       false},
      {"incomplete with an error", [](RecordingMetadata& m) { m.error = "device_error: gone"; },
       true},
  };
  for (const auto& c : cases) {
    // A fresh document per row keeps one row's change out of the next.
    RecordingMetadata m = endpoint_start();
    c.change(m);
    auto checked = check_recording_metadata(m);
    EXPECT_EQ(checked.has_value(), c.consistent) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "invalid_recording_metadata");
    }
  }
}

}  // namespace
}  // namespace kova::audio
