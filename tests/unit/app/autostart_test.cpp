#include "app/autostart.h"

#include <gtest/gtest.h>

#include "platform/sim/services/sim_task_scheduler.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

using platform::RegistryData;
using platform::RegistryRoot;
namespace reg = platform::reg;

class AutostartTest : public testing::SimTest {
 protected:
  std::string schtasks() { return host().system_programs().system_directory() + "\\schtasks.exe"; }
  void set_run_value(const std::string& name, const RegistryData& data) {
    auto key =
        platform().registry.create_key(RegistryRoot::CurrentUser, kRunKeyPath, reg::kAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE(platform().registry.set_value(*key, name, data));
    (void)platform().registry.close_key(*key);
  }
  bool run_value_exists(const std::string& name) {
    auto key = platform().registry.open_key(RegistryRoot::CurrentUser, kRunKeyPath, reg::kRead);
    if (!key) return false;
    const bool exists = platform().registry.query_value_info(*key, name).has_value();
    (void)platform().registry.close_key(*key);
    return exists;
  }
  void add_task(const std::string& name) {
    machine().mutate([&](platform::sim::MachineState& s) {
      s.scheduled_tasks.push_back({.name = name, .command = "x"});
    });
  }
  std::vector<std::string> task_names() {
    std::vector<std::string> out;
    for (const auto& t : machine().state().scheduled_tasks) out.push_back(t.name);
    return out;
  }
  std::string shortcut() { return *legacy_startup_shortcut_path(platform()); }
  // The verb and task name of every schtasks run so far.
  std::vector<std::string> schtasks_calls() {
    std::vector<std::string> out;
    for (const auto& run : host().system_programs().runs())
      out.push_back(run.args.at(0) + (run.args.size() > 2 ? " " + run.args[2] : ""));
    return out;
  }
  std::vector<std::string> migrate() {
    std::vector<std::string> lines;
    migrate_autostart_entries(platform(), [&](std::string_view l) { lines.emplace_back(l); });
    return lines;
  }
};

TEST_F(AutostartTest, FreshMachineMigratesNothing) {
  EXPECT_TRUE(migrate().empty());
  EXPECT_TRUE(task_names().empty());
  EXPECT_EQ(schtasks_calls(),
            (std::vector<std::string>{"/Query Kova Autostart", "/Query Brumel Autostart"}));
}

TEST_F(AutostartTest, AnOlderRunValueIsReplacedByTheLogonTaskWithItsFifteenArguments) {
  set_run_value("Brumel", platform::reg_sz("C:\\Old\\brumel.exe"));
  EXPECT_TRUE(migrate().empty());
  auto exe = platform().children.current_executable();
  ASSERT_TRUE(exe);
  const auto runs = host().system_programs().runs();
  const auto create =
      std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.args[0] == "/Create"; });
  ASSERT_NE(create, runs.end());
  EXPECT_EQ(create->args, (std::vector<std::string>{
                              "/Create", "/TN", "Kova Autostart", "/TR",
                              "\"" + *exe + "\" --autostart-hidden", "/SC", "ONLOGON", "/RU",
                              machine().state().user_domain + "\\" + machine().state().user_name,
                              "/RL", "HIGHEST", "/IT", "/DELAY", "0000:15", "/F"}));
  const auto tasks = machine().state().scheduled_tasks;
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "Kova Autostart");
  EXPECT_EQ(tasks[0].run_level, "HIGHEST");
  EXPECT_EQ(tasks[0].delay, "0000:15");
  EXPECT_FALSE(run_value_exists("Brumel"));
  EXPECT_TRUE(query_logon_task(platform(), kLogonTask));
}

TEST_F(AutostartTest, EachOlderEntryTriggersTheMigrationButNotEveryRunValueCounts) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool migrates;
  };
  const Case cases[] = {
      {"legacy task", [this] { add_task("Brumel Autostart"); }, true},
      {"shortcut", [this] { testing::write_host_file(shortcut(), "lnk"); }, true},
      {"Run Kova", [this] { set_run_value("Kova", platform::reg_sz("kova.exe")); }, true},
      {"Run Kova blanks", [this] { set_run_value("Kova", platform::reg_sz("  \t ")); }, false},
      {"Run Brumel DWORD", [this] { set_run_value("Brumel", platform::reg_dword(1)); }, false},
      {"Run Brumel expand",
       [this] { set_run_value("Brumel", platform::reg_sz("%x%", reg::kExpandSz)); }, true},
      {"shortcut folder", [this] { (void)platform().files.create_directory(shortcut()); }, false},
      {"link to a file",
       [this] {
         testing::write_host_file(root_ + "/elsewhere.lnk", "lnk");
         testing::make_host_symlink(root_ + "/elsewhere.lnk", shortcut());
       },
       false},
      {"dangling link", [this] { testing::make_host_symlink(root_ + "/gone.lnk", shortcut()); },
       false},
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    c.arrange();
    EXPECT_TRUE(migrate().empty()) << c.what;
    EXPECT_EQ(query_logon_task(platform(), kLogonTask), c.migrates) << c.what;
    if (c.migrates) {
      EXPECT_EQ(task_names(), (std::vector<std::string>{"Kova Autostart"})) << c.what;
      EXPECT_FALSE(testing::host_file_exists(shortcut())) << c.what;
      EXPECT_FALSE(run_value_exists("Kova")) << c.what;
    }
  }
}

TEST_F(AutostartTest, WithTheTaskPresentEveryRemovalRunsAndEachFailureIsOneLine) {
  add_task("Kova Autostart");
  set_run_value("Kova", platform::reg_sz("   "));
  set_run_value("Brumel", platform::reg_sz("old"));
  testing::write_host_file(shortcut(), "lnk");
  faults().fail_next("DeleteFileW", platform::win32::kAccessDenied);
  const auto lines = migrate();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "旧版自启动入口清理失败: 清理旧版 Startup 快捷方式失败: " +
                platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)));
  EXPECT_FALSE(run_value_exists("Kova"));
  EXPECT_FALSE(run_value_exists("Brumel"));
}

TEST_F(AutostartTest, WithTheTaskPresentTheFirstFailingRemovalDoesNotStopTheOthers) {
  add_task("Kova Autostart");
  add_task("Brumel Autostart");
  set_run_value("Kova", platform::reg_sz("kova.exe"));
  set_run_value("Brumel", platform::reg_sz("old"));
  testing::write_host_file(shortcut(), "lnk");
  faults().fail_next("RegDeleteValueW", platform::win32::kAccessDenied);  // the first removal, "Kova"
  auto scheduler = platform::sim::schtasks_program(machine());
  host().system_programs().install(schtasks(), [&](const platform::ChildRequest& r) {
    if (r.args[0] == "/Delete") return platform::ChildOutcome{.exit_code = 1};
    return scheduler(r);
  });
  const std::string denied = platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied));
  EXPECT_EQ(migrate(), (std::vector<std::string>{
                           "旧版自启动入口清理失败: 清理Kova Windows 用户启动项失败: " + denied,
                           "旧版自启动入口清理失败: 删除旧版登录任务失败（代码 Some(1)）"}));
  EXPECT_TRUE(run_value_exists("Kova"));
  EXPECT_FALSE(run_value_exists("Brumel"));
  EXPECT_FALSE(testing::host_file_exists(shortcut()));
  EXPECT_EQ(task_names(), (std::vector<std::string>{"Kova Autostart", "Brumel Autostart"}));
}

TEST_F(AutostartTest, CreationFailuresNameTheirStep) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
    bool schtasks_create_ran;
  };
  const Case cases[] = {
      {"not elevated", [this] { host().security().set_elevated(false); },
       "创建最高权限登录任务失败（代码 Some(1)）。请确认工具已通过管理员权限启动", true},
      {"no domain", [this] { platform().environment.unset_var("USERDOMAIN"); },
       "读取 Windows 用户域失败: 环境变量 USERDOMAIN 未设置", false},
      {"no user", [this] { platform().environment.unset_var("USERNAME"); },
       "读取 Windows 用户名失败: 环境变量 USERNAME 未设置", false},
      {"not read back",
       [this] {
         host().system_programs().install(schtasks(), [](const platform::ChildRequest& r) {
           platform::ChildOutcome o;
           o.exit_code = r.args[0] == "/Create" ? 0 : 1;
           return o;
         });
       },
       "登录任务创建后未能从任务计划程序回读", true},
      {"no schtasks", [this] { host().system_programs().uninstall(schtasks()); },
       "启动 Windows 任务计划程序失败: " +
           platform::os_error_text(platform::sys_error(platform::win32::kFileNotFound)),
       false},
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    c.arrange();
    auto created = create_logon_task(platform());
    ASSERT_FALSE(created) << c.what;
    EXPECT_EQ(created.error().message, c.message) << c.what;
    const auto calls = schtasks_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "/Create Kova Autostart"),
              c.schtasks_create_ran ? 1 : 0)
        << c.what;
  }
}

TEST_F(AutostartTest, CreationKeepsTheTaskWhenAnOlderEntryCannotBeRemoved) {
  set_run_value("Brumel", platform::reg_sz("old"));
  faults().fail_next("RegDeleteValueW", platform::win32::kAccessDenied,
                     1);  // "Kova" passes, "Brumel" fails
  auto created = create_logon_task(platform());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message,
            "清理旧版 Windows 用户启动项失败: " +
                platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)));
  EXPECT_TRUE(query_logon_task(platform(), kLogonTask));
}

TEST_F(AutostartTest, DisablingRemovesEverythingAndVerifies) {
  add_task("Kova Autostart");
  add_task("Brumel Autostart");
  set_run_value("Kova", platform::reg_sz("kova.exe"));
  testing::write_host_file(shortcut(), "lnk");
  ASSERT_TRUE(disable_autostart(platform()));
  EXPECT_TRUE(task_names().empty());
  EXPECT_FALSE(run_value_exists("Kova"));
  EXPECT_FALSE(testing::host_file_exists(shortcut()));
}

TEST_F(AutostartTest, ALinkNamedLikeTheShortcutDoesNotKeepAutostartOn) {
  add_task("Kova Autostart");
  testing::make_host_symlink(root_ + "/gone.lnk", shortcut());
  EXPECT_TRUE(disable_autostart(platform()));
  EXPECT_TRUE(task_names().empty());
}

TEST_F(AutostartTest, DisablingStopsAtTheFirstFailureAndReportsWhatRemains) {
  add_task("Kova Autostart");
  set_run_value("Brumel", platform::reg_sz("old"));
  auto scheduler = platform::sim::schtasks_program(machine());
  // The current task cannot be deleted.
  host().system_programs().install(schtasks(), [&](const platform::ChildRequest& r) {
    if (r.args[0] == "/Delete") return platform::ChildOutcome{.exit_code = 1};
    return scheduler(r);
  });
  auto refused = disable_autostart(platform());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "删除最高权限登录任务失败（代码 Some(1)）");
  EXPECT_TRUE(run_value_exists("Brumel"));

  // A legacy task whose deletion reports success but stays: the verification finds it.
  TearDown();  // a fresh machine for the next case
  SetUp();
  add_task("Brumel Autostart");
  auto scheduler2 = platform::sim::schtasks_program(machine());
  host().system_programs().install(schtasks(), [&](const platform::ChildRequest& r) {
    if (r.args[0] == "/Delete") return platform::ChildOutcome{};
    return scheduler2(r);
  });
  auto found = disable_autostart(platform());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, kAutostartOffButFound);
}

TEST_F(AutostartTest, WithoutAppDataTheShortcutIsNeitherSoughtNorRemoved) {
  platform().environment.unset_var("APPDATA");
  EXPECT_FALSE(legacy_startup_shortcut_path(platform()));
  EXPECT_TRUE(cleanup_legacy_startup_shortcut(platform()));
  EXPECT_TRUE(migrate().empty());
}

}  // namespace
}  // namespace kova::app
