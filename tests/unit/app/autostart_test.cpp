#include "app/autostart.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "core/xml_text.h"
#include "json/json.h"
#include "platform/paths.h"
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
  // A task as this version registers it, or (`current` false) with Task Scheduler's
  // defaults, as an earlier version's /SC ONLOGON left it.
  void add_task(const std::string& name, bool current = true) {
    machine().mutate([&](platform::sim::MachineState& s) {
      platform::sim::SimScheduledTask task{.name = name, .command = "x", .schedule = "ONLOGON"};
      if (current) {
        task.disallow_start_if_on_batteries = task.stop_if_going_on_batteries = false;
        task.execution_time_limit = "PT0S";
        task.priority = 5;
      }
      s.scheduled_tasks.push_back(task);
    });
  }
  platform::sim::SimScheduledTask task(const std::string& name) {
    for (const auto& t : machine().state().scheduled_tasks)
      if (t.name == name) return t;
    ADD_FAILURE() << "no task " << name;
    return {};
  }
  // The machine's scheduler, except for the runs `instead` answers.
  void install_scheduler(std::function<std::optional<platform::ChildOutcome>(const platform::ChildRequest&)> instead) {
    host().system_programs().install(
        schtasks(), [instead, scheduler = platform::sim::schtasks_program(machine(), platform().files)](
                        const platform::ChildRequest& r) {
          if (auto answer = instead(r)) return *answer;
          return scheduler(r);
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
    for (const auto& run : host().system_programs().runs()) {
      const auto tn = std::ranges::find(run.args, "/TN");
      out.push_back(run.args.at(0) + (tn != run.args.end() && tn + 1 != run.args.end() ? " " + *(tn + 1) : ""));
    }
    return out;
  }
  // The registrations of "Kova Autostart" asked of Task Scheduler so far.
  std::size_t creations() {
    return std::ranges::count_if(host().task_scheduler().registrations(),
                                 [](const auto& r) { return r.name == kLogonTask; });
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

TEST_F(AutostartTest, AnOlderRunValueIsReplacedByALogonTaskThatTaskSchedulerNeverEnds) {
  set_run_value("Brumel", platform::reg_sz("C:\\Old\\brumel.exe"));
  auto temp = platform().environment.temp_folder();
  ASSERT_TRUE(temp);
  const auto temp_before = platform().directories.list(*temp);
  EXPECT_TRUE(migrate().empty());
  auto exe = platform().children.current_executable();
  ASSERT_TRUE(exe);
  // Registered from its text: no schtasks /Create reads a file, none is written.
  const auto registrations = host().task_scheduler().registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].name, "Kova Autostart");
  EXPECT_EQ(registrations[0].xml,
            logon_task_xml(*exe, machine().state().user_domain + "\\" + machine().state().user_name));
  EXPECT_EQ(std::ranges::count(schtasks_calls(), "/Create Kova Autostart"), 0);
  EXPECT_EQ(platform().directories.list(*temp).value_or(std::vector<platform::DirectoryEntry>{}).size(),
            temp_before.value_or(std::vector<platform::DirectoryEntry>{}).size());

  const auto made = task("Kova Autostart");
  EXPECT_EQ(made.command, "\"" + *exe + "\" --autostart-hidden");
  EXPECT_EQ(made.schedule, "ONLOGON");
  EXPECT_EQ(made.run_as, machine().state().user_domain + "\\" + machine().state().user_name);
  EXPECT_EQ(made.run_level, "HIGHEST");
  EXPECT_EQ(made.delay, "0000:15");
  EXPECT_TRUE(made.interactive);
  EXPECT_FALSE(made.disallow_start_if_on_batteries);
  EXPECT_FALSE(made.stop_if_going_on_batteries);
  EXPECT_EQ(made.execution_time_limit, "PT0S");
  EXPECT_EQ(made.multiple_instances_policy, "IgnoreNew");
  EXPECT_EQ(made.priority, 5);
  EXPECT_EQ(task_names(), (std::vector<std::string>{"Kova Autostart"}));
  EXPECT_FALSE(run_value_exists("Brumel"));
  EXPECT_TRUE(query_logon_task(platform(), kLogonTask));
}

TEST_F(AutostartTest, TheDefinitionCarriesTheUserAndThePathAsTheyAre) {
  platform().environment.set_var("USERDOMAIN", "R&D");
  platform().environment.set_var("USERNAME", "<Ana> \"O'Neil\"");
  ASSERT_TRUE(create_logon_task(platform()));
  EXPECT_EQ(task("Kova Autostart").run_as, "R&D\\<Ana> \"O'Neil\"");

  const std::string exe = "C:\\Games & Tools\\<Kova> 'x'\\kova.exe";
  const std::string xml = logon_task_xml(exe, "R&D\\<Ana>");
  EXPECT_EQ(text::xml_element_text(xml, "Command"), "\"" + exe + "\"");
  EXPECT_EQ(text::xml_element_text(xml, "Arguments"), "--autostart-hidden");
  EXPECT_EQ(text::xml_element_text(*text::xml_element(xml, "Principal"), "UserId"), "R&D\\<Ana>");
}

// Each setting that lets Task Scheduler keep Kova from starting or end it, changed
// alone (or left to its default by leaving it out), makes the task one to register again.
TEST(LogonTaskSettings, EachSettingThatCouldStopKovaMakesTheTaskOlder) {
  const std::string own = logon_task_xml("C:\\Kova\\kova.exe", "PC\\Ana");
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string xml = own;
    const auto at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) xml.replace(at, from.size(), to);
    return xml;
  };
  struct Case {
    const char* what;
    std::string definition;
    bool current;
  };
  const Case cases[] = {
      {"as registered", own, true},
      {"UTF-16 as printed", text::document_text(text::utf16le_document(own)), true},
      {"zero written otherwise", with("<ExecutionTimeLimit>PT0S<", "<ExecutionTimeLimit>P0D<"), true},
      {"start on AC only", with(">false</DisallowStartIfOnBatteries>", ">true</DisallowStartIfOnBatteries>"), false},
      {"stop on battery", with(">false</StopIfGoingOnBatteries>", ">true</StopIfGoingOnBatteries>"), false},
      {"3 days", with(">PT0S<", ">PT72H<"), false},
      {"parallel", with(">IgnoreNew<", ">Parallel<"), false},
      {"below normal", with("<Priority>5<", "<Priority>7<"), false},
      {"battery left to its default",
       with("    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n", ""), false},
      {"limit left to its default", with("    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n", ""), false},
      {"priority left to its default", with("    <Priority>5</Priority>\r\n", ""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(logon_task_settings_current(c.definition), c.current) << c.what;
}

// The start's look at a task that exists: one of an earlier version is registered
// again, once; the older entries are cleaned either way.
TEST_F(AutostartTest, ALogonTaskOfAnEarlierVersionIsRegisteredAgainOnce) {
  const platform::ChildOutcome refused{.exit_code = 1};
  struct Case {
    const char* what;
    bool current_before;
    std::function<std::optional<platform::ChildOutcome>(const platform::ChildRequest&)> scheduler;
    std::function<void()> arrange;
    std::size_t creations;
    std::vector<std::string> lines;
    bool current_after;
  };
  const auto none = [](const platform::ChildRequest&) { return std::optional<platform::ChildOutcome>(); };
  const Case cases[] = {
      {"older", false, none, [] {}, 1, {}, true},
      {"current", true, none, [] {}, 0, {}, true},
      {"definition unreadable", false,
       [&](const platform::ChildRequest& r) {
         return r.args[0] == "/Query" && std::ranges::count(r.args, "/XML") ? std::optional(refused) : std::nullopt;
       },
       [] {}, 0, {"登录任务设置更新失败: 读取登录任务定义失败（代码 Some(1)）"}, false},
      {"registration refused", false, none, [this] { host().security().set_elevated(false); }, 1,
       {"登录任务设置更新失败: 创建最高权限登录任务失败（代码 0x80070005）。请确认工具已通过管理员权限启动"}, false},
      // Task Scheduler takes the definition, yet still prints the old settings.
      {"registration that does not take", false,
       [](const platform::ChildRequest& r) {
         return r.args[0] == "/Query" && std::ranges::count(r.args, "/XML")
                    ? std::optional(platform::ChildOutcome{.stdout_data = "<Task><Settings></Settings></Task>"})
                    : std::nullopt;
       },
       [] {}, 1, {"登录任务设置更新失败: 重新注册后任务计划程序仍保留旧设置"}, true},
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    add_task("Kova Autostart", c.current_before);
    set_run_value("Brumel", platform::reg_sz("old"));
    install_scheduler(c.scheduler);
    c.arrange();
    EXPECT_EQ(migrate(), c.lines) << c.what;
    EXPECT_EQ(creations(), c.creations) << c.what;
    const auto after = task("Kova Autostart");
    EXPECT_EQ(!after.stop_if_going_on_batteries && after.priority == 5, c.current_after) << c.what;
    EXPECT_FALSE(run_value_exists("Brumel")) << c.what << ": the older entries are cleaned either way";
    EXPECT_EQ(task_names(), (std::vector<std::string>{"Kova Autostart"})) << c.what;
  }
  // The next start finds the task registered again and leaves it.
  TearDown();
  SetUp();
  add_task("Kova Autostart", false);
  EXPECT_TRUE(migrate().empty());
  EXPECT_TRUE(migrate().empty());
  EXPECT_EQ(creations(), 1u);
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
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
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
  auto scheduler = platform::sim::schtasks_program(machine(), platform().files);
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
    bool registered;
  };
  const Case cases[] = {
      {"not elevated", [this] { host().security().set_elevated(false); },
       "创建最高权限登录任务失败（代码 0x80070005）。请确认工具已通过管理员权限启动", true},
      {"a definition Task Scheduler refuses",
       [this] { faults().fail_next("RegisterTask", platform::kTaskMalformedXml); },
       "创建最高权限登录任务失败（代码 0x8004131A）。请确认工具已通过管理员权限启动", true},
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
      {"no schtasks to read it back", [this] { host().system_programs().uninstall(schtasks()); },
       "登录任务创建后未能从任务计划程序回读", true},
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    c.arrange();
    auto created = create_logon_task(platform());
    ASSERT_FALSE(created) << c.what;
    EXPECT_EQ(created.error().message, c.message) << c.what;
    EXPECT_EQ(creations(), c.registered ? 1u : 0u) << c.what;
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

// The Startup folder made a link to an administrators' folder (planted before the
// start, or put in its place while the removal looks): the shortcut there is not
// deleted through it, and the removal says why.
TEST_F(AutostartTest, AStartupFolderThatLeadsElsewhereLosesNothing) {
  const std::string startup = *platform::paths::parent(shortcut());
  const std::string elsewhere = "C:\\ProgramData\\Vendor";
  testing::write_host_file(elsewhere + "\\Brumel.lnk", "an administrator's own");
  for (const bool planted : {true, false}) {
    testing::remove_tree(host().host_file(startup));
    const auto make_link = [&] {
      testing::remove_tree(host().host_file(startup));
      control_machine(R"({"op":"reparse","kind":"junction","path":)" + json::write_compact(json::Value(startup)) +
                      R"(,"target":)" + json::write_compact(json::Value(elsewhere)) + "}");
    };
    if (planted) {
      make_link();
    } else {
      testing::write_host_file(shortcut(), "lnk");
      faults().act_before("CreateFileW", make_link);
    }
    auto removed = cleanup_legacy_startup_shortcut(platform());
    faults().clear();
    ASSERT_FALSE(removed) << planted;
    EXPECT_EQ(removed.error().message, "清理旧版 Startup 快捷方式失败: Startup 文件夹是链接或重解析点，未删除任何内容")
        << planted;
    EXPECT_EQ(testing::read_host_file(elsewhere + "\\Brumel.lnk"), "an administrator's own") << planted;
  }
}

TEST_F(AutostartTest, DisablingStopsAtTheFirstFailureAndReportsWhatRemains) {
  add_task("Kova Autostart");
  set_run_value("Brumel", platform::reg_sz("old"));
  auto scheduler = platform::sim::schtasks_program(machine(), platform().files);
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
  auto scheduler2 = platform::sim::schtasks_program(machine(), platform().files);
  host().system_programs().install(schtasks(), [&](const platform::ChildRequest& r) {
    if (r.args[0] == "/Delete") return platform::ChildOutcome{};
    return scheduler2(r);
  });
  auto found = disable_autostart(platform());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, kAutostartOffButFound);
}

// A query of the old shortcut that fails (a scanner holds it, its ACL changed) is an
// error, never "no shortcut": nothing is turned on, and off is not reported done.
TEST_F(AutostartTest, AShortcutThatCannotBeQueriedIsAnErrorNotAbsence) {
  const std::string denied = platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied));
  struct Case {
    const char* what;
    bool shortcut;
    bool task;
    const char* query;  // the call that fails: the removal's look in the held folder, or a look by path
    std::function<std::string()> act;
    std::string outcome;
  };
  const Case cases[] = {
      {"removal", true, false, "NtOpenFile",
       [this] {
         auto r = cleanup_legacy_startup_shortcut(platform());
         return r ? std::string("<success>") : r.error().message;
       },
       "清理旧版 Startup 快捷方式失败: " + denied},
      {"migration", true, false, "GetFileAttributesExW", [this] { return text::join(migrate(), "\n"); },
       "自启动入口迁移失败: 检查旧版 Startup 快捷方式失败: " + denied},
      {"verification after turning off", false, true, "GetFileAttributesExW",
       [this] {
         auto r = disable_autostart(platform());
         return r ? std::string("<success>") : r.error().message;
       },
       "检查旧版 Startup 快捷方式失败: " + denied},
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    if (c.shortcut) testing::write_host_file(shortcut(), "lnk");
    if (c.task) add_task("Kova Autostart");
    faults().fail_next(c.query, platform::win32::kAccessDenied);
    EXPECT_EQ(c.act(), c.outcome) << c.what;
    EXPECT_EQ(testing::host_file_exists(shortcut()), c.shortcut) << c.what;
    if (!c.task) {
      EXPECT_TRUE(task_names().empty()) << c.what;
    }
  }
}

// No schtasks run holds the tray's work or the process's end: each is ended at its
// time limit, and at once when the process ends.
TEST_F(AutostartTest, EverySchtasksRunIsBoundedAndEndsWithTheProcess) {
  add_task("Brumel Autostart");
  std::stop_source ending;
  ASSERT_TRUE(create_logon_task(platform(), ending.get_token()));
  ASSERT_TRUE(disable_autostart(platform(), ending.get_token()));
  const auto runs = host().system_programs().runs();
  ASSERT_FALSE(runs.empty());
  for (const auto& run : runs) {
    EXPECT_EQ(run.time_limit, std::chrono::milliseconds(30'000)) << run.args.at(0);
    EXPECT_TRUE(run.stop == ending.get_token()) << run.args.at(0);
  }
  // A run the scheduler does not finish in time, or one cut off by the end, is no answer.
  for (const bool at_stop : {false, true}) {
    install_scheduler([at_stop](const platform::ChildRequest&) {
      return std::optional(platform::ChildOutcome{.exit_code = 1, .killed_at_time_limit = !at_stop,
                                                  .killed_at_stop = at_stop});
    });
    auto ran = run_schtasks(platform(), {"/Query", "/TN", kLogonTask});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, at_stop ? "Kova 正在退出，未等待 Windows 任务计划程序结束"
                                           : "Windows 任务计划程序未在 30 秒内结束");
  }
}

TEST_F(AutostartTest, WithoutAppDataTheShortcutIsNeitherSoughtNorRemoved) {
  platform().environment.unset_var("APPDATA");
  EXPECT_FALSE(legacy_startup_shortcut_path(platform()));
  EXPECT_TRUE(cleanup_legacy_startup_shortcut(platform()));
  EXPECT_TRUE(migrate().empty());
}

}  // namespace
}  // namespace kova::app
