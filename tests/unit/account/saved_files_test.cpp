// The account's protected files on the simulated machine: the saved credentials and
// the pending-release record, their protection, their limits and their replacement.
#include <gtest/gtest.h>

#include "account/pending_release.h"
#include "account/protected_file.h"
#include "account/saved_credentials.h"
#include "json/json.h"
#include "platform/paths.h"
#include "platform/sim/machine/sim_control.h"
#include "storage/base64.h"
#include "support/sim_test.h"

namespace kova::account {
namespace {

class SavedFiles : public kova::testing::SimTest {
 protected:
  std::string path(std::string_view name) { return *account_file(platform().environment, name); }
  std::string folder() { return *platform::paths::parent(path(kCredentialsFileName)); }
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    if (auto entries = platform().directories.list(folder()))
      for (const auto& e : *entries) names.push_back(e.name);
    std::ranges::sort(names);
    return names;
  }
  // The file holds `plain`, protected for this machine's user.
  void protect_into(std::string_view name, const std::string& plain) {
    ASSERT_TRUE(save_protected_file(platform(), name, SecretText(plain)));
  }
  std::string load_error() {
    auto loaded = load_saved_credentials(platform());
    return loaded ? "loaded" : loaded.error().message;
  }
  static StoredCredentials credentials(std::string password) {
    return StoredCredentials{"ann", SecretText(std::move(password)), "https://service.kova.example/", true, false};
  }
};

TEST_F(SavedFiles, CredentialsGoToDiskProtectedAndComeBack) {
  auto none = load_saved_credentials(platform());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(clear_saved_credentials(platform()));

  ASSERT_TRUE(save_credentials(platform(), credentials("first secret")));
  ASSERT_TRUE(save_credentials(platform(), credentials("pass word 2")));
  EXPECT_EQ(folder_names(), std::vector<std::string>{std::string(kCredentialsFileName)});
  const std::string on_disk = kova::testing::read_host_file(path(kCredentialsFileName));
  EXPECT_EQ(on_disk.find("pass word 2"), std::string::npos);
  EXPECT_EQ(on_disk.find("ann"), std::string::npos);

  auto loaded = load_saved_credentials(platform());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->account, "ann");
  EXPECT_EQ((*loaded)->password.reveal(), "pass word 2");
  EXPECT_EQ((*loaded)->endpoint, "https://service.kova.example/");
  EXPECT_TRUE((*loaded)->remember_password);
  EXPECT_FALSE((*loaded)->auto_login);

  ASSERT_TRUE(clear_saved_credentials(platform()));
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(SavedFiles, RecordsAreReadByTheirOwnRules) {
  struct Case {
    std::string plain;
    std::string credentials;  // "ok" or the message
    std::string pending;
  };
  const std::string pending_members =
      R"("endpoint":"https://service.kova.example/","instance":"i","accessToken":"a","refreshToken":"r")";
  const std::vector<Case> cases = {
      {R"({"account":"a","password":"p","rememberPassword":true,"autoLogin":true,"extra":1})", "ok", "-"},
      {R"({"account":"a","password":"p","rememberPassword":true})", std::string(kSavedInvalid), "-"},
      {R"({"account":"a","account":"b","password":"p","rememberPassword":true,"autoLogin":true})",
       std::string(kSavedInvalid), "-"},
      {"{" + pending_members + "}", std::string(kSavedInvalid), "ok"},
      {"{" + pending_members + R"(,"extra":1})", "-", std::string(kSavedInvalid)},
      {R"({"endpoint":"e","instance":"i","accessToken":"a"})", "-", std::string(kSavedInvalid)},
      {"not json", std::string(kSavedInvalid), std::string(kSavedInvalid)},
  };
  for (const Case& c : cases) {
    if (c.credentials != "-") {
      protect_into(kCredentialsFileName, c.plain);
      EXPECT_EQ(load_error(), c.credentials == "ok" ? "loaded" : c.credentials) << c.plain;
    }
    if (c.pending != "-") {
      protect_into(kPendingReleaseFileName, c.plain);
      auto loaded = load_pending_release_record(platform());
      EXPECT_EQ(loaded ? "ok" : loaded.error().message, c.pending) << c.plain;
    }
  }
  // A record without "endpoint" belongs to no service.
  protect_into(kCredentialsFileName, R"({"account":"a","password":"p","rememberPassword":true,"autoLogin":true})");
  EXPECT_EQ((*load_saved_credentials(platform()))->endpoint, "");
}

TEST_F(SavedFiles, SizeAndProtectionDecideBeforeTheRecord) {
  ASSERT_TRUE(save_credentials(platform(), credentials("x")));
  const std::string file = path(kCredentialsFileName);
  // Exactly the limit is read (and, not being a blob, does not open); one byte more
  // is refused without a read.
  kova::testing::write_host_file(file, std::string(kProtectedFileLimit, 'x'));
  EXPECT_EQ(load_error(), kSavedUndecryptable);
  kova::testing::write_host_file(file, std::string(kProtectedFileLimit + 1, 'x'));
  faults().fail_next("ReadFile", platform::win32::kAccessDenied);
  EXPECT_EQ(load_error(), kSavedTooLarge);
  faults().clear();

  // A blob of another user of this machine, and an altered one of this user.
  platform::sim::SimControl sim(machine(), &faults());
  const json::Value answer = *json::parse(sim.handle(R"({"op":"dpapi","user":"Guest","protect":)"
                                                     R"("{\"account\":\"a\",\"password\":\"p\",\"rememberPassword\":true,\"autoLogin\":true}"})"));
  const auto blob = storage::base64_decode(*answer.find("blob")->as_string());
  ASSERT_TRUE(blob);
  kova::testing::write_host_file(file, std::string(blob->begin(), blob->end()));
  EXPECT_EQ(load_error(), kSavedUndecryptable);
  ASSERT_TRUE(save_credentials(platform(), credentials("x")));
  std::string altered = kova::testing::read_host_file(file);
  altered.back() ^= 1;
  kova::testing::write_host_file(file, altered);
  EXPECT_EQ(load_error(), kSavedUndecryptable);

  faults().fail_next("ReadFile", platform::win32::kAccessDenied);
  EXPECT_EQ(load_error(), kSavedReadFailed);
  faults().fail_next("CryptUnprotectData", 0x8009000Bu);
  EXPECT_EQ(load_error(), kSavedUndecryptable);
}

TEST_F(SavedFiles, AFailedSaveLeavesTheOldFileAndNoStagingFile) {
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"CryptProtectData", "账号设置加密失败。"},         {"NtCreateFile", "账号设置暂存失败。"},
      {"WriteFile", "账号设置保存失败。"},               {"FlushFileBuffers", "账号设置同步失败。"},
      {"SetFileInformationByHandle", "账号设置提交失败。"}, {"NtOpenFile", "账号设置目录创建失败。"},
  };
  ASSERT_TRUE(save_credentials(platform(), credentials("old password")));
  const std::string old_blob = kova::testing::read_host_file(path(kCredentialsFileName));
  for (const auto& [operation, message] : steps) {
    faults().fail_next(operation, platform::win32::kAccessDenied);
    auto saved = save_credentials(platform(), credentials("new password"));
    faults().clear();
    ASSERT_FALSE(saved) << operation;
    EXPECT_EQ(saved.error().message, message) << operation;
    EXPECT_EQ(folder_names(), std::vector<std::string>{std::string(kCredentialsFileName)}) << operation;
    EXPECT_EQ(kova::testing::read_host_file(path(kCredentialsFileName)), old_blob) << operation;
  }
  // The same writer serves the pending-release record.
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
  auto saved = save_pending_release_record(
      platform(), PendingRelease{"https://service.kova.example/", "i", SecretText("a"), SecretText("r")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "账号设置提交失败。");
  EXPECT_EQ(folder_names(), std::vector<std::string>{std::string(kCredentialsFileName)});

  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
  auto cleared = clear_saved_credentials(platform());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, "已保存的账号信息清除失败。");
}

}  // namespace
}  // namespace kova::account
