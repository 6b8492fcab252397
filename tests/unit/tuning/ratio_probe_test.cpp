#include "tuning/ratio_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"

namespace kova::tuning {
namespace {

class LegacyRatioJournalTest : public testing::SimTest {
 protected:
  std::string path(RatioDomain domain) {
    return *ring_ratio_probe_path(platform().environment, domain);
  }
};

TEST_F(LegacyRatioJournalTest, TheNoticeNamesEveryLegacyJournalInDomainOrder) {
  const std::string pcore = path(RatioDomain::PCore);
  const std::string ring = path(RatioDomain::Ring);
  const std::string folder = *storage::data_file_path(platform().environment, "hardware-tuning");
  EXPECT_EQ(pcore, platform::paths::join(folder, "intel-pcore-ratio-probe.json"));
  EXPECT_EQ(ring, platform::paths::join(folder, "intel-ring-ratio-probe.json"));
  enum Entry { None, File, Folder };
  struct Case {
    const char* what;
    Entry pcore;
    Entry ring;
    // Empty: the step passes.
    std::string notice;
  };
  const Case cases[] = {
      {"neither", None, None, ""},
      {"ring only", None, File, kLegacyRatioJournalNotice + ring},
      {"P-core only", File, None, kLegacyRatioJournalNotice + pcore},
      {"both", File, File, kLegacyRatioJournalNotice + pcore + ", " + ring},
      {"a folder named like the ring journal", None, Folder, kLegacyRatioJournalNotice + ring},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(std::filesystem::path(host().host_file(ring)).parent_path());
    for (const auto& [entry, at] : {std::pair{c.pcore, pcore}, std::pair{c.ring, ring}}) {
      if (entry == File) testing::write_host_file(at, "not even JSON");
      if (entry == Folder) std::filesystem::create_directories(host().host_file(at));
    }
    const auto step = recover_legacy_ratio_journal(platform().environment, platform().files);
    if (c.notice.empty()) {
      EXPECT_TRUE(step) << c.what << ": " << step.error().message;
    } else {
      ASSERT_FALSE(step) << c.what;
      EXPECT_EQ(step.error().message, c.notice) << c.what;
    }
    // The journals stay as they were: reporting them is all this step does.
    if (c.ring == File) {
      EXPECT_EQ(testing::read_host_file(ring), "not even JSON") << c.what;
    }
  }
}

// Only a journal that is not there is absent: a refused or held query may hide one, so
// the step fails with the path and the query's text and the journals stay as they were.
TEST_F(LegacyRatioJournalTest, AJournalWhoseExistenceCannotBeToldFailsTheStep) {
  struct Case {
    const char* name;
    std::uint32_t fault;  // 0: neither journal is there
  };
  const Case cases[] = {{"absent", 0},
                        {"access denied", platform::win32::kAccessDenied},
                        {"held by another program", platform::win32::kSharingViolation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (RatioDomain domain : kRatioDomains) {
      std::filesystem::remove(host().host_file(path(domain)));
      if (c.fault) testing::write_host_file(path(domain), "{}");
    }
    if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault);
    const auto step = recover_legacy_ratio_journal(platform().environment, platform().files);
    if (!c.fault) {
      EXPECT_TRUE(step) << step.error().message;
      continue;
    }
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message, kLegacyRatioJournalQueryFailed + path(RatioDomain::PCore) + ": " +
                                        platform::os_error_text(platform::sys_error(c.fault)));
    for (RatioDomain domain : kRatioDomains) EXPECT_EQ(testing::read_host_file(path(domain)), "{}");
  }
}

TEST_F(LegacyRatioJournalTest, AnUnknownDataFolderFailsTheStepWithItsOwnText) {
  platform().environment.unset_var("APPDATA");
  EXPECT_FALSE(ring_ratio_probe_path(platform().environment, RatioDomain::Ring));
  const auto step = recover_legacy_ratio_journal(platform().environment, platform().files);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message, storage::kDataFolderUnavailable);
}

TEST(RatioWriteTest, EveryRequestIsRefusedWithTheDomainsFixedText) {
  const std::string tail =
      " 写入验证不可用：官方 PawnIO IntelMSR 模块允许只读 "
      "0x1AD/0x620，但写入白名单不包含这两个倍率 MSR；Intel XTU "
      "官方也不支持脚本或代码控制，因此当前安全后端只读，禁止发送倍率写入。这不是管理员权限问题，也"
      "不会通过重试解决";
  EXPECT_EQ(probe_ratio_write(RatioDomain::PCore), "Intel P-Core Turbo Ratio" + tail);
  EXPECT_EQ(probe_ratio_write(RatioDomain::Ring), "Intel Ring Ratio" + tail);
  EXPECT_EQ(probe_ratio_write(RatioDomain::Ring), probe_ratio_write(RatioDomain::Ring));
}

TEST(RatioChannelStatusTest, WritesItsKeysInOrderWithNullForAbsentTimes) {
  RatioChannelStatus status{RatioDomain::Ring,
                            RatioChannelState::Missing,
                            false,
                            false,
                            "PawnIO IntelMSR",
                            std::nullopt,
                            std::nullopt,
                            "只读"};
  EXPECT_EQ(
      json::to_compact(status),
      R"({"domain":"ring","state":"missing","verified":false,"probe_available":false,)"
      R"("backend":"PawnIO IntelMSR","verified_at_unix_ms":null,"age_ms":null,"detail":"只读"})");
  status = {RatioDomain::PCore,
            RatioChannelState::HardwareChanged,
            true,
            true,
            "b",
            18446744073709551615ULL,
            7,
            ""};
  EXPECT_EQ(
      json::to_compact(status),
      R"({"domain":"pcore","state":"hardware_changed","verified":true,"probe_available":true,)"
      R"("backend":"b","verified_at_unix_ms":18446744073709551615,"age_ms":7,"detail":""})");
}

}  // namespace
}  // namespace kova::tuning
