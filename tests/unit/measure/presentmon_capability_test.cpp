// PresentMon detection on the simulated machine: each installation the machine can
// have, and what the capability record and its sentence say about it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json.h"
#include "measure/presentmon/presentmon_capability.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// Table-driven check of what presentmon_service_status reports for a given installation. Each
// row's members go to the simulated machine as a control request, the row's faults are armed, one
// status record is taken and its fields are compared with the row. The installation has to be in
// place before the faults are armed, and both before the status is read, since they all act on the
// same machine. The two readiness fields are not in the table but derived from its verified and
// console flags. A separate test pins the JSON text of the record on a machine where nothing was
// installed.
struct CapabilityCase {
  const char* name;
  std::string install;  // the "presentmon" request's members besides "op"
  // Expected even when no service is installed: the absent row still wants
  // PresentMonSharedService. Only the row that installs just PresentMonService wants the other
  // name.
  std::string service_name;
  // Rows fill these five by position, so swapping two of them here silently changes what the rows
  // say.
  bool installed, running, verified, handshake, console;
  // Independent of the handshake: a stopped service still gives 2.4.1.0. It is nullopt when no
  // library is found and when the library carries no version.
  std::optional<std::string> version;
  std::string api_status;  // a prefix
  // Compared in full, unlike api_status.
  std::string message;
  std::string dll_suffix = "";  // empty: no library found
  std::string faults = "";      // armed on the machine after the install
};

// WithParamInterface is mixed in beside SimTest because TestWithParam would bring a second
// ::testing::Test base along.
class PresentMonCapabilityTable : public testing::SimTest, public ::testing::WithParamInterface<CapabilityCase> {
 protected:
  // The members are pasted into the request as raw JSON after a comma, so they must be non-empty
  // and well formed.
  void install(const std::string& members) {
    platform::sim::SimControl control(machine(), &faults());
    // The control borrows the machine, faults and files by address and lives only for this call;
    // the files are attached before the request is handled.
    control.attach_files(&platform().files, host().program_files_folder());
    const std::string answer = control.handle("{\"op\": \"presentmon\", " + members + "}");
    // A fatal failure here returns from install only. The calling test carries on, so a refused
    // request shows up together with the field mismatches it causes.
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
};

// Expected in every row that is both verified and has a console, even with the service stopped or
// the API handshake failing.
const std::string kReady = "PresentMon 官方 Headless ETW 已就绪；主动采样不依赖 Service Frame Query";
// Expected in every row where the service is not running or the version is not verified; in the
// other rows the API is tried and the status tells how that went.
const std::string kNotYet = "尚未满足 API 握手条件";
// The first place looked for the library. It is only a path ending, so most rows do not depend on
// where the program folder lies.
const std::string kSdk = "Intel\\PresentMon\\SDK\\PresentMonAPI2Loader.dll";

INSTANTIATE_TEST_SUITE_P(
    Cases, PresentMonCapabilityTable,
    ::testing::Values(
        CapabilityCase{"absent", R"("state": "absent")", "PresentMonSharedService", false, false, false, false, false,
                       std::nullopt, kNotYet, "未发现完整 PresentMon 官方组件"},
        CapabilityCase{"only_second_service_stopped",
                       R"("state": "installed", "services": ["PresentMonService"], "service": "stopped", "libraries": [], "console": false)",
                       "PresentMonService", true, false, false, false, false, std::nullopt, kNotYet,
                       "PresentMon Shared Service 已安装但未运行，且 Headless Console 不可用"},
        CapabilityCase{"verified_running_with_console", R"("state": "installed")", "PresentMonSharedService", true,
                       true, true, true, true, "2.4.1.0", "已连接，API 版本 2.4.1", kReady, kSdk},
        CapabilityCase{"verified_stopped_with_console", R"("state": "installed", "service": "stopped")",
                       "PresentMonSharedService", true, false, true, false, true, "2.4.1.0", kNotYet, kReady, kSdk},
        CapabilityCase{"verified_running_without_console", R"("state": "installed", "console": false)",
                       "PresentMonSharedService", true, true, true, true, false, "2.4.1.0", "已连接，API 版本 ",
                       "Service/API 握手可用，但未找到经过验证的 Headless Console，主动采样保持关闭", kSdk},
        CapabilityCase{"newer_version", R"("state": "installed", "version": "2.5.0.0")", "PresentMonSharedService",
                       true, true, false, false, true, "2.5.0.0", kNotYet,
                       "已安装版本 2.5.0.0 尚未经过 Brumel 验证；不会自动降级覆盖", kSdk},
        CapabilityCase{"look_alike_version", R"("state": "installed", "version": "2.4.10.0", "console": false)",
                       "PresentMonSharedService", true, true, false, false, false, "2.4.10.0", kNotYet,
                       "已安装版本 2.4.10.0 尚未经过 Brumel 验证；不会自动降级覆盖", kSdk},
        CapabilityCase{"library_without_version", R"("state": "installed", "version": null)",
                       "PresentMonSharedService", true, true, false, false, true, std::nullopt, kNotYet,
                       "已安装版本 未知 尚未经过 Brumel 验证；不会自动降级覆盖", kSdk},
        CapabilityCase{"running_without_library", R"("state": "installed", "libraries": [], "console": false)",
                       "PresentMonSharedService", true, true, false, false, false, std::nullopt, kNotYet,
                       "PresentMon Shared Service 正在运行，但官方采集文件不完整"},
        CapabilityCase{"directory_candidate_skipped",
                       R"("state": "installed", "directories": ["sdk"], "libraries": ["application"])",
                       "PresentMonSharedService", true, true, true, true, true, "2.4.1.0", "已连接，API 版本 2.4.1",
                       kReady, "Intel\\PresentMon\\PresentMonApplication\\PresentMonAPI2Loader.dll"},
        CapabilityCase{"open_without_handle", R"("state": "installed", "api": {"session": 0})",
                       "PresentMonSharedService", true, true, true, false, true, "2.4.1.0",
                       "pmOpenSession 失败: 状态码 0", kReady, kSdk},
        CapabilityCase{"open_refused", R"("state": "installed", "api": {"open_status": -3}, "console": false)",
                       "PresentMonSharedService", true, true, true, false, false, "2.4.1.0",
                       "pmOpenSession 失败: 状态码 -3", "已安装版本 2.4.1.0 尚未经过 Brumel 验证；不会自动降级覆盖",
                       kSdk},
        CapabilityCase{"version_and_close_fail", R"("state": "installed", "api": {"version_status": 5, "close_status": 7})",
                       "PresentMonSharedService", true, true, true, false, true, "2.4.1.0",
                       "pmGetApiVersion 失败: 状态码 5", kReady, kSdk},
        CapabilityCase{"close_fails", R"("state": "installed", "api": {"close_status": 7})", "PresentMonSharedService",
                       true, true, true, false, true, "2.4.1.0", "pmCloseSession 失败: 状态码 7", kReady, kSdk},
        CapabilityCase{"missing_entry_point",
                       R"("state": "installed", "exports": ["pmOpenSession", "pmCloseSession"])",
                       "PresentMonSharedService", true, true, true, false, true, "2.4.1.0",
                       "API 缺少 pmGetApiVersion: ", kReady, kSdk},
        CapabilityCase{"unsigned_library", R"("state": "installed", "signature": "unsigned", "console_signature": "vendor")",
                       "PresentMonSharedService", true, true, true, false, true, "2.4.1.0",
                       "加载 PresentMonAPI2.dll 失败: Authenticode 校验失败: 0x800B0100", kReady, kSdk},
        CapabilityCase{"altered_library", R"("state": "installed", "signature": "altered")",
                       "PresentMonSharedService", true, true, true, false, true, "2.4.1.0",
                       "加载 PresentMonAPI2.dll 失败: Authenticode 校验失败: 0x80096010", kReady, kSdk},
        CapabilityCase{"untrusted_root", R"("state": "installed", "signature": "untrusted_root")",
                       "PresentMonSharedService", true, true, true, false, true, "2.4.1.0",
                       "加载 PresentMonAPI2.dll 失败: Authenticode 校验失败: 0x800B0109", kReady, kSdk},
        // A look that fails shows nothing found there, and the sentence says the look failed.
        CapabilityCase{"library_look_refused", R"("state": "installed")", "PresentMonSharedService", true, true,
                       false, false, true, std::nullopt, kNotYet,
                       "PresentMon Shared Service 正在运行，但官方采集文件不完整；查看 C:\\Program Files\\" + kSdk +
                           " 失败: 拒绝访问。 (os error 5)",
                       "", "GetFileAttributesExW=5"},
        CapabilityCase{"console_look_held", R"("state": "installed")", "PresentMonSharedService", true, true,
                       true, true, false, "2.4.1.0", "已连接，API 版本 2.4.1",
                       "Service/API 握手可用，但未找到经过验证的 Headless Console，主动采样保持关闭；查看 "
                       "C:\\Program Files\\Intel\\PresentMon\\PresentMonConsoleApplication\\PresentMon-2.4.1-x64.exe 失败: "
                       "另一个程序正在使用此文件，进程无法访问。 (os error 32)",
                       kSdk,
                       "GetFileAttributesExW=32@1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PresentMonCapabilityTable, RecordDescribesTheInstallation) {
  const CapabilityCase& c = GetParam();
  // Installing comes before any arming, so that the installation itself cannot use up a fault
  // meant for the status call.
  install(c.install);
  // A library that fails its signature check must not get as far as a load.
  if (c.api_status.rfind("加载", 0) == 0) faults().arm_from_text("LoadLibraryExW=5");
  if (!c.faults.empty()) faults().arm_from_text(c.faults);
  const PresentMonCapability got = presentmon_service_status(platform());
  EXPECT_EQ(got.service_name, c.service_name);
  EXPECT_EQ(got.service_installed, c.installed);
  EXPECT_EQ(got.service_running, c.running);
  EXPECT_EQ(got.version_verified, c.verified);
  // True only where opening, asking the version and closing all succeed; a session handle of 0
  // counts as a failed open even with no error status.
  EXPECT_EQ(got.api_handshake, c.handshake);
  EXPECT_EQ(got.api_version, c.version);
  // rfind from position 0 can match only at the start, which makes this a prefix test. It leaves
  // the tail open where a row gives just the beginning, as after the missing entry point's name.
  EXPECT_EQ(got.api_status.rfind(c.api_status, 0), 0u) << got.api_status;
  EXPECT_EQ(got.message, c.message);
  EXPECT_EQ(got.headless_console.has_value(), c.console);
  // The running flag plays no part: verified_stopped_with_console is ready, while open_refused,
  // verified but without a console, is not.
  EXPECT_EQ(got.headless_ready, c.verified && c.console);
  EXPECT_EQ(got.ready, got.headless_ready);
  if (c.dll_suffix.empty()) {
    EXPECT_FALSE(got.api_dll);
  } else {
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(got.api_dll);
    EXPECT_TRUE(got.api_dll->ends_with(c.dll_suffix)) << *got.api_dll;
  }
  // The library is never left loaded.
  if (got.api_dll) { EXPECT_EQ(host().libraries().load_count(*got.api_dll), 0); }
}

// Has no parameters and sends no install request, so the record describes the machine as SimTest
// sets it up.
class PresentMonCapabilityRecord : public testing::SimTest {};

// Comparing the whole text fixes key names, order and spacing at once, and shows that the library,
// its version and the console are written as null rather than left out.
TEST_F(PresentMonCapabilityRecord, WritesTwelveKeysInOrderWithNulls) {
  const std::string text = json::to_compact(presentmon_service_status(platform()));
  EXPECT_EQ(text,
            R"({"service_name":"PresentMonSharedService","service_installed":false,"service_running":false,)"
            R"("api_dll":null,"api_version":null,"version_verified":false,"ready":false,"api_handshake":false,)"
            R"("api_status":"尚未满足 API 握手条件","headless_console":null,"headless_ready":false,)"
            R"("message":"未发现完整 PresentMon 官方组件"})");
}

}  // namespace
}  // namespace kova::measure
