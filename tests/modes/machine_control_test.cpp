// The simulated machine changed from outside while programs run on it: kova-sim on
// its own, kova-sim forwarding to the running desktop, and the desktop's test route.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "json/reader.h"
#include "json/writer.h"
#include "modes/desktop_process.h"
#include "support/mode_runner.h"
#include "platform/sim/sim_host.h"
#include "support/sim_test.h"

namespace kova {
namespace {

struct SimAnswer {
  int exit_code = -1;
  json::Value answer;
  std::string err;
};

SimAnswer kova_sim(const std::string& root, const std::vector<std::string>& args) {
  const platform::ChildOutcome outcome = testing::ModeRunner(root, KOVA_SIM_EXECUTABLE).run(args);
  return {outcome.exit_code, json::parse(outcome.stdout_data).value_or(json::Value()), outcome.stderr_data};
}
SimAnswer kova_sim(const std::string& root, const std::string& request) { return kova_sim(root, std::vector{request}); }

std::uint64_t u64(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found && found->as_u64() ? *found->as_u64() : ~0ull;
}

class MachineControlTest : public ::testing::Test {
 protected:
  // Short: the run folder's sockets live under it.
  void SetUp() override { root_ = testing::make_scratch_folder("mc"); }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  std::string root_;
};

// What is no request gets the usage line, which names where the ops are described;
// asked for, on standard output.
TEST_F(MachineControlTest, KovaSimAnswersWhatIsNoRequestWithItsUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool on_stdout;
  };
  for (const Case& c : {Case{{"--help"}, 0, true}, Case{{"-h"}, 0, true}, Case{{"--frobnicate"}, 2, false},
                        Case{{}, 2, false}, Case{{R"({"op":"show"})", "extra"}, 2, false}}) {
    const platform::ChildOutcome outcome = testing::ModeRunner(root_, KOVA_SIM_EXECUTABLE).run(c.args);
    const std::string& said = c.on_stdout ? outcome.stdout_data : outcome.stderr_data;
    const std::string what = c.args.empty() ? "no argument" : c.args[0];
    EXPECT_EQ(outcome.exit_code, c.exit_code) << what;
    EXPECT_TRUE(said.starts_with("usage: kova-sim REQUEST_JSON")) << what << ": " << said;
    EXPECT_NE(said.find("src/platform/sim/machine/sim_control.h"), std::string::npos) << what << ": " << said;
  }
}

// kova-sim's "user_file" is a program of the desktop user, in a process of its own: in
// the folder this program made for a hand-over it writes, renames and deletes nothing,
// in the user's own folder beside it it does.
TEST_F(MachineControlTest, KovaSimAsTheUsersProgramIsRefusedInAHandOverFolder) {
  {
    auto host = platform::sim::SimHost::open({.root = root_});
    ASSERT_TRUE(host) << host.error().message;
    auto& files = (*host)->platform().files;
    ASSERT_TRUE(files.create_directory("C:\\Work"));
    auto parent = files.hold_folder("C:\\Work");
    ASSERT_TRUE(parent);
    auto made = files.create_protected_folder_at(*parent, "handed");
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(files.write_whole("C:\\Work\\handed\\setup.exe", std::string_view("MZ")));
    (void)files.close(*made);
    (void)files.close(*parent);
  }
  const auto user = [&](const std::string& fields) {
    return kova_sim(root_, R"({"op":"user_file",)" + fields + "}");
  };
  for (const std::string& fields :
       {std::string(R"("action":"write","path":"C:\\Work\\handed\\setup.exe","content":"planted")"),
        std::string(R"("action":"rename","path":"C:\\Work\\handed\\setup.exe","to":"C:\\Work\\x.exe")"),
        std::string(R"("action":"delete","path":"C:\\Work\\handed\\setup.exe")")}) {
    const auto refused = user(fields);
    EXPECT_EQ(refused.exit_code, 1) << fields;
    const json::Value* error = refused.answer.find("error");
    ASSERT_TRUE(error && error->as_string()) << fields;
    EXPECT_NE(error->as_string()->find("(code 5)"), std::string::npos) << *error->as_string();
  }
  EXPECT_EQ(testing::read_host_file(testing::host_file_under(root_, "C:\\Work\\handed\\setup.exe")), "MZ");
  EXPECT_EQ(user(R"("action":"write","path":"C:\\Work\\mine.txt","content":"mine")").exit_code, 0);
  EXPECT_EQ(testing::read_host_file(testing::host_file_under(root_, "C:\\Work\\mine.txt")), "mine");
}

TEST_F(MachineControlTest, KovaSimOnItsOwnChangesTheMachineForEveryLaterProcess) {
  const auto started = kova_sim(root_, R"({"op":"start","process":{"exe_name":"game.exe",
      "image_path":"C:\\Games\\game.exe","threads":[{"workload":{"load":80}}]}})");
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const std::string pid = std::to_string(u64(started.answer, "pid"));
  const std::string tid = std::to_string(u64((*started.answer.find("threads")->as_array())[0], "tid"));
  ASSERT_EQ(kova_sim(root_, R"({"op":"set","pid":)" + pid + R"(,"values":{"priority_class":32768},"threads":{")" +
                                tid + R"(":{"priority":-1}}})")
                .exit_code,
            0);
  // A later process finds the change.
  const auto shown = kova_sim(root_, R"({"op":"show","pid":)" + pid + "}");
  ASSERT_EQ(shown.exit_code, 0);
  const json::Value& process = *shown.answer.find("process");
  EXPECT_EQ(u64(process, "priority_class"), 0x8000u);
  EXPECT_EQ((*process.find("threads")->as_array())[0].find("priority")->as_i64(), -1);

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string error;
  } refusals[] = {
      {{"{oops"}, 1, "bad request: "},
      {{R"({"op":"exit","pid":123456})"}, 1, "no running process 123456"},
      {{R"({"op":"set","pid":)" + pid + R"(,"values":{"priority_class":7}})"}, 1, "priority_class 7 refused"},
      {{R"({"op":"fault","spec":"OpenProcess=5"})"}, 1, "a fault is armed in the program it is for"},
      {{R"({"op":"clear_faults"})"}, 1, "a fault is armed in the program it is for"},
      {{}, 2, ""},
      {{"{}", "{}"}, 2, ""},
  };
  for (const auto& c : refusals) {
    const auto r = kova_sim(root_, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << (c.args.empty() ? "(none)" : c.args[0]);
    if (!c.error.empty()) {
      const json::Value* e = r.answer.find("error");
      ASSERT_TRUE(e && e->as_string()) << r.err;
      EXPECT_TRUE(e->as_string()->starts_with(c.error)) << *e->as_string();
    }
  }
  EXPECT_EQ(u64(*kova_sim(root_, R"({"op":"show","pid":)" + pid + "}").answer.find("process"), "priority_class"),
            0x8000u);

  EXPECT_EQ(kova_sim(root_, R"({"op":"exit","pid":)" + pid + R"(,"exit_code":3})").exit_code, 0);
  EXPECT_EQ(u64(*kova_sim(root_, R"({"op":"show","pid":)" + pid + "}").answer.find("process"), "exit_code"), 3u);
}

TEST_F(MachineControlTest, TheRunningDesktopTakesTheRequestsAndKeepsThemAcrossARestart) {
  std::string pid;
  {
    testing::DesktopProcess app(root_);
    ASSERT_TRUE(app.started());
    // kova-sim goes through the desktop: only there can a fault be armed.
    const auto armed = kova_sim(root_, R"({"op":"fault","spec":"GetProcessTimes=5@1000"})");
    EXPECT_EQ(armed.exit_code, 0) << armed.err;
    // A fault the desktop's calls have not reached yet is cleared the same way.
    const auto cleared = kova_sim(root_, R"({"op":"clear_faults"})");
    EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_EQ(json::write_compact(cleared.answer), R"({"cleared":true})");
    const auto started = kova_sim(root_, R"({"op":"start","process":{"exe_name":"game.exe"}})");
    ASSERT_EQ(started.exit_code, 0);
    pid = std::to_string(u64(started.answer, "pid"));

    // The desktop's test route: the same control, behind the launch token.
    auto c = app.client();
    const std::string set = R"({"op":"set","pid":)" + pid + R"(,"values":{"priority_class":128}})";
    auto refused = c.Post("/__test/machine", set, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto answer = c.Post("/__test/machine", app.auth(), set, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(u64(*json::parse(answer->body), "priority_class"), 0x80u) << answer->body;
    auto unknown = c.Post("/__test/machine", app.auth(), R"({"op":"exit","pid":123456})", "application/json");
    EXPECT_NE(unknown->body.find("no running process 123456"), std::string::npos);
  }
  // The desktop has ended: kova-sim opens the machine itself and finds it as it was.
  const auto shown = kova_sim(root_, R"({"op":"show","pid":)" + pid + "}");
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(u64(*shown.answer.find("process"), "priority_class"), 0x80u);
  testing::DesktopProcess again(root_);
  ASSERT_TRUE(again.started());
  auto r = again.client().Post("/__test/machine", again.auth(), R"({"op":"show","pid":)" + pid + "}",
                               "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(u64(*json::parse(r->body)->find("process"), "priority_class"), 0x80u);
}

// What another process of the user may try on the running desktop's control socket:
// clients that connect and say nothing delay no other, the desktop's own entry is
// not ended from outside, and the socket is private and goes with the desktop.
TEST_F(MachineControlTest, TheControlSocketServesBesideSilentClientsAndKeepsTheDesktopsOwnEntry) {
  const std::string socket_path = root_ + "/run/machine-control.sock";
  {
    testing::DesktopProcess app(root_);
    ASSERT_TRUE(app.started());
    struct stat st {};
    ASSERT_EQ(::stat(socket_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& [path, mode] : {std::pair{root_, 0700u}, std::pair{root_ + "/machine.db", 0600u}}) {
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }

    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
      EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      silent.push_back(fd);
    }
    const auto listed = testing::read_machine(root_).processes;
    const auto own = std::find_if(listed.begin(), listed.end(), [&](const auto& p) {
      return p.host_process && p.host_pid == static_cast<std::uint32_t>(app.pid());
    });
    ASSERT_NE(own, listed.end());
    const std::string own_pid = std::to_string(own->pid);
    const auto refused = kova_sim(root_, R"({"op":"exit","pid":)" + own_pid + "}");
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    const json::Value* e = refused.answer.find("error");
    ASSERT_TRUE(e && e->as_string()) << refused.err;
    EXPECT_EQ(*e->as_string(), "process " + own_pid + " serves this control and ends only by itself");
    EXPECT_EQ(kova_sim(root_, R"({"op":"show","pid":)" + own_pid + "}").exit_code, 0);
    EXPECT_EQ(app.invoke("startup_recovery_status").substr(0, 4), "200 ");
    for (int fd : silent) ::close(fd);
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(30)), 0) << app.stderr_seen();
  }
  EXPECT_FALSE(testing::host_file_exists(socket_path));
}

TEST_F(MachineControlTest, PlacementAndPrioritiesSetByKovaSimReadBackInALaterProcess) {
  const auto started = kova_sim(root_, R"({"op":"start","process":{"exe_name":"game.exe",
      "threads":[{"workload":{"load":100}}]}})");
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const std::string pid = std::to_string(u64(started.answer, "pid"));
  const auto set = kova_sim(root_, R"({"op":"set","pid":)" + pid +
                                       R"(,"values":{"default_cpu_sets":[258,259],"io_priority":4,"gpu_priority":1}})");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  const auto shown = kova_sim(root_, R"({"op":"show","pid":)" + pid + "}");
  ASSERT_EQ(shown.exit_code, 0);
  const json::Value& process = *shown.answer.find("process");
  EXPECT_EQ(json::write_compact(*process.find("default_cpu_sets")), "[258,259]");
  EXPECT_EQ(u64(process, "io_priority"), 4u);
  EXPECT_EQ(u64(process, "gpu_priority"), 1u);

  const auto refused = kova_sim(root_, R"({"op":"set","pid":)" + pid + R"(,"values":{"default_cpu_sets":[2]}})");
  EXPECT_EQ(refused.exit_code, 1);
  const json::Value* e = refused.answer.find("error");
  ASSERT_TRUE(e && e->as_string()) << refused.err;
  EXPECT_EQ(*e->as_string(), "CPU Set 2 refused (error 87)");

  const auto system = kova_sim(root_, R"({"op":"show_system"})");
  ASSERT_EQ(system.exit_code, 0) << system.err;
  EXPECT_EQ(system.answer.find("cpu_sets")->as_array()->size(), 16u);
  EXPECT_EQ(u64(*system.answer.find("memory"), "total_physical"), 32ull << 30);
}

}  // namespace
}  // namespace kova
