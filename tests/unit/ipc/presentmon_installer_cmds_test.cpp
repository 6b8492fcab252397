// The PresentMon installer's commands on the simulated machine: downloads from the
// vendor's release site on the machine's loopback network under each way it can
// misbehave, the refusals, cancel and the one-task rule, and installs through the
// machine's msiexec with each answer of the person at the machine.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "json/json.h"
#include "json/reader.h"
#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_installer_state.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/processes/sim_images.h"
#include "platform/sim/services/sim_msiexec.h"
#include "platform/sim/presentmon/sim_vendor_package.h"
#include "support/command_fixture.h"
#include "unit/games/failed_query_sweep.h"
#include "storage/sha256.h"

namespace kova::ipc {
namespace {

using measure::PresentMonInstallerState;

struct Status {
  std::string phase;
  std::uint64_t downloaded = 0, total = 0;
  std::uint64_t progress = 0;
  std::optional<std::string> package_path;
  bool hash = false, signature = false;
  std::string message;
};

Status status_of(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  Status s;
  if (!v || !v->is_object()) return s;
  s.phase = *v->find("phase")->as_string();
  s.downloaded = *v->find("downloaded_bytes")->as_u64();
  s.total = *v->find("total_bytes")->as_u64();
  s.progress = *v->find("progress_percent")->as_u64();
  if (const auto* p = v->find("package_path"); p && p->as_string()) s.package_path = *p->as_string();
  s.hash = *v->find("hash_verified")->as_bool();
  s.signature = *v->find("signature_verified")->as_bool();
  s.message = *v->find("message")->as_string();
  return s;
}

// The bytes with the one at `at` inverted, as a corrupted transfer or disk leaves them.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(~bytes[at]);
  return bytes;
}

std::string message_of(const testing::RecordingReply::Answer& answer) {
  auto v = json::parse(answer.json);
  return v && v->as_string() ? *v->as_string() : answer.json;
}

class PresentMonInstaller : public testing::CommandTableTest {
 protected:
  void SetUp() override {
    states_.manage(state_, "kova::measure::PresentMonInstallerState");
    CommandTableTest::SetUp();
  }
  void TearDown() override {
    wait_for_task_end();
    CommandTableTest::TearDown();
  }

  void control(const std::string& request) {
    platform::sim::SimControl c(machine(), &faults());
    c.attach_files(&platform().files, host().program_files_folder());
    const std::string answer = c.handle(request);
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << request << " → " << answer;
  }
  // The worker threads run on real time (the network is real); this only bounds a hang.
  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  void wait_for_task_end() { ASSERT_TRUE(wait_until([&] { return !state_->task_running.load(); })); }
  Status run_task(const std::string& command) {
    const auto answer = invoke(command);
    EXPECT_TRUE(answer.ok) << answer.json;
    wait_for_task_end();
    return status_of(invoke("presentmon_installer_status").json);
  }

  // Machine paths of the download folder and the package in it.
  std::string downloads() const {
    return *host_->platform().environment.known_folder(platform::KnownFolder::LocalAppData) + "\\Brumel\\downloads";
  }
  std::string package() const { return downloads() + "\\PresentMon-v2.4.1.msi"; }
  std::string part() const { return package() + ".part"; }
  static const std::string& vendor_package() { return platform::sim::simulated_presentmon_package(); }
  static std::uint64_t package_size() { return vendor_package().size(); }

  std::shared_ptr<PresentMonInstallerState> state_ = std::make_shared<PresentMonInstallerState>();
};

TEST_F(PresentMonInstaller, TheLinuxPinIsTheSimulatedVendorsPackage) {
  EXPECT_EQ(state_->pin().sha256, storage::sha256_upper_hex(vendor_package()));
  EXPECT_EQ(state_->pin().size_ceiling, 256u << 20);
  // Several reads of the download buffer.
  EXPECT_GT(package_size(), 4u * 128 * 1024);
  const Status initial = status_of(invoke("presentmon_installer_status").json);
  EXPECT_EQ(initial.phase, "idle");
  EXPECT_EQ(initial.total, 0u) << "no size is known before a response tells one";
  EXPECT_EQ(initial.message, "等待下载官方 PresentMon 组件");
}

// The package is saved under the name its address ends in, on either build: a name
// the release does not publish answers 404 for everyone.
TEST(PresentMonPackagePin, TheAddressEndsInTheNameThePackageIsSavedUnder) {
  for (const std::string& url : {std::string(measure::kPresentMonReleaseUrl), measure::presentmon_package_pin().release_url}) {
    EXPECT_EQ(url.substr(url.rfind('/') + 1), measure::kPresentMonPackageName) << url;
    EXPECT_TRUE(url.starts_with("https://github.com/GameTechDev/PresentMon/releases/download/v2.4.1/")) << url;
  }
}

enum class OnDisk { nothing, verified_package, corrupt_package };

struct DownloadCase {
  const char* name;
  std::string server;  // the release_server request's members
  OnDisk before;
  std::string phase;
  // The expected message, given the package's size.
  std::function<std::string(std::uint64_t size)> message;
  bool package_after;
  std::function<void(const Status&, std::uint64_t size)> check = {};
};

class DownloadTable : public PresentMonInstaller, public ::testing::WithParamInterface<DownloadCase> {};

const auto kDone = [](std::uint64_t) { return std::string("下载完成，SHA-256 与 Windows 数字签名均已通过"); };
// The digest of the package without its last `cut` bytes, as a short body leaves it.
auto short_digest(std::size_t cut) {
  return [cut](std::uint64_t) {
    const std::string& whole = platform::sim::simulated_presentmon_package();
    return "SHA-256 不一致: " + storage::sha256_upper_hex(whole.substr(0, whole.size() - cut));
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTable,
    ::testing::Values(
        DownloadCase{"fresh", "", OnDisk::nothing, "downloaded", kDone, true,
                     [](const Status& s, std::uint64_t p) {
                       EXPECT_EQ(s.downloaded, p);
                       EXPECT_EQ(s.total, p);
                       EXPECT_EQ(s.progress, 100u);
                       EXPECT_TRUE(s.hash && s.signature);
                     }},
        // The site answers 500 to anything: a verified package on disk makes no request.
        DownloadCase{"verified_package_present", R"(, "status": 500)", OnDisk::verified_package, "downloaded",
                     [](std::uint64_t) { return std::string("已找到并校验官方安装包"); }, true},
        DownloadCase{"corrupt_package_replaced", "", OnDisk::corrupt_package, "downloaded", kDone, true},
        // The digest decides which file it is: a body three bytes short is another file.
        DownloadCase{"three_bytes_short", R"(, "body_delta": -3)", OnDisk::nothing, "error", short_digest(3), false,
                     [](const Status& s, std::uint64_t p) {
                       // Progress against the response's own length.
                       EXPECT_EQ(s.total, p - 3);
                       EXPECT_EQ(s.progress, 100u);
                     }},
        DownloadCase{"short_without_length", R"(, "body_delta": -3, "content_length": false)", OnDisk::nothing,
                     "error", short_digest(3), false,
                     [](const Status& s, std::uint64_t p) {
                       // Without a length there is nothing to show progress against.
                       EXPECT_EQ(s.total, 0u);
                       EXPECT_EQ(s.downloaded, p - 3);
                       EXPECT_EQ(s.progress, 0u);
                     }},
        DownloadCase{"without_length", R"(, "content_length": false)", OnDisk::nothing, "downloaded", kDone, true},
        DownloadCase{"redirected", R"(, "redirects": 3)", OnDisk::nothing, "downloaded", kDone, true},
        DownloadCase{"not_found", R"(, "status": 404)", OnDisk::nothing, "error",
                     [](std::uint64_t) { return std::string("下载失败: HTTP 状态 404"); }, false},
        DownloadCase{"server_error", R"(, "status": 500)", OnDisk::nothing, "error",
                     [](std::uint64_t) { return std::string("下载失败: HTTP 状态 500"); }, false},
        DownloadCase{"flipped_byte", R"(, "flip_byte": 4096)", OnDisk::nothing, "error",
                     [](std::uint64_t) {
                       return "SHA-256 不一致: " +
                              storage::sha256_upper_hex(flipped(platform::sim::simulated_presentmon_package(), 4096));
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DownloadTable, EndsAsTheSiteAndTheDiskMakeIt) {
  const DownloadCase& c = GetParam();
  control(R"({"op": "release_server")" + c.server + "}");
  if (c.before == OnDisk::verified_package) testing::write_host_file(package(), vendor_package());
  if (c.before == OnDisk::corrupt_package) testing::write_host_file(package(), flipped(vendor_package(), 100));
  const Status s = run_task("presentmon_installer_download");
  EXPECT_EQ(s.phase, c.phase);
  EXPECT_EQ(s.message, c.message(package_size()));
  EXPECT_EQ(testing::host_file_exists(package()), c.package_after);
  if (c.package_after) {
    EXPECT_EQ(testing::read_host_file(package()), vendor_package());
    EXPECT_EQ(s.package_path, package());
    EXPECT_FALSE(testing::host_file_exists(part()));
  }
  if (c.check) c.check(s, package_size());
}


// A package on disk that cannot be looked at (a scanner holds it) is not taken for no
// package and downloaded over: whichever look fails, the download either ends in that
// failure or finds the package as the run without the fault did, and the package stays.
// The site answers 500, so a look passed over as "nothing there" shows.
TEST_F(PresentMonInstaller, AFailedLookAtThePackageIsNeverNoPackage) {
  control(R"({"op": "release_server", "status": 500})");
  testing::write_host_file(package(), vendor_package());
  int failed = 0;
  for (int skip = 0;; ++skip) {
    Status s;
    {
      // The looks are made in the held downloads folder.
      const testing::OneFailedQuery failing(faults(), "NtOpenFile", platform::win32::kSharingViolation, skip);
      s = run_task("presentmon_installer_download");
      faults().clear();
      if (!failing.reached()) break;
    }
    SCOPED_TRACE(skip);
    EXPECT_EQ(testing::read_host_file(package()), vendor_package());
    if (s.phase == "downloaded") {
      EXPECT_EQ(s.message, "已找到并校验官方安装包");
      continue;
    }
    ++failed;
    EXPECT_EQ(s.phase, "error");
    EXPECT_NE(s.message.find(platform::win32_message(platform::win32::kSharingViolation)), std::string::npos)
        << s.message;
  }
  EXPECT_GT(failed, 0);
}

// The downloads folder made a link to an administrators' folder (planted before the
// download, or put in its place as the download looks): nothing there is checked,
// deleted or written over, and the download says why.
TEST_F(PresentMonInstaller, ADownloadsFolderThatLeadsElsewhereLosesNothing) {
  const std::string elsewhere = "C:\\ProgramData\\Vendor";
  const std::string theirs = elsewhere + "\\PresentMon-v2.4.1.msi";
  for (const bool planted : {true, false}) {
    testing::write_host_file(theirs, "an administrator's own");
    testing::remove_tree(host().host_file(downloads()));
    const auto make_link = [&] {
      testing::remove_tree(host().host_file(downloads()));
      control_machine(R"({"op":"reparse","kind":"junction","path":)" + json::write_compact(json::Value(downloads())) +
              R"(,"target":)" + json::write_compact(json::Value(elsewhere)) + "}");
    };
    if (planted) {
      testing::write_host_file(downloads() + "\\..\\keep", "");
      make_link();
    } else {
      testing::write_host_file(package(), "a corrupt package");
      faults().act_before("NtOpenFile", make_link);
    }
    const Status s = run_task("presentmon_installer_download");
    faults().clear();
    EXPECT_EQ(s.phase, "error") << planted;
    EXPECT_EQ(s.message, platform::kOwnFolderLinked) << planted;
    EXPECT_EQ(testing::read_host_file(theirs), "an administrator's own") << planted;
    EXPECT_FALSE(testing::host_file_exists(elsewhere + "\\PresentMon-v2.4.1.msi.part")) << planted;
  }
}

TEST_F(PresentMonInstaller, ADroppedConnectionEndsInTheClientsText) {
  control(R"({"op": "release_server", "drop_after": 200000})");
  const Status s = run_task("presentmon_installer_download");
  EXPECT_EQ(s.phase, "error");
  EXPECT_FALSE(s.message.empty());
  EXPECT_LE(s.downloaded, 200000u);
  EXPECT_FALSE(testing::host_file_exists(package()));
}

TEST_F(PresentMonInstaller, CancelEndsTheDownloadAtTheNextReadAndANewOneStartsClean) {
  control(R"({"op": "release_server", "piece_bytes": 16384, "pause_ms": 60})");
  ASSERT_TRUE(invoke("presentmon_installer_download").ok);
  ASSERT_TRUE(wait_until([&] { return state_->snapshot().downloaded_bytes > 0; }));
  // A second task is refused while the first runs; the first goes on.
  for (const char* second : {"presentmon_installer_download", "presentmon_installer_install"}) {
    const auto refused = invoke(second);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(message_of(refused), "PresentMon 组件任务正在进行");
  }
  const Status cancelling = status_of(invoke("presentmon_installer_cancel").json);
  EXPECT_EQ(cancelling.phase, "downloading");
  wait_for_task_end();
  const Status s = status_of(invoke("presentmon_installer_status").json);
  EXPECT_EQ(s.phase, "cancelled");
  EXPECT_EQ(s.message, "下载已取消，可重新开始");
  EXPECT_GT(s.downloaded, 0u);
  EXPECT_LT(s.downloaded, package_size());
  EXPECT_FALSE(testing::host_file_exists(package()));

  control(R"({"op": "release_server"})");
  const Status again = run_task("presentmon_installer_download");
  EXPECT_EQ(again.phase, "downloaded");
  EXPECT_FALSE(testing::host_file_exists(part()));
}

TEST_F(PresentMonInstaller, ACancelWhileNothingRunsIsClearedByTheNextDownload) {
  EXPECT_EQ(status_of(invoke("presentmon_installer_cancel").json).phase, "idle");
  EXPECT_EQ(run_task("presentmon_installer_download").phase, "downloaded");
}

struct RefusalCase {
  const char* name;
  std::string install;  // the "presentmon" request's members
  std::string download_refusal, install_refusal;
};

class RefusalTable : public PresentMonInstaller, public ::testing::WithParamInterface<RefusalCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTable,
    ::testing::Values(RefusalCase{"verified_install", R"("state": "installed")",
                                  "PresentMon 2.4.1 已安装并通过验证，无需重复下载",
                                  "PresentMon 2.4.1 已安装并通过验证，无需重复安装"},
                      RefusalCase{"unverified_version", R"("state": "installed", "version": "2.5.0.0")",
                                  "检测到未验证的 PresentMon 版本 2.5.0.0，为避免覆盖或降级已停止下载",
                                  "检测到未验证的 PresentMon 版本 2.5.0.0，不会自动覆盖或降级"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(RefusalTable, NothingIsDownloadedOrInstalledOverIt) {
  control(R"({"op": "presentmon", )" + GetParam().install + "}");
  testing::write_host_file(package(), vendor_package());
  const auto download = invoke("presentmon_installer_download");
  EXPECT_FALSE(download.ok);
  EXPECT_EQ(message_of(download), GetParam().download_refusal);
  const auto install = invoke("presentmon_installer_install");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(message_of(install), GetParam().install_refusal);
  EXPECT_FALSE(state_->task_running.load());
  EXPECT_EQ(state_->snapshot().phase, "idle");
  EXPECT_TRUE(host().system_programs().runs().empty());
}

struct InstallCase {
  const char* name;
  std::string answer;  // the installer_answer request's members; empty: none queued
  std::string phase, message;
  bool ready_after, package_after;
};

class InstallTable : public PresentMonInstaller, public ::testing::WithParamInterface<InstallCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallTable,
    ::testing::Values(
        InstallCase{"accepted", R"("answer": "install")", "installed", "PresentMon 组件已安装并通过自动复检", true,
                    false},
        InstallCase{"clicked_through", "", "installed", "PresentMon 组件已安装并通过自动复检", true, false},
        InstallCase{"cancelled_by_user", R"("answer": "cancel")", "error", "官方安装程序退出码: 1602", false, true},
        InstallCase{"installer_failed", R"("answer": "fail")", "error", "官方安装程序退出码: 1603", false, true},
        InstallCase{"console_missing_afterwards", R"("answer": "install", "console": false)", "error",
                    "安装结束，但自动复检未通过：Service/API 握手可用，但未找到经过验证的 Headless Console，主动采样保持关闭",
                    false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(InstallTable, RunsTheVendorsInstallerAndChecksAgain) {
  const InstallCase& c = GetParam();
  if (!c.answer.empty()) control(R"({"op": "installer_answer", )" + c.answer + "}");
  testing::write_host_file(package(), vendor_package());
  const auto started = invoke("presentmon_installer_install");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(status_of(started.json).phase, "verifying_package");
  wait_for_task_end();
  const Status s = status_of(invoke("presentmon_installer_status").json);
  EXPECT_EQ(s.phase, c.phase);
  EXPECT_EQ(s.message, c.message);
  EXPECT_EQ(measure::presentmon_service_status(platform()).ready, c.ready_after);
  EXPECT_EQ(testing::host_file_exists(package()), c.package_after);
  EXPECT_FALSE(s.package_path && !c.package_after);
  const auto runs = host().system_programs().runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "C:\\Windows\\System32\\msiexec.exe");
  // Handed over from a folder of its own in the temporary folder, gone once msiexec ended.
  ASSERT_EQ(runs[0].args.size(), 2u);
  EXPECT_EQ(runs[0].args[0], "/i");
  const std::string handed = runs[0].args[1];
  EXPECT_TRUE(handed.starts_with(*platform().environment.temp_folder() + "kova-presentmon-installer-")) << handed;
  EXPECT_TRUE(handed.ends_with("\\PresentMon-v2.4.1.msi")) << handed;
  EXPECT_FALSE(testing::host_file_exists(handed));
  EXPECT_FALSE(testing::host_file_exists(*platform::paths::parent(handed)));
}

TEST_F(PresentMonInstaller, APackageThatFailsItsCheckNeverReachesTheInstaller) {
  testing::write_host_file(package(), flipped(vendor_package(), 100));
  const Status s = run_task("presentmon_installer_install");
  EXPECT_EQ(s.phase, "error");
  EXPECT_TRUE(s.message.starts_with("SHA-256 不一致: ")) << s.message;
  EXPECT_TRUE(host().system_programs().runs().empty());

  testing::remove_tree(host().host_file(package()));
  const Status missing = run_task("presentmon_installer_install");
  EXPECT_EQ(missing.phase, "error");
  EXPECT_EQ(missing.message, platform::os_error_text(platform::sys_error(platform::win32::kFileNotFound)));
}

// Another program tries to put other bytes in the handed package's place while the
// installer window is open: the held package refuses it, and the checked bytes install.
TEST_F(PresentMonInstaller, APackageSwappedAfterItsCheckIsRefusedAndTheCheckedBytesInstall) {
  testing::write_host_file(package(), vendor_package());
  const std::string other = downloads() + "\\other.msi";
  testing::write_host_file(other, flipped(vendor_package(), 100));
  std::optional<std::uint32_t> replace_error, delete_error, write_error;
  const std::string msiexec = "C:\\Windows\\System32\\msiexec.exe";
  auto vendor_msiexec = platform::sim::msiexec_program(machine(), platform().files, host().program_files_folder());
  host().system_programs().install(msiexec, [&, vendor_msiexec](const platform::ChildRequest& r) {
    auto& files = platform().files;
    const std::string& handed = r.args.at(1);
    if (auto moved = files.replace_file(other, handed); !moved) replace_error = moved.error().code;
    if (auto removed = files.delete_file(handed); !removed) delete_error = removed.error().code;
    if (auto written = files.write_whole(handed, std::string("other")); !written) write_error = written.error().code;
    return vendor_msiexec(r);
  });
  const Status s = run_task("presentmon_installer_install");
  // Windows refuses to replace a file held open with access denied.
  EXPECT_EQ(replace_error, platform::win32::kAccessDenied);
  EXPECT_EQ(delete_error, platform::win32::kSharingViolation);
  EXPECT_EQ(write_error, platform::win32::kSharingViolation);
  EXPECT_EQ(s.phase, "installed") << s.message;
  EXPECT_TRUE(measure::presentmon_service_status(platform()).ready);
}

// The user leaves the installer's window open: the wait for it ends with the process
// (at a quit), and the installer is left open for the user.
TEST_F(PresentMonInstaller, TheWaitForAnOpenInstallerWindowEndsWithTheProcess) {
  testing::write_host_file(package(), vendor_package());
  host().system_programs().install("C:\\Windows\\System32\\msiexec.exe", platform::sim::exits_with(0),
                                   [](const platform::ChildRequest&) { return std::numeric_limits<double>::infinity(); });
  ASSERT_TRUE(invoke("presentmon_installer_install").ok);
  ASSERT_TRUE(wait_until([&] { return host().system_programs().runs().size() == 1; }));
  EXPECT_TRUE(state_->task_running.load()) << "the open window is waited for";
  services_->ending.request_stop();
  wait_for_task_end();
  const Status s = status_of(invoke("presentmon_installer_status").json);
  EXPECT_EQ(s.phase, "error");
  EXPECT_EQ(s.message, "Kova 正在退出；官方安装程序仍在运行，下次启动时复检安装结果");
}

TEST_F(PresentMonInstaller, ADownloadedPackageInstalls) {
  EXPECT_EQ(run_task("presentmon_installer_download").phase, "downloaded");
  const Status s = run_task("presentmon_installer_install");
  EXPECT_EQ(s.phase, "installed") << s.message;
  EXPECT_FALSE(s.package_path);
  EXPECT_FALSE(testing::host_file_exists(package()));
  // Once installed and verified, there is nothing more to fetch.
  EXPECT_EQ(message_of(invoke("presentmon_installer_download")), "PresentMon 2.4.1 已安装并通过验证，无需重复下载");
}

TEST_F(PresentMonInstaller, WithoutLocalAppDataNeitherTaskStarts) {
  host().environment().unset_var("LOCALAPPDATA");
  const Status download = run_task("presentmon_installer_download");
  EXPECT_EQ(download.phase, "error");
  EXPECT_EQ(download.message, "无法读取 LOCALAPPDATA");
  const auto install = invoke("presentmon_installer_install");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(message_of(install), "无法读取 LOCALAPPDATA");
  // The refused install gave the task back.
  EXPECT_FALSE(state_->task_running.load());
}

// A package of the pinned size and digest that nobody signed: the third check stops it.
class PresentMonInstallerWithOwnPin : public PresentMonInstaller {
 protected:
  void SetUp() override {
    state_ = std::make_shared<PresentMonInstallerState>(
        measure::PresentMonPackagePin{measure::kPresentMonReleaseUrl, storage::sha256_upper_hex(unsigned_package())});
    PresentMonInstaller::SetUp();
  }
  static std::string unsigned_package() {
    return platform::sim::write_sim_image(json::Value::object({{"msi", json::Value::object({{"product", "PresentMon"}})}}),
                                          std::nullopt, "payload\n");
  }
};

TEST_F(PresentMonInstallerWithOwnPin, AnUnsignedPackageWithThePinnedDigestIsNotInstalled) {
  testing::write_host_file(package(), unsigned_package());
  const Status s = run_task("presentmon_installer_install");
  EXPECT_EQ(s.phase, "error");
  EXPECT_EQ(s.message, "Authenticode 校验失败: 0x800B0100");
  EXPECT_TRUE(host().system_programs().runs().empty());
}

// The package's exact size is not pinned, only a ceiling: the vendor's package passes
// under a ceiling of its own size and is refused under a smaller one, whether the
// response tells its length or the body just grows past it.
struct CeilingCase {
  const char* name;
  std::int64_t ceiling_delta;  // the ceiling, against the package's size
  bool with_length;
  bool downloaded;
  friend void PrintTo(const CeilingCase& c, std::ostream* os) { *os << c.name; }
};

class CeilingTable : public PresentMonInstaller, public ::testing::WithParamInterface<CeilingCase> {
 protected:
  void SetUp() override {
    state_ = std::make_shared<PresentMonInstallerState>(measure::PresentMonPackagePin{
        measure::kPresentMonReleaseUrl, storage::sha256_upper_hex(vendor_package()), ceiling()});
    PresentMonInstaller::SetUp();
  }
  static std::uint64_t ceiling() { return package_size() + GetParam().ceiling_delta; }
};

INSTANTIATE_TEST_SUITE_P(Cases, CeilingTable,
                         ::testing::Values(CeilingCase{"at_the_ceiling", 0, true, true},
                                           CeilingCase{"at_the_ceiling_without_length", 0, false, true},
                                           CeilingCase{"length_over_the_ceiling", -1, true, false},
                                           CeilingCase{"body_growing_past_the_ceiling", -1, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CeilingTable, ThePackageMayBeAnySizeUpToTheCeiling) {
  const CeilingCase& c = GetParam();
  control(std::string(R"({"op": "release_server", "content_length": )") + (c.with_length ? "true" : "false") + "}");
  const Status s = run_task("presentmon_installer_download");
  if (c.downloaded) {
    EXPECT_EQ(s.phase, "downloaded") << s.message;
    EXPECT_EQ(s.downloaded, package_size());
    EXPECT_EQ(s.total, package_size());
    EXPECT_EQ(testing::read_host_file(package()), vendor_package());
    return;
  }
  EXPECT_EQ(s.phase, "error");
  const std::string prefix = "下载大小超出上限: ";
  ASSERT_TRUE(s.message.starts_with(prefix)) << s.message;
  EXPECT_TRUE(s.message.ends_with(" / " + std::to_string(ceiling()))) << s.message;
  const std::uint64_t told = std::stoull(s.message.substr(prefix.size()));
  if (c.with_length) {
    // Refused on the length alone: nothing was written.
    EXPECT_EQ(told, package_size());
    EXPECT_FALSE(testing::host_file_exists(part()));
  } else {
    // Cut off within one read past the ceiling; nothing past it reached the disk.
    EXPECT_GT(told, ceiling());
    EXPECT_LE(told, ceiling() + 128 * 1024);
    EXPECT_LE(testing::read_host_file(part()).size(), ceiling());
  }
  EXPECT_FALSE(testing::host_file_exists(package()));
}

// Another signed build of the package, of another size, pinned by its digest: it is
// the package and passes; the vendor's own package is another file under this pin.
class PresentMonInstallerOtherBuild : public PresentMonInstaller {
 protected:
  void SetUp() override {
    state_ = std::make_shared<PresentMonInstallerState>(
        measure::PresentMonPackagePin{measure::kPresentMonReleaseUrl, storage::sha256_upper_hex(other_build())});
    PresentMonInstaller::SetUp();
  }
  static std::string other_build() {
    return platform::sim::write_sim_image(
        json::Value::object({{"msi", json::Value::object({{"product", "PresentMon"}, {"version", "2.4.1"}})}}),
        platform::sim::SimImageSignature{"Intel Corporation", platform::sim::kSimTrustedRoot, ""}, "rebuilt\n");
  }
};

TEST_F(PresentMonInstallerOtherBuild, TheDigestAloneDecidesWhichPackagePasses) {
  ASSERT_NE(other_build().size(), package_size());
  testing::write_host_file(package(), other_build());
  control(R"({"op": "release_server", "status": 500})");
  const Status kept = run_task("presentmon_installer_download");
  EXPECT_EQ(kept.phase, "downloaded") << kept.message;
  EXPECT_EQ(kept.message, "已找到并校验官方安装包");
  EXPECT_EQ(kept.downloaded, other_build().size());
  EXPECT_TRUE(kept.hash && kept.signature);

  // The vendor's package, signed as it is, has the wrong digest here.
  testing::remove_tree(host().host_file(package()));
  control(R"({"op": "release_server"})");
  const Status refused = run_task("presentmon_installer_download");
  EXPECT_EQ(refused.phase, "error");
  EXPECT_EQ(refused.message, "SHA-256 不一致: " + storage::sha256_upper_hex(vendor_package()));
  EXPECT_FALSE(testing::host_file_exists(package()));
}

}  // namespace
}  // namespace kova::ipc
