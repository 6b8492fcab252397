// The hardware recovery on real desktop starts: the recovery status reads the PL1
// and PL2 application records an earlier version left, on every call, and a legacy
// ratio journal fails the start-up recovery with its notice while nothing under
// "hardware-tuning" changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/startup_recovery.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/sim_host.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"
#include "tuning/power_limit/paths.h"
#include "tuning/ratio_probe.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

constexpr const char* kStatusCommand = "hardware_tuning_recovery_status";
constexpr const char* kRatioPrefix = "Intel 倍率探针恢复日志处理失败: ";

std::string status_answer(bool pl1, bool pl2, int startup) {
  return std::string("200 {\"pl1_recorded\":") + (pl1 ? "true" : "false") +
         ",\"pl2_recorded\":" + (pl2 ? "true" : "false") +
         ",\"startup_status\":" + std::to_string(startup) + "}";
}

// Every entry under a folder with its content ("/" for a folder), as an outside
// program would list it.
std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    out[path] = entry.is_directory() ? "/" : testing::read_host_file(path);
  }
  return out;
}

class HardwareRecoveryDesktopTest : public testing::ScratchMachineTest {
 protected:
  std::string path(const std::string& file) {
    return on_machine([&](SimHost& host) {
      return *tuning::hardware_tuning_file_path(host.platform().environment, file);
    });
  }
  std::string folder() {
    return on_machine([](SimHost& host) {
      return *storage::data_file_path(host.platform().environment, tuning::kHardwareTuningFolder);
    });
  }
};

// An active PL1 record as the earlier version wrote it.
constexpr const char* kActiveRecord = R"({
  "schema_version": 1,
  "active": true,
  "candidate_watts": 95.0,
  "original_watts": 125.0,
  "applied_watts": 95.0,
  "original_raw": 62918350323156968,
  "applied_raw": 62918350323156728,
  "applied_at_unix_ms": 1767225600000,
  "source_measured_at_unix_ms": 1767225500000,
  "state": "active",
  "detail": "已应用候选 PL1；重启前保持，用户可随时恢复"
})";

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}
std::string with(const std::string& from, const std::string& to) {
  return replaced(kActiveRecord, from, to);
}

TEST_F(HardwareRecoveryDesktopTest, TheStatusReadsEachApplicationRecordAnewOnEveryCall) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }))
      << app.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(on_host(folder())));
  EXPECT_EQ(app.invoke(kStatusCommand), status_answer(false, false, 1));

  struct Case {
    const char* what;
    std::string text;
    bool recorded;
  };
  const Case cases[] = {
      {"active", kActiveRecord, true},
      {"active while its state still says pending",
       with(R"("state": "active")", R"("state": "pending")"), true},
      {"pending",
       replaced(with(R"("active": true)", R"("active": false)"), R"("state": "active")",
                R"("state": "pending")"),
       false},
      {"schema 2", with(R"("schema_version": 1)", R"("schema_version": 2)"), false},
      {"candidate null", with(R"("candidate_watts": 95.0)", R"("candidate_watts": null)"), false},
      {"candidate a string", with(R"("candidate_watts": 95.0)", R"("candidate_watts": "95")"),
       false},
      {"detail missing",
       with(R"(,
  "detail": "已应用候选 PL1；重启前保持，用户可随时恢复")",
            ""),
       false},
      {"a key twice", with(R"("active": true)", R"("active": true, "active": true)"), false},
      {"an extra key",
       with(R"("active": true)", R"("active": true, "written_by": {"version": "1.9"})"), true},
      {"bit 63 in both raw values",
       with(R"("original_raw": 62918350323156968,
  "applied_raw": 62918350323156728)",
            R"("original_raw": 9223372036854775808,
  "applied_raw": 18446744073709551615)"),
       true},
      {"a raw value as a float",
       with(R"("applied_at_unix_ms": 1767225600000)", R"("applied_at_unix_ms": 1.0)"), false},
      {"a raw value in exponent form",
       with(R"("original_raw": 62918350323156968)", R"("original_raw": 1e3)"), false},
      {"a raw value below zero",
       with(R"("original_raw": 62918350323156968)", R"("original_raw": -1)"), false},
      {"trailing text", std::string(kActiveRecord) + "\n}", false},
      {"the positional form",
       R"([1, true, 95.0, 125.0, 95.0, 9223372036854775808, 9223372036854775807, 3, 2, "active", "d"])",
       true},
      {"the positional form one short", R"([1, true, 95.0, 125.0, 95.0, 1, 2, 3, 2, "active"])",
       false},
      {"not JSON", "PL1", false},
  };
  const std::string pl1 = path(tuning::power_limit::kPl1ApplicationFile);
  const std::string pl2 = path(tuning::power_limit::kPl2ApplicationFile);
  const std::string active = kActiveRecord;
  for (const Case& c : cases) {
    testing::write_host_file(on_host(pl1), c.text);
    testing::write_host_file(on_host(pl2), active);
    EXPECT_EQ(app.invoke(kStatusCommand), status_answer(c.recorded, true, 1)) << "PL1: " << c.what;
    EXPECT_EQ(testing::read_host_file(on_host(pl1)), c.text) << c.what;
    testing::write_host_file(on_host(pl1), active);
    testing::write_host_file(on_host(pl2), c.text);
    EXPECT_EQ(app.invoke(kStatusCommand), status_answer(true, c.recorded, 1)) << "PL2: " << c.what;
    EXPECT_EQ(testing::read_host_file(on_host(pl2)), c.text) << c.what;
  }
  testing::write_host_file(on_host(pl2), active);
  std::filesystem::remove(on_host(pl1));
  EXPECT_EQ(app.invoke(kStatusCommand), status_answer(false, true, 1));
}

TEST_F(HardwareRecoveryDesktopTest, ALegacyRatioJournalFailsTheStartupRecoveryWithItsNotice) {
  enum Entry { None, File, Folder };
  struct Case {
    const char* what;
    Entry pcore;
    Entry ring;
    bool unset_appdata;
  };
  const Case cases[] = {
      {"neither", None, None, false},
      {"ring only", None, File, false},
      {"both", File, File, false},
      {"a folder named like the ring journal", None, Folder, false},
      {"the data folder unknown", File, File, true},
  };
  const std::string pcore = path("intel-pcore-ratio-probe.json");
  const std::string ring = path("intel-ring-ratio-probe.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(on_host(folder()));
    for (const auto& [entry, at] : {std::pair{c.pcore, pcore}, std::pair{c.ring, ring}}) {
      if (entry == File) testing::write_host_file(on_host(at), "{\"schema\":1}");
      if (entry == Folder) std::filesystem::create_directories(on_host(at));
    }
    const auto before = tree(on_host(folder()));
    std::string failure;
    if (c.unset_appdata) {
      failure = storage::kDataFolderUnavailable;
    } else if (c.pcore != None || c.ring != None) {
      failure = tuning::kLegacyRatioJournalNotice;
      if (c.pcore != None) failure += pcore;
      if (c.pcore != None && c.ring != None) failure += ", ";
      if (c.ring != None) failure += ring;
    }
    if (c.unset_appdata) setenv("KOVA_SIM_UNSET", "APPDATA", 1);
    DesktopProcess app(root_);
    unsetenv("KOVA_SIM_UNSET");
    ASSERT_TRUE(app.started()) << app.stderr_text();
    const std::string settled = failure.empty() ? "200 1" : "200 2";
    ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == settled; }))
        << app.stderr_text();
    if (failure.empty()) {
      EXPECT_EQ(app.stderr_seen().find(kRatioPrefix), std::string::npos) << app.stderr_seen();
      EXPECT_EQ(app.stderr_seen().find(app::kRecoveryFailedSummary), std::string::npos)
          << app.stderr_seen();
    } else {
      const std::string entry = kRatioPrefix + failure;
      ASSERT_TRUE(app.stderr_shows(entry + "\n")) << app.stderr_text();
      if (c.unset_appdata) {
        // Other steps that need the data folder fail beside it: the summary holds them all.
        const std::string seen = app.stderr_text();
        const auto summary = seen.find(app::kRecoveryFailedSummary, seen.find(entry + "\n"));
        ASSERT_NE(summary, std::string::npos) << seen;
        EXPECT_LT(seen.find(entry, summary), seen.find('\n', summary)) << seen;
      } else {
        // This step alone fails, so the summary is its entry. The two lines are looked for
        // apart: another thread's line may land between them on a loaded machine.
        EXPECT_TRUE(app.stderr_shows(app::kRecoveryFailedSummary + entry + "\n"))
            << app.stderr_text();
      }
    }
    EXPECT_EQ(app.invoke(kStatusCommand), status_answer(false, false, failure.empty() ? 1 : 2));
    EXPECT_EQ(tree(on_host(folder())), before);
  }
}

}  // namespace
}  // namespace kova
