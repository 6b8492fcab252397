// The start-up log in the user's temporary folder, where the user can put anything at
// its name before the elevated program starts: a plain log takes each line, a link
// (to a system file) or a second name of another file takes nothing, the file it
// leads to stays as it was, and standard error says the line was left out.
#include "app/startup_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "json/json.h"
#include "platform/paths.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

constexpr const char* kSystemFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";

class StartupLogTest : public testing::SimTest {
 protected:
  std::string log_path() { return platform::paths::join(*platform().environment.temp_folder(), kStartupLogName); }
  // Standard error of one checkpoint.
  std::string checkpoint(std::string_view tag) {
    ::testing::internal::CaptureStderr();
    write_startup_checkpoint(platform(), tag);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(StartupLogTest, APlainLogTakesEveryLine) {
  EXPECT_EQ(checkpoint("main_enter"), "");
  EXPECT_EQ(checkpoint("run_enter"), "");
  const std::string text = testing::read_host_file(log_path());
  EXPECT_EQ(text, startup_log_line(clock_.precise_filetime(), "main_enter") +
                      startup_log_line(clock_.precise_filetime(), "run_enter"));
}

TEST_F(StartupLogTest, ALinkOrASecondNameAtTheLogsNameTakesNothing) {
  const struct {
    const char* what;
    std::function<void(const std::string& log)> plant;
  } cases[] = {
      {"a symbolic link to a system file",
       [&](const std::string& log) {
         testing::make_host_symlink(host().host_file(kSystemFile), host().host_file(log));
       }},
      {"a second name of a system file",
       [&](const std::string& log) {
         std::filesystem::create_hard_link(host().host_file(kSystemFile), host().host_file(log));
       }},
      {"a placeholder the machine marks as a reparse point",
       [&](const std::string& log) {
         testing::write_host_file(log, "");
         control_machine(json::write_compact(json::Value::object({{"op", "reparse"}, {"path", log}, {"kind", "cloud"}})));
       }},
  };
  for (const auto& c : cases) {
    testing::write_host_file(kSystemFile, "127.0.0.1 localhost\n");
    const std::string log = log_path();
    c.plant(log);
    const std::string said = checkpoint("main_enter");
    EXPECT_EQ(said, std::string(kStartupLogIsLink) + "main_enter：" + platform().files.location_for_people(log) + "\n")
        << c.what;
    EXPECT_EQ(testing::read_host_file(kSystemFile), "127.0.0.1 localhost\n") << c.what;
    EXPECT_EQ(testing::read_host_file(log).find("SystemTime"), std::string::npos) << c.what;
    std::filesystem::remove(host().host_file(log));
    control_machine(json::write_compact(json::Value::object({{"op", "reparse"}, {"path", log}, {"kind", "none"}})));
  }
}

}  // namespace
}  // namespace kova::app
