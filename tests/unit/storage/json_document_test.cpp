#include "storage/json_document.h"

#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::storage {
namespace {

struct TimerConfig {
  std::uint32_t schema_version = 1;
  std::string name;
  std::vector<std::uint32_t> samples;
  json::Value extra;

  static auto json_record() {
    using namespace json;
    return record<TimerConfig>("TimerConfig", field("schema_version", &TimerConfig::schema_version),
                               field("name", &TimerConfig::name), field("samples", &TimerConfig::samples),
                               field("extra", &TimerConfig::extra));
  }
};

class JsonDocumentTest : public testing::SimTest {};

TEST_F(JsonDocumentTest, RecordIsWrittenPrettyInFieldOrderAndReadsBack) {
  AtomicWriter writer(platform().files, platform().directories, platform().random);
  const std::string path = root_ + "/Brumel/timer-precision.json";
  TimerConfig config{1, "计时器", {}, json::Value::map({{"b", 1}, {"a", json::Value::object()}})};
  ASSERT_TRUE(write_json_atomic(writer, path, config));
  const std::string text = testing::read_host_file(path);
  EXPECT_EQ(text,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"name\": \"计时器\",\n"
            "  \"samples\": [],\n"
            "  \"extra\": {\n"
            "    \"a\": {},\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
  auto back = json::decode_text<TimerConfig>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->name, "计时器");
}

}  // namespace
}  // namespace kova::storage
