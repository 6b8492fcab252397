// The status record as the front end reads it, and the failure-message codes.
#include <gtest/gtest.h>

#include "json/json.h"
#include "update/component_status.h"

namespace kova::update {
namespace {

TEST(ComponentErrorCode, FirstRuleThatHoldsWins) {
  struct Case {
    std::string message;
    const char* code;
  };
  const std::vector<Case> cases{
      {"[component_restore_failed] x", "component_restore_failed"},
      {"新组件切换失败，旧版恢复失败", "component_restore_failed"},
      {"[component_backup_failed] 安装", "component_backup_failed"},
      {"旧组件备份失败：x", "component_backup_failed"},
      {"安装时旧组件备份失败", "component_install_failed"},
      {"[component_switch_failed] x", "component_switch_failed"},
      {"新组件切换失败：x", "component_switch_failed"},
      {"检测到待处理的旧组件备份，且当前组件不完整：C:\\x", "recovery_backup_pending"},
      {"组件更新清单读取失败 [network_timeout]：timed out", "network_timeout"},
      {"组件更新清单读取失败 [network_connect_failed]：refused", "network_connect_failed"},
      {"组件更新清单读取失败 [network_response_read_failed]：reset", "network_response_read_failed"},
      {"组件更新清单读取失败 [network_request_failed]：x", "network_request_failed"},
      {"组件更新清单返回了失败状态：HTTP 302 Found", "http_status_error"},
      {"组件更新清单格式无效：unknown field `x`", "manifest_fetch_or_parse_failed"},
      {"下载的组件包 SHA-256 不匹配", "package_download_failed"},
      {"组件包 SHA-256 格式无效。", "package_hash_mismatch"},
      {"组件包签名未绑定清单版本。", "package_signature_invalid"},
      {"组件内版本与签名版本不一致。", "package_signature_invalid"},
      {"组件进程未能退出", "component_close_failed"},
      {"组件更新包不是有效 ZIP。", "package_archive_invalid"},
      {"组件解包内容超过 512 MiB，已拒绝。", "package_archive_invalid"},
      {"创建组件暂存目录失败：denied", "staging_io_failed"},
      {"写入组件文件失败：denied", "staging_io_failed"},
      {"目录切换没有完成", "component_install_failed"},
      {"组件版本号无效。", "component_update_failed"},
      {"组件更新地址无效。", "component_update_failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(component_error_code(c.message), c.code) << c.message;
}

TEST(ComponentUpdateStatus, WritesEveryKeyInOrder) {
  EXPECT_EQ(json::write_compact(serialize_component_update_status(unconfigured_component_status())),
            R"({"phase":"unconfigured","currentVersion":null,"version":null,"notes":null,"downloaded":0,)"
            R"("total":null,"message":"组件更新源尚未配置。","canInstall":false,"errorCode":null,"errorDetail":null})");
  ComponentUpdateStatus status;
  status.phase = "verified";
  status.current_version = "1.3.0";
  status.version = "1.4.0";
  status.notes = "n";
  status.downloaded = 10;
  status.total = 10;
  status.message = "m";
  status.can_install = true;
  const ComponentUpdateStatus copy = set_component_update_error(status, "组件包签名无效。");
  EXPECT_EQ(copy, status);
  EXPECT_EQ(json::write_compact(serialize_component_update_status(status)),
            R"({"phase":"error","currentVersion":"1.3.0","version":"1.4.0","notes":"n","downloaded":10,"total":10,)"
            R"("message":"组件包签名无效。","canInstall":false,"errorCode":"package_signature_invalid",)"
            R"("errorDetail":"组件包签名无效。"})");
}

}  // namespace
}  // namespace kova::update
