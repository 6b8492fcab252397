// Desktops killed at the machine's crash points inside a transaction, then started
// again on the same machine: after the restart's recovery the machine and every
// listing agree. No power scheme the library does not list, no MSI record that says
// "verified" over other values, no launch-time flag that the machine does not hold,
// no policy of a removed game, and no tweak that reads as on without its snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "power_plan/scheme_access.h"
#include "power_plan/scheme_guid.h"
#include "storage/process_identity.h"
#include "storage/temporary_sweep.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

constexpr const char* kGpu = "PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0008";
constexpr const char* kNic = "PCI\\VEN_8086&DEV_15F3&SUBSYS_87D21043&REV_03\\6&1c2a9b2e&0&000800E2";
constexpr const char* kUsb = "PCI\\VEN_8086&DEV_7AE0&SUBSYS_86941043&REV_11\\3&11583659&0&A0";

json::Value answer_of(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("200 ")) << answer;
  return json::parse(answer.size() > 4 ? answer.substr(4) : "null").value_or(json::Value());
}

// Where a device's MSISupported value lives.
std::string msi_key(const std::string& instance_id) {
  return "SYSTEM\\CurrentControlSet\\Enum\\" + instance_id +
         "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
}

class TransactionRestartTest : public testing::ScratchMachineTest {
 protected:
  std::string data(const std::string& name) {
    return on_machine([&](SimHost& h) { return h.appdata_folder() + "/Brumel/" + name; });
  }
  // A desktop on the machine whose start-up recovery has passed.
  std::unique_ptr<DesktopProcess> start() {
    auto app = std::make_unique<DesktopProcess>(root_);
    EXPECT_TRUE(app->started()) << app->stderr_text();
    EXPECT_TRUE(eventually([&] { return app->invoke("startup_recovery_status") == "200 1"; }))
        << app->stderr_text();
    return app;
  }
  // Arms a fault or crash point of the machine through the running desktop.
  void arm(DesktopProcess& app, const std::string& spec) {
    auto armed =
        app.client().Post("/__test/machine", app.auth(),
                          R"({"op":"fault","spec":")" + spec + R"("})", "application/json");
    ASSERT_TRUE(armed && armed->status == 200) << spec;
  }
  // Arms the crash point in the running desktop, then `run` sends the request that
  // reaches it; the desktop must die there.
  void dies_at(DesktopProcess& app, const std::string& spec, const std::function<void()>& run) {
    ASSERT_NO_FATAL_FAILURE(arm(app, spec));
    run();
    EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(60)), platform::sim::kCrashExitCode) << spec;
  }
  // The tweak's setting as it reads, and the ids of its records.
  static std::string tweak_state(DesktopProcess& app, const char* tweak) {
    const json::Value probe = answer_of(app.invoke("tweak_probe", std::string(R"({"id":")") + tweak + R"("})"));
    return json::write_compact(*probe.find("original_value"));
  }
  static std::vector<std::string> tweak_records(DesktopProcess& app, const char* tweak) {
    std::vector<std::string> out;
    const json::Value listed = answer_of(app.invoke("tweak_snapshots"));
    for (const auto& s : *listed.as_array())
      if (*s.find("tweak_id")->as_string() == tweak) out.push_back(*s.find("id")->as_string());
    return out;
  }
  static std::string tweak_off(DesktopProcess& app, const char* tweak) {
    return json::write_compact(answer_of(
        app.invoke("tweak_disable", std::string(R"({"id":")") + tweak + R"(","allowDefaultReset":false})")));
  }
};

TEST_F(TransactionRestartTest, APowerPlanSaveKilledAnywhereLeavesOnlySchemesTheLibraryLists) {
  auto schemes = [&] {
    return on_machine([](SimHost& h) {
      std::set<std::string> out;
      for (std::uint32_t i = 0;; ++i) {
        auto listed = power_plan::enumerated_scheme_at(h.platform().power, i);
        if (!listed) break;
        out.insert(power_plan::scheme_guid_text(*listed));
      }
      return out;
    });
  };
  auto library = [](DesktopProcess& app) {
    return answer_of(
        app.invoke("power_plan",
                   R"({"request":{"action":"manage_profiles","profile":{"operation":"list"}}})"));
  };
  auto app = start();
  for (const char* spec :
       // The last: the pending record's removal, after its own rename and the library's.
       {"crash:PowerWriteFriendlyName", "crash:WriteFile@1", "crash:SetFileInformationByHandle@2"}) {
    SCOPED_TRACE(spec);
    const json::Value before = library(*app);
    const json::Value* view = before.find("profiles");
    ASSERT_TRUE(view && view->find("revision")) << json::write_compact(before);
    const std::string revision = std::to_string(*view->find("revision")->as_u64());
    dies_at(*app, spec, [&] {
      app->invoke("power_plan",
                  R"({"request":{"action":"manage_profiles","profile":{"operation":"save",)"
                  R"("source_guid":"381b4222-f694-41f0-9685-ff5bb260df2e","name":"Copy )" +
                      std::string(spec).substr(6, 4) + R"(","revision":)" + revision +
                      R"(,"activate":true,"edits":[{"key":"min_processor_state","supply":"ac",)"
                      R"("expected":5,"value":40}]}}})");
    });
    app = start();
    const json::Value after = library(*app);
    const json::Value* listed = after.find("profiles");
    ASSERT_TRUE(listed) << json::write_compact(after);
    EXPECT_EQ(listed->find("recovery_required")->as_bool(), false);
    std::set<std::string> guids;
    for (const auto& profile : *listed->find("profiles")->as_array())
      guids.insert(*profile.find("guid")->as_string());
    EXPECT_EQ(schemes(), guids) << json::write_compact(after);
  }
}

TEST_F(TransactionRestartTest,
       AnMsiRevertKilledAnywhereIsFinishedByTheNextStartAndNeverListedAsVerified) {
  auto msi = [&](const char* id) {
    return on_machine([&](SimHost& h) -> std::optional<std::uint32_t> {
      auto value =
          h.registry().value(platform::RegistryRoot::LocalMachine, msi_key(id), "MSISupported");
      if (!value || value->bytes.size() != 4) return std::nullopt;
      return std::uint32_t{value->bytes[0]} | std::uint32_t{value->bytes[1]} << 8 |
             std::uint32_t{value->bytes[2]} << 16 | std::uint32_t{value->bytes[3]} << 24;
    });
  };
  for (const char* spec : {"crash:RegSetValueExW", "crash:WriteFile@1"}) {
    SCOPED_TRACE(spec);
    on_machine([](SimHost& h) {
      auto& registry = h.registry();
      for (const auto& [id, value] :
           {std::pair{kGpu, 1u}, std::pair{kNic, 0u}, std::pair{kUsb, 1u}})
        registry.outside_set_value(platform::RegistryRoot::LocalMachine, msi_key(id),
                                   "MSISupported", platform::reg_dword(value));
    });
    std::string entries;
    for (const auto& [id, old] :
         {std::pair{kGpu, "0"}, std::pair{kNic, "1"}, std::pair{kUsb, "null"}}) {
      std::string escaped;
      for (const char* c = id; *c; ++c)
        escaped += *c == '\\' ? std::string("\\\\") : std::string(1, *c);
      entries += std::string(entries.empty() ? "" : ",") + R"({"instance_id":")" + escaped +
                 R"(","device_name":"d","driver_version":"1","old_override":)" + old +
                 R"(,"target_enabled":true})";
    }
    testing::write_host_file(
        data("msi-transactions/rev.json"),
        R"({"schema_version":1,"transaction_id":"rev","created_at_unix_ms":1,"boot_marker":1,)"
        R"("status":"verified","entries":[)" +
            entries + R"(],"message":"earlier"})");
    {
      auto app = start();
      dies_at(*app, spec, [&] {
        app->invoke("msi_device_manager", R"({"req":{"action":"revert","transaction_id":"rev"}})");
      });
    }
    auto app = start();
    EXPECT_EQ(msi(kGpu), 0u);
    EXPECT_EQ(msi(kNic), 1u);
    EXPECT_EQ(msi(kUsb), std::nullopt);
    const json::Value listing =
        answer_of(app->invoke("msi_device_manager", R"({"req":{"action":"scan"}})"));
    const json::Value* record = listing.find("transactions")->at(0);
    ASSERT_TRUE(record) << json::write_compact(listing);
    EXPECT_EQ(*record->find("status")->as_string(), "revert_pending");
    EXPECT_EQ(record->find("revert_unfinished")->as_bool(), false);
  }
}

TEST_F(TransactionRestartTest, GameAndTweakChangesKilledAnywhereLeaveTheListingsTrue) {
  testing::write_host_file(
      data("game-library.json"),
      R"({"schema_version":1,"games":[{"id":"g1","name":"One","exe_path":"C:\\Games\\one.exe","process_name":"one",)"
      R"("enable_prelaunch":false},{"id":"g2","name":"Two","exe_path":"C:\\Games\\two.exe","process_name":"two",)"
      R"("enable_prelaunch":false}]})");
  testing::write_host_file(data("game-policies/g2.json"), "{}");
  auto ifeo_six = [&](const char* image) {
    return on_machine([&](SimHost& h) {
      auto value = h.registry().value(
          platform::RegistryRoot::LocalMachine,
          std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File "
                      "Execution Options\\") +
              image + ".exe\\PerfOptions",
          "CpuPriorityClass");
      return value && *value == platform::reg_dword(6);
    });
  };
  struct Case {
    const char* spec;
    const char* command;
    const char* body;
  };
  const Case cases[] = {
      {"crash:WriteFile@1", "game_update",
       R"({"id":"g1","enablePrelaunch":true})"},               // the library's write
      // The library's rename, then the policy's removal.
      {"crash:SetFileInformationByHandle@1", "game_remove", R"({"id":"g2"})"},
      {"crash:SetFileInformationByHandle", "tweak_apply",
       R"({"id":"win32_priority_high"})"},  // the snapshot's rename
  };
  auto app = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    dies_at(*app, c.spec, [&] { app->invoke(c.command, c.body); });
    app = start();
    std::set<std::string> listed;
    const json::Value games = answer_of(app->invoke("game_list"));
    ASSERT_TRUE(games.as_array());
    for (const auto& game : *games.as_array()) {
      const std::string id = *game.find("id")->as_string();
      listed.insert(id);
      const bool holds = ifeo_six(game.find("process_name")->as_string()->c_str()) &&
                         testing::host_file_exists(data("game-snapshots/" + id + ".json"));
      EXPECT_EQ(game.find("enable_prelaunch")->as_bool(), holds) << id;
    }
    for (const char* id : {"g1", "g2"}) {
      if (listed.contains(id)) continue;
      EXPECT_FALSE(testing::host_file_exists(data(std::string("game-policies/") + id + ".json")))
          << id;
      EXPECT_FALSE(testing::host_file_exists(data(std::string("game-snapshots/") + id + ".json")))
          << id;
    }
    const json::Value snapshots = answer_of(app->invoke("tweak_snapshots"));
    const json::Value tweaks = answer_of(app->invoke("tweak_list"));
    ASSERT_TRUE(tweaks.as_array());
    for (const auto& tweak : *tweaks.as_array()) {
      if (*tweak.find("id")->as_string() != "win32_priority_high") continue;
      // Applied exactly when a snapshot can put it back.
      EXPECT_EQ(tweak.find("applied")->as_bool(), tweak.find("can_revert")->as_bool())
          << json::write_compact(tweak) << json::write_compact(snapshots);
    }
  }
}

// An apply killed after its first change, then one that fails at the same step, then
// the switch turned on and off again: the failed one goes back to the killed one's
// record, the values from before the first apply, and removes it; the next on and off
// end with those values too, and no record of the tweak is left.
TEST_F(TransactionRestartTest, AnApplyKilledMidwayThenOnAndOffEndsWithTheValueFromBeforeIt) {
  struct Case {
    const char* tweak;
    const char* spec;   // the first change made, the next one cut off
    const char* fault;  // the same step refused
  };
  // The desktop runs programs of its own meanwhile (the tray's look at the logon task),
  // so a cut in a program's run names the program the tweak runs.
  const Case cases[] = {
      // MouseSpeed written, the thresholds not.
      {"pointer_accel_off", "crash:RegSetValueExW@1", "RegSetValueExW=5@1"},
      // One power index set, the other not.
      {"core_parking_off", "crash:CreateProcessW:powercfg.exe@1", "CreateProcessW:powercfg.exe=5@1"},
      // One adapter changed of several.
      {"netbios_off", "crash:CreateProcessW:powershell.exe@3", "CreateProcessW:powershell.exe=5@3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tweak) + " " + c.spec);
    const std::string apply = std::string(R"({"id":")") + c.tweak + R"("})";
    auto app = start();
    const std::string before = tweak_state(*app, c.tweak);
    dies_at(*app, c.spec, [&] { app->invoke("tweak_apply", apply); });
    app = start();
    ASSERT_NE(tweak_state(*app, c.tweak), before) << "the killed apply changed nothing";
    const std::vector<std::string> left = tweak_records(*app, c.tweak);
    ASSERT_EQ(left.size(), 1u);

    ASSERT_NO_FATAL_FAILURE(arm(*app, c.fault));
    const std::string failed = app->invoke("tweak_apply", apply);
    EXPECT_TRUE(failed.ends_with("。已自动回滚。\"}")) << failed;
    EXPECT_EQ(tweak_state(*app, c.tweak), before);
    EXPECT_TRUE(tweak_records(*app, c.tweak).empty());

    const json::Value on = answer_of(app->invoke("tweak_apply", apply));
    const json::Value* snapshot_id = on.find("snapshot_id");
    ASSERT_TRUE(snapshot_id && snapshot_id->as_string()) << json::write_compact(on);
    EXPECT_EQ(tweak_off(*app, c.tweak), R"({"applied":false,"mode":"exact_snapshot"})");
    EXPECT_EQ(tweak_state(*app, c.tweak), before);
    EXPECT_TRUE(tweak_records(*app, c.tweak).empty());
  }
}

// An off killed after its first write back leaves the setting half put back, which
// reads as off: the next start lists it as an unfinished change, and the on and off
// after it end with the value from before the first apply.
TEST_F(TransactionRestartTest, AnOffKilledMidwayThenOnAndOffEndsWithTheValueFromBeforeIt) {
  struct Case {
    const char* tweak;
    const char* spec;  // the first value put back, the next one cut off
  };
  const Case cases[] = {
      {"pointer_accel_off", "crash:RegSetValueExW@1"},
      {"core_parking_off", "crash:CreateProcessW:powercfg.exe@1"},
      // The off reads the adapters once, then puts them back one by one.
      {"netbios_off", "crash:CreateProcessW:powershell.exe@2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tweak) + " " + c.spec);
    const std::string apply = std::string(R"({"id":")") + c.tweak + R"("})";
    auto app = start();
    const std::string before = tweak_state(*app, c.tweak);
    const json::Value first = answer_of(app->invoke("tweak_apply", apply));
    ASSERT_TRUE(first.find("snapshot_id")) << json::write_compact(first);
    dies_at(*app, c.spec, [&] {
      app->invoke("tweak_disable", std::string(R"({"id":")") + c.tweak + R"(","allowDefaultReset":false})");
    });
    app = start();
    ASSERT_NE(tweak_state(*app, c.tweak), before) << "the killed off put everything back";
    const json::Value rows = answer_of(app->invoke("tweak_list"));
    for (const auto& row : *rows.as_array()) {
      if (*row.find("id")->as_string() != c.tweak) continue;
      EXPECT_EQ(row.find("applied")->as_bool(), false) << json::write_compact(row);
      EXPECT_EQ(row.find("unfinished_change")->as_bool(), true) << json::write_compact(row);
      EXPECT_EQ(row.find("can_revert")->as_bool(), true) << json::write_compact(row);
    }

    const json::Value on = answer_of(app->invoke("tweak_apply", apply));
    EXPECT_EQ(*on.find("snapshot_id"), *first.find("snapshot_id")) << "the record from before the first apply";
    EXPECT_EQ(tweak_off(*app, c.tweak), R"({"applied":false,"mode":"exact_snapshot"})");
    EXPECT_EQ(tweak_state(*app, c.tweak), before);
    EXPECT_TRUE(tweak_records(*app, c.tweak).empty());
  }
}

// A desktop killed while its snapshot's temporary file is written leaves that file;
// the next start removes it, as it removes any temporary whose writer has ended, and
// keeps those of a writer that still runs.
TEST_F(TransactionRestartTest, TheNextStartRemovesTheTemporariesOfEndedWritersOnly) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const auto live = on_machine([](SimHost& h) {
    const std::uint32_t pid = h.machine().start_process({0, 0, "kova.exe", "C:\\Kova\\kova.exe"});
    return storage::WriterIdentity{
        pid, storage::process_creation_time(h.platform().processes, pid).value_or(0)};
  });
  const std::string kept = data("snapshots/." + std::string("other.json.") +
                                storage::writer_identity_text(live) + "." + uuid + ".tmp");
  const std::string reused =
      data("snapshots/." + std::string("other.json.") +
           storage::writer_identity_text({live.pid, live.creation + 1}) + "." + uuid + ".tmp");
  auto temporaries = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data("snapshots")))
      if (e.path().extension() == ".tmp") out.insert(e.path().string());
    return out;
  };

  auto app = start();
  testing::write_host_file(kept, "partial");
  testing::write_host_file(reused, "partial");
  dies_at(*app, "crash:SetFileInformationByHandle",
          [&] { app->invoke("tweak_apply", R"({"id":"win32_priority_high"})"); });
  const auto left = temporaries();
  ASSERT_EQ(left.size(), 3u);
  app = start();
  EXPECT_EQ(temporaries(), std::set<std::string>{std::filesystem::path(kept).string()});
}

}  // namespace
}  // namespace kova
