#include "tuning/power_limit/journal.h"

#include <gtest/gtest.h>

#include "support/sim_test.h"
#include "tuning/power_limit/paths.h"

namespace kova::tuning::power_limit {
namespace {

TEST(PowerLimitJournalTest, ReadsOnlyWholeExactIntegersUnderEveryRequiredKey) {
  struct Case {
    const char* text;
    // Empty: the journal reads; otherwise the start of the reader's refusal.
    const char* refusal;
    IntelPowerLimitJournal read;
  };
  const Case cases[] = {
      // Bit 63 (the lock bit) and every other bit survive: no floating point on the way.
      {R"({"schema":1,"original_value":9223372036854775808,"target_value":18446744073709551615,"saved_at_unix_ms":1})",
       "",
       {1, 9223372036854775808ULL, 18446744073709551615ULL, 1}},
      {R"({"schema":1,"original_value":9007199254740993,"target_value":9007199254740992,"saved_at_unix_ms":2})",
       "",
       {1, 9007199254740993ULL, 9007199254740992ULL, 2}},
      // Unknown keys and any key order are fine; the schema is left to the replay.
      {R"({"saved_at_unix_ms":3,"note":[1],"target_value":5,"original_value":4,"schema":2})",
       "",
       {2, 4, 5, 3}},
      {R"([1,4,5,3])", "", {1, 4, 5, 3}},
      {R"({"schema":1,"original_value":4,"target_value":5})",
       "missing field `saved_at_unix_ms`",
       {}},
      {R"({"schema":1,"original_value":4,"original_value":4,"target_value":5,"saved_at_unix_ms":3})",
       "duplicate field `original_value`",
       {}},
      {R"({"schema":1,"original_value":4.0,"target_value":5,"saved_at_unix_ms":3})",
       "invalid type: floating point",
       {}},
      {R"({"schema":1,"original_value":1e3,"target_value":5,"saved_at_unix_ms":3})",
       "invalid type: floating point",
       {}},
      {R"({"schema":1,"original_value":null,"target_value":5,"saved_at_unix_ms":3})",
       "invalid type: null",
       {}},
      {R"({"schema":1,"original_value":-1,"target_value":5,"saved_at_unix_ms":3})",
       "invalid value",
       {}},
      {R"({"schema":1,"original_value":18446744073709551616,"target_value":5,"saved_at_unix_ms":3})",
       "invalid type: floating point",
       {}},
      {R"({"schema":1,"original_value":4,"target_value":5,"saved_at_unix_ms":3} x)",
       "trailing characters",
       {}},
  };
  for (const Case& c : cases) {
    const auto read = read_power_limit_journal(c.text);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, c.read) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_TRUE(read.error().message.starts_with(c.refusal))
          << c.text << ": " << read.error().message;
    }
  }
}

class PowerLimitJournalFileTest : public testing::SimTest {};

TEST_F(PowerLimitJournalFileTest, IsWrittenPrettyAndReadsBackBitForBit) {
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  const auto path = power_limit_probe_journal_path(platform().environment);
  ASSERT_TRUE(path);
  const IntelPowerLimitJournal journal{1, 0x8000000000DD8160ULL, 0x8000000000DD80C8ULL,
                                       1767225600123ULL};
  ASSERT_TRUE(write_power_limit_journal(writer, *path, journal));
  const std::string text = testing::read_host_file(*path);
  EXPECT_EQ(text,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"original_value\": 9223372036869292384,\n"
            "  \"target_value\": 9223372036869292232,\n"
            "  \"saved_at_unix_ms\": 1767225600123\n"
            "}");
  const auto read = read_power_limit_journal(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, journal);
}

}  // namespace
}  // namespace kova::tuning::power_limit
