#include "games/policy/runtime_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace kova::games {
namespace {

// The fields without a default, as the front end sends them.
constexpr const char* kRequired =
    R"("game_id": "g1", "process_priority": "high", "io_priority": "high", "gpu_priority": "high",
       "thread_mode": "auto", "core_selection_mode": "smart", "core_schedule_mode": "affinity",
       "cpu_set_ids": [256, 257], "policy_source": "smart", "updated_at": 5)";

std::string object_with(const std::string& extra) {
  return std::string("{") + kRequired + (extra.empty() ? "" : ", " + extra) + "}";
}

// The reader's outcome: the reply text, or "ERR " and the message.
std::string read(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return "PARSE " + value.error().message;
  auto policy = runtime_policy_from_value(*value);
  if (!policy) return "ERR " + policy.error().message;
  return encode_runtime_policy_reply(*policy);
}

std::string selection(const std::string& process_time) {
  return R"("thread_selection": {"analysis_id": "a", "pid": 4, "process_creation_time": )" +
         process_time + R"(, "tid": 8, "thread_creation_time": 9, "confirmed_at": 1})";
}

TEST(RuntimePolicyReaderTest, DefaultsAliasesNullsAndRefusals) {
  const std::string defaults =
      R"({"schema_version":3,"revision":0,"enabled":true,"game_id":"g1","process_priority":"high",)"
      R"("io_priority":"high","gpu_priority":"high","thread_mode":"auto","thread_selection":null,)"
      R"("core_selection_mode":"smart","core_schedule_mode":"affinity","cpu_set_ids":[256,257],)"
      R"("disable_fullscreen_optimizations":false,"game_memory_priority_enabled":true,)"
      R"("game_memory_priority":"p5","core_isolation_mode":"","isolation_physical_cores":2,)"
      R"("policy_source":"smart","updated_at":5})";
  auto with_flag_off = defaults;
  with_flag_off.replace(with_flag_off.find(R"("game_memory_priority_enabled":true)"),
                        std::string(R"("game_memory_priority_enabled":true)").size(),
                        R"("game_memory_priority_enabled":false)");
  struct Case {
    std::string input;
    std::string outcome;
  };
  const Case cases[] = {
      {object_with(""), defaults},
      {object_with(R"("thread_selection": null, "notes": {"x": [1]}, "Enabled": 7)"), defaults},
      {object_with(R"("memory_priority_enabled": false)"), with_flag_off},
      {object_with(R"("memory_priority_enabled": false, "game_memory_priority_enabled": true)"),
       "ERR duplicate field `game_memory_priority_enabled`"},
      {object_with(R"("game_memory_priority_enabled": true, "memory_priority_enabled": true)"),
       "ERR duplicate field `game_memory_priority_enabled`"},
      {object_with(R"("game_memory_priority": null)"),
       "ERR invalid type: null, expected a string"},
      {object_with(R"("isolation_physical_cores": 256)"),
       "ERR invalid value: integer `256`, expected u8"},
      {object_with(R"("revision": -1)"), "ERR invalid value: integer `-1`, expected u64"},
      {object_with(R"("schema_version": 3.0)"),
       "ERR invalid type: floating point `3.0`, expected u32"},
      {R"({"process_priority": "high"})", "ERR missing field `game_id`"},
      {"[3]", "ERR invalid length 3, expected struct RuntimePolicy with 19 elements"},
      {"[]", "ERR invalid length 3, expected struct RuntimePolicy with 19 elements"},
      {R"([3, 0, true, "g1", "high", "high", "high", "auto"])",
       "ERR invalid length 9, expected struct RuntimePolicy with 19 elements"},
      {R"([3,0,true,"g1","high","high","high","auto",null,"smart","affinity",[256,257],false,true,"p5","",2,"smart",5])",
       defaults},
      {R"([3,0,true,"g1","high","high","high","auto",null,"smart","affinity",[256,257],false,true,"p5","",2,"smart",5,0])",
       "ERR invalid length 20, expected fewer elements in array"},
      {"\"policy\"", "ERR invalid type: string \"policy\", expected struct RuntimePolicy"},
      // Reading does not judge the vocabulary or the version.
      {R"({"schema_version": 7, "game_id": "g1", "process_priority": "idle", "io_priority": "x",
          "gpu_priority": "", "thread_mode": "confirm", "core_selection_mode": "smart",
          "core_schedule_mode": "affinity", "cpu_set_ids": [], "policy_source": "smart",
          "updated_at": 0})",
       R"({"schema_version":7,"revision":0,"enabled":true,"game_id":"g1","process_priority":"idle",)"
       R"("io_priority":"x","gpu_priority":"","thread_mode":"confirm","thread_selection":null,)"
       R"("core_selection_mode":"smart","core_schedule_mode":"affinity","cpu_set_ids":[],)"
       R"("disable_fullscreen_optimizations":false,"game_memory_priority_enabled":true,)"
       R"("game_memory_priority":"p5","core_isolation_mode":"","isolation_physical_cores":2,)"
       R"("policy_source":"smart","updated_at":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.input), c.outcome) << c.input;
  }
}

TEST(RuntimePolicyReaderTest, CreationTimesReadFromDigitsOrNumbers) {
  struct Case {
    std::string written;
    std::string outcome;  // the process creation time written back, or the error
  };
  const Case cases[] = {
      {R"("42")", R"("42")"},
      {"42", R"("42")"},
      {R"("+42")", R"("42")"},
      {R"("042")", R"("42")"},
      {R"("0")", R"("0")"},
      {R"("18446744073709551615")", R"("18446744073709551615")"},
      {R"("-1")", "invalid digit found in string"},
      {R"(" 1")", "invalid digit found in string"},
      {R"("+")", "invalid digit found in string"},
      {R"("")", "cannot parse integer from empty string"},
      {R"("18446744073709551616")", "number too large to fit in target type"},
      {"1.5", "invalid value: floating point `1.5`, expected an unsigned 64-bit integer"},
      {"-1", "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
      {"true", "invalid type: boolean `true`, expected a string or unsigned integer"},
  };
  for (const auto& c : cases) {
    const std::string outcome = read(object_with(selection(c.written)));
    if (c.outcome.front() == '"') {
      EXPECT_NE(outcome.find(R"("process_creation_time":)" + c.outcome), std::string::npos)
          << c.written << " -> " << outcome;
    } else {
      EXPECT_EQ(outcome, "ERR " + c.outcome) << c.written;
    }
  }
}

TEST(RuntimePolicyReaderTest, ThreadSelectionPositionalLengths) {
  const std::string prefix = R"("thread_selection": )";
  EXPECT_EQ(read(object_with(prefix + R"(["a", 4])")),
            "ERR invalid length 2, expected struct RuntimeThreadSelection with 6 elements");
  EXPECT_EQ(read(object_with(prefix + R"(["a", 4, "1", 8, "9", 1, 0])")),
            "ERR invalid length 7, expected fewer elements in array");
  EXPECT_NE(read(object_with(prefix + R"(["a", 4, "1", 8, "9", 1])")).find(R"("tid":8)"),
            std::string::npos);
}

TEST(RuntimePolicyWriterTest, StoredTextRoundTripsWithEveryKeyInOrder) {
  auto value = json::parse(object_with(selection(R"("042")") + R"(, "memory_priority_enabled": false)"));
  ASSERT_TRUE(value);
  auto policy = runtime_policy_from_value(*value);
  ASSERT_TRUE(policy) << policy.error().message;
  const std::string stored = serialize_runtime_policy(*policy);
  EXPECT_NE(stored.find("\n  \"revision\": 0,\n"), std::string::npos) << stored;
  auto reread = json::parse(stored);
  ASSERT_TRUE(reread);
  auto again = runtime_policy_from_value(*reread);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *policy);
  EXPECT_EQ(again->thread_selection->process_creation_time.ticks, 42u);
  const auto keys = reread->as_object();
  ASSERT_EQ(keys->size(), 19u);
  EXPECT_EQ(keys->front().key, "schema_version");
  EXPECT_EQ((*keys)[13].key, "game_memory_priority_enabled");
  EXPECT_EQ(keys->back().key, "updated_at");
}

}  // namespace
}  // namespace kova::games
