// The memory optimizer's settings document: defaults without a document, the strict
// reading, and the save that checks every value in order before it writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "games/memory/memory_settings.h"
#include "games_fixture.h"

namespace kova::games::memory {
namespace {

using namespace std::chrono_literals;

class MemorySettingsTest : public testing::GamesTest {
 protected:
  std::string document() { return data_file(std::string(kMemorySettingsFile)); }
  void write_document(const std::string& text) { testing::write_host_file(document(), text); }
};

TEST_F(MemorySettingsTest, NoDocumentGivesTheDefaultsStampedAtEachReadAndWritesNothing) {
  auto first = load_memory_settings(context());
  ASSERT_TRUE(first) << first.error().message;
  MemoryOptimizationSettings expected;
  expected.saved_at_unix_ms = clock_.unix_ms();
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(json::to_compact(*first),
            "{\"schema_version\":1,\"mode\":\"strong\",\"background_memory_priority_enabled\":true,"
            "\"auto_cleanup_enabled\":false,\"auto_cleanup_threshold_percent\":18,"
            "\"auto_cleanup_commit_threshold_percent\":85,\"auto_cleanup_interval_seconds\":30,"
            "\"auto_cleanup_cooldown_seconds\":180,\"auto_cleanup_min_game_uptime_seconds\":45,"
            "\"auto_cleanup_max_disk_queue_length\":2.0,\"auto_cleanup_max_page_faults_per_second\":5000,"
            "\"auto_cleanup_max_disk_write_bytes_per_second\":134217728,\"saved_at_unix_ms\":" +
                std::to_string(clock_.unix_ms()) + "}");
  clock_.advance(1s);
  auto second = load_memory_settings(context());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->saved_at_unix_ms, first->saved_at_unix_ms + 1000);
  EXPECT_FALSE(testing::host_file_exists(document()));
}

TEST_F(MemorySettingsTest, DocumentsReadStrictlyWithoutRangeChecks) {
  const std::string head = R"("schema_version":1,"mode":"strong","background_memory_priority_enabled":false,)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
    std::uint8_t threshold = 18;
    bool auto_enabled = false;
  };
  const Case cases[] = {
      {"{" + head + R"("saved_at_unix_ms":7})", ""},
      {R"({"schema_version":1,"mode":"balanced","background_memory_priority_enabled":false,"saved_at_unix_ms":7})", ""},
      {R"({"schema_version":1,"mode":{"expert_manual":null},"background_memory_priority_enabled":false,"saved_at_unix_ms":7})", ""},
      {"{" + head + R"("auto_cleanup_threshold_percent":2,"auto_cleanup_enabled":true,"saved_at_unix_ms":7,"later":[1]})", "", 2, true},
      {"{" + head + R"("auto_cleanup_threshold_percent":300,"saved_at_unix_ms":7})", "内存策略 JSON 无法解析: "},
      {"{" + head + R"("auto_cleanup_interval_seconds":1.5,"saved_at_unix_ms":7})", "内存策略 JSON 无法解析: "},
      {"{" + head + "\"saved_at_unix_ms\":7,\"saved_at_unix_ms\":8}", "内存策略 JSON 无法解析: duplicate field `saved_at_unix_ms`"},
      {"{" + head.substr(0, head.size() - 1) + "}", "内存策略 JSON 无法解析: missing field `saved_at_unix_ms`"},
      {R"({"schema_version":1,"mode":"gentle","background_memory_priority_enabled":false,"saved_at_unix_ms":7})", "内存策略 JSON 无法解析: unknown variant `gentle`"},
      {"{" + head + R"("saved_at_unix_ms":7} x)", "内存策略 JSON 无法解析: "},
      {R"({"schema_version":2,"mode":"strong","background_memory_priority_enabled":false,"saved_at_unix_ms":7})", "不支持的内存策略 schema_version 2"},
      {"\xff\xfe{}", "读取内存策略失败: "},
  };
  for (const auto& c : cases) {
    write_document(c.text);
    auto read = load_memory_settings(context());
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << read.error().message;
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(read->mode, MemoryMode::strong) << c.text;
    EXPECT_FALSE(read->background_memory_priority_enabled);
    EXPECT_EQ(read->auto_cleanup_enabled, c.auto_enabled);
    EXPECT_EQ(read->auto_cleanup_threshold_percent, c.threshold);
    EXPECT_EQ(read->auto_cleanup_max_disk_write_bytes_per_second, 134217728u);
    EXPECT_EQ(read->saved_at_unix_ms, 7u);
  }
}

// Each value at both ends of its range, then one step outside each end.
TEST_F(MemorySettingsTest, SavesCheckEveryValueInOrderAndAcceptBothEnds) {
  using R = MemorySettingsRequest;
  struct Bound {
    std::function<void(R&, bool low)> at_end;
    std::function<void(R&, bool low)> outside;
    std::string message;
  };
  const Bound bounds[] = {
      {[](R& r, bool l) { r.auto_cleanup_threshold_percent = l ? 5 : 80; },
       [](R& r, bool l) { r.auto_cleanup_threshold_percent = l ? 4 : 81; }, "自动清理可用内存阈值必须在 5% 到 80% 之间"},
      {[](R& r, bool l) { r.auto_cleanup_commit_threshold_percent = l ? 50 : 99; },
       [](R& r, bool l) { r.auto_cleanup_commit_threshold_percent = l ? 49 : 100; }, "自动清理 Commit 阈值必须在 50% 到 99% 之间"},
      {[](R& r, bool l) { r.auto_cleanup_interval_seconds = l ? 10 : 600; },
       [](R& r, bool l) { r.auto_cleanup_interval_seconds = l ? 9 : 601; }, "自动清理检查间隔必须在 10 到 600 秒之间"},
      {[](R& r, bool l) { r.auto_cleanup_cooldown_seconds = l ? 30 : 1800; },
       [](R& r, bool l) { r.auto_cleanup_cooldown_seconds = l ? 29 : 1801; }, "自动清理冷却时间必须在 30 到 1800 秒之间"},
      {[](R& r, bool l) { r.auto_cleanup_min_game_uptime_seconds = l ? 10 : 600; },
       [](R& r, bool l) { r.auto_cleanup_min_game_uptime_seconds = l ? 9 : 601; }, "自动清理游戏稳定运行时间必须在 10 到 600 秒之间"},
      {[](R& r, bool l) { r.auto_cleanup_max_disk_queue_length = l ? 0.5 : 20.0; },
       [](R& r, bool l) { r.auto_cleanup_max_disk_queue_length = l ? 0.49 : std::nan(""); }, "自动清理磁盘队列保护阈值必须在 0.5 到 20.0 之间"},
      {[](R& r, bool l) { r.auto_cleanup_max_page_faults_per_second = l ? 100 : 100000; },
       [](R& r, bool l) { r.auto_cleanup_max_page_faults_per_second = l ? 99 : 100001; }, "自动清理缺页速率保护阈值必须在 100 到 100000 之间"},
      {[](R& r, bool l) { r.auto_cleanup_max_disk_write_bytes_per_second = l ? 8388608 : 1073741824; },
       [](R& r, bool l) { r.auto_cleanup_max_disk_write_bytes_per_second = l ? 8388607 : 1073741825; }, "自动清理磁盘写入保护阈值必须在 8 MB/s 到 1 GB/s 之间"},
  };
  for (bool low : {true, false}) {
    R ends;
    for (const auto& b : bounds) b.at_end(ends, low);
    auto saved = validate_memory_settings(context(), ends);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(load_memory_settings(context()).value(), *saved);
  }
  // Every value outside from the i-th on: the i-th's message answers, nothing is written.
  const std::string before = testing::read_host_file(document());
  for (std::size_t i = 0; i < std::size(bounds); ++i) {
    for (bool low : {true, false}) {
      R request;
      for (std::size_t j = i; j < std::size(bounds); ++j) bounds[j].outside(request, low);
      auto refused = validate_memory_settings(context(), request);
      ASSERT_FALSE(refused) << i;
      EXPECT_EQ(refused.error().message, bounds[i].message);
    }
  }
  EXPECT_EQ(testing::read_host_file(document()), before);
}

TEST_F(MemorySettingsTest, ASaveReplacesTheWholeDocumentStampedNowWithTheStrongMode) {
  write_document(R"({"schema_version":1,"mode":"strong","background_memory_priority_enabled":true,)"
                 R"("auto_cleanup_cooldown_seconds":999,"saved_at_unix_ms":1,"note":"kept by hand"})");
  ASSERT_EQ(load_memory_settings(context()).value().auto_cleanup_cooldown_seconds, 999u);
  MemorySettingsRequest request;
  request.mode = MemoryMode::balanced;
  request.auto_cleanup_enabled = true;
  request.auto_cleanup_max_disk_queue_length = 3.5;
  clock_.advance(5s);
  auto saved = validate_memory_settings(context(), request);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->mode, MemoryMode::strong);
  EXPECT_EQ(saved->saved_at_unix_ms, clock_.unix_ms());
  EXPECT_EQ(saved->auto_cleanup_cooldown_seconds, 180u);
  const std::string text = testing::read_host_file(document());
  EXPECT_EQ(text, json::to_pretty(*saved));
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_NE(text.find("\"auto_cleanup_max_disk_queue_length\": 3.5"), std::string::npos);

  // A replacement that fails leaves the saved document as it was.
  faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
  request.auto_cleanup_enabled = false;
  auto refused = validate_memory_settings(context(), request);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(storage::kReplaceFailedPrefix)) << refused.error().message;
  EXPECT_EQ(testing::read_host_file(document()), text);
  MemoryOptimizationSettings other = *saved;
  other.schema_version = 2;
  EXPECT_EQ(save_memory_settings(context(), other).error().message, "内存策略 schema_version 无效");
}

}  // namespace
}  // namespace kova::games::memory
