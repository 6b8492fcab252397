/*
 * Sends JSON requests for the msi_device_manager command through the command table and checks the
 * reply text, the simulated registry and the journal folder on the host. The two listing actions
 * share one answer, and configure is refused with a fixed message for an empty and a filled change
 * list alike. Revert needs a record to work on, so its test writes one as a journal file and sees
 * it through scan before reverting it.
 */
#include <gtest/gtest.h>

#include "json/json.h"
#include "msi/msi_journal.h"
#include "support/command_fixture.h"

namespace kova::ipc {
namespace {

using testing::json_call;
using testing::RecordingReply;

constexpr const char* kGpu = "PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0008";

class MsiDeviceManagerTest : public testing::CommandTableTest {
 protected:
  // `body` is the whole argument object with its `req` member, so a test can also leave `req` out.
  RecordingReply::Answer call(const std::string& body) { return invoke("msi_device_manager", body); }
  std::string journal_file(const std::string& name) {
    return host().appdata_folder() + "/Brumel/msi-transactions/" + name;
  }
};

TEST_F(MsiDeviceManagerTest, ScanAndPendingAnswerTheSameListing) {
  const auto scan = call(R"({"req": {"action": "scan"}})");
  ASSERT_TRUE(scan.ok) << scan.json;
  auto value = json::parse(scan.json);
  ASSERT_TRUE(value);
  // Looks at the first member, so the order of the keys counts and not just their presence.
  ASSERT_EQ(value->as_object()->front().key, "kind");
  EXPECT_EQ(*value->find("kind")->as_string(), "scan");
  EXPECT_EQ(value->find("devices")->size(), 10u);
  EXPECT_EQ(value->find("transactions")->size(), 0u);
  EXPECT_EQ(*value->find("devices")->at(0)->find("name")->as_string(),
            "High Definition Audio Controller");

  // `changes` is a number here, which is no list of changes, yet pending ignores it. The full text
  // is compared, so the answer to pending also gives `scan` as its kind.
  const auto pending = call(R"({"req": {"action": "pending", "changes": 7}})");
  EXPECT_TRUE(pending.ok);
  EXPECT_EQ(pending.json, scan.json);
}

TEST_F(MsiDeviceManagerTest, RequestsThatDoNotDecodeAreArgumentErrors) {
  const char* prefix = "invalid args `req` for command `msi_device_manager`: ";
  struct Case {
    std::string body;
    std::string detail;
  };
  // A decoder message that quotes a huge input: it is cut to its beginning, and the
  // position suffix is still found at its end.
  const std::string huge_action = "x at line " + std::string(40'000, '9') + " column 1";
  // The first case sends 40,019 characters and gets 200 of them quoted back: `x at line ` and 190
  // nines, followed by an ellipsis.
  const Case cases[] = {
      {R"({"req": {"action": ")" + huge_action + R"("}})",
       "unknown variant `" + huge_action.substr(0, 200) +
           "\u2026`, expected one of `scan`, `pending`, `configure`, `revert`"},
      {R"({"req": {"action": "Scan"}})",
       "unknown variant `Scan`, expected one of `scan`, `pending`, `configure`, `revert`"},
      {R"({"req": {}})", "missing field `action`"},
      {R"({"req": "scan"})",
       "invalid type: string \"scan\", expected internally tagged enum MsiDeviceRequest"},
      {R"({"req": {"action": "configure"}})", "missing field `changes`"},
      {R"({"req": {"action": "configure", "changes": [{"instance_id": "x"}]}})",
       "missing field `enabled`"},
      {R"({"req": {"action": "revert"}})", "missing field `transaction_id`"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.body);
    EXPECT_FALSE(answer.ok) << c.body;
    EXPECT_EQ(answer.json, json::write_compact(json::Value(prefix + c.detail))) << c.body;
  }
  // Without `req` there is nothing to decode, so the reply lacks the prefix above.
  EXPECT_EQ(call("{}").json, R"("command msi_device_manager missing required key req")");
}

TEST_F(MsiDeviceManagerTest, ConfigureIsPausedAndTouchesNothing) {
  // The entry count shows additions and removals; the GPU's value is read as well because an
  // overwrite would leave the count as it was.
  const auto before = machine().state().registry.size();
  const auto gpu_msi =
      host().registry().value(platform::RegistryRoot::LocalMachine,
                              std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kGpu +
                                  "\\Device Parameters\\Interrupt Management\\"
                                  "MessageSignaledInterruptProperties",
                              "MSISupported");
  for (
      const char* body :
      {R"({"req": {"action": "configure", "changes": []}})",
       R"({"req": {"action": "configure", "changes": [{"instance_id": "PCI\\X\\1", "enabled": false, "x": 1}]}})"}) {
    const auto answer = call(body);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("MSI 设备配置已暂停；仅保留历史配置查询与恢复")");
  }
  EXPECT_EQ(machine().state().registry.size(), before);
  EXPECT_EQ(host().registry().value(
                platform::RegistryRoot::LocalMachine,
                std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kGpu +
                    "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties",
                "MSISupported"),
            gpu_msi);
  // The journal lives below this folder, so its absence also shows that no transaction record was
  // written.
  EXPECT_FALSE(testing::host_file_exists(host().appdata_folder() + "/Brumel"));
}

TEST_F(MsiDeviceManagerTest, RevertAnswersTheUpdatedRecordAndScanListsIt) {
  // An empty ID is present and so passes the decoder; the command itself refuses it, without the
  // decoding prefix.
  EXPECT_EQ(call(R"({"req": {"action": "revert", "transaction_id": ""}})").json,
            R"("MSI 事务 ID 无效")");

  msi::MsiTransaction t{1,
                        "t-1",
                        5,
                        1,
                        msi::MsiTransactionStatus::pending_reboot,
                        {{kGpu, "NVIDIA GeForce RTX 4090", "32.0.15.6094", std::nullopt, true}},
                        ""};
  // The record goes to disk as pending_reboot and the scan below lists it as verified, so a
  // listing works out the status anew and does not repeat the stored one.
  testing::write_host_file(journal_file("t-1.json"), json::to_pretty(t));
  const auto scan = call(R"({"req": {"action": "scan"}})");
  ASSERT_TRUE(scan.ok) << scan.json;
  EXPECT_NE(scan.json.find(R"("transactions":[{"schema_version":1,"transaction_id":"t-1")"),
            std::string::npos);
  EXPECT_NE(scan.json.find(R"("status":"verified")"),
            std::string::npos);  // marker 1 is another boot

  const auto reverted = call(R"({"req": {"action": "revert", "transaction_id": "t-1"}})");
  ASSERT_TRUE(reverted.ok) << reverted.json;
  auto value = json::parse(reverted.json);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->find("kind")->as_string(), "transaction");
  EXPECT_EQ(*value->find("transaction")->find("status")->as_string(), "revert_pending");
}

}  // namespace
}  // namespace kova::ipc
