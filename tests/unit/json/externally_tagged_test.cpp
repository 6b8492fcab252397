// Externally tagged unions: unit alternatives by name or {"name": null}, alternatives
// with members only as {"name": {...}}, each refusal in serde_json's words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/externally_tagged.h"
#include "json/record.h"

namespace kova::json {
namespace {

struct Stop {
  static constexpr std::string_view json_variant = "stop";
};
struct Go {
  static constexpr std::string_view json_variant = "go";
  std::uint32_t speed = 0;
  static auto json_record() { return record<Go>("Go", field("speed", &Go::speed)); }
};
struct Wait {
  static constexpr std::string_view json_variant = "wait";
};
using Move = std::variant<Stop, Go, Wait>;

}  // namespace

template <>
struct ExternallyTagged<Move> {
  static constexpr std::string_view name = "Move";
};

namespace {

std::string outcome_of(std::string_view text) {
  auto decoded = decode_text<std::vector<Move>>(text);
  if (!decoded) return error_into_message(decoded.error());
  return "OK " + write_compact(encode_as(*decoded));
}

TEST(ExternallyTaggedUnion, ReadsEachFormAndWritesUnitsAsNames) {
  EXPECT_EQ(outcome_of(R"(["stop", {"wait": null}, {"go": {"speed": 3, "extra": true}}, {"go": [4]}])"),
            R"(OK ["stop","wait",{"go":{"speed":3}},{"go":{"speed":4}}])");
}

TEST(ExternallyTaggedUnion, RefusesWithSerdesPhrases) {
  struct Case {
    const char* text;
    const char* message;  // the reader's text before its position
  };
  const Case cases[] = {
      {"[17]", "invalid type: integer `17`, expected string or map"},
      {"[[\"stop\"]]", "invalid type: sequence, expected string or map"},
      {"[{}]", "invalid value: map, expected map with a single key"},
      {R"([{"stop": null, "wait": null}])", "invalid value: map, expected map with a single key"},
      {R"(["run"])", "unknown variant `run`, expected one of `stop`, `go`, `wait`"},
      {R"([{"run": null}])", "unknown variant `run`, expected one of `stop`, `go`, `wait`"},
      {R"([{"stop": {}}])", "invalid type: map, expected unit"},
      {R"([{"wait": false}])", "invalid type: boolean `false`, expected unit"},
      {R"(["go"])", "invalid type: unit variant, expected struct variant"},
      {R"([{"go": null}])", "invalid type: null, expected struct variant"},
      {R"([{"go": "3"}])", "invalid type: string \"3\", expected struct variant"},
      {R"([{"go": []}])", "invalid length 0, expected struct Go with 1 element"},
      {R"([{"go": {}}])", "missing field `speed`"},
      {R"([{"go": {"speed": 1.5}}])", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const Case& c : cases) {
    const std::string outcome = outcome_of(c.text);
    EXPECT_EQ(outcome.substr(0, outcome.find(" at line ")), c.message) << c.text;
  }
}

}  // namespace
}  // namespace kova::json
