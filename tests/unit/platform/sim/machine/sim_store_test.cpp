// One machine for every process on its root: each sees the others' committed changes,
// writes only what it changed, keeps what it holds only while it runs, and a process
// killed in the middle of a change leaves that change whole or absent.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <sqlite3.h>

#include "platform/sim/machine/machine_store.h"
#include "support/child_end.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

using testing::host_file_exists;

constexpr const char* kOutsideKey = "Software\\Outside";

std::unique_ptr<SimHost> open_host(const std::string& root) {
  auto host = SimHost::open({.root = root});
  EXPECT_TRUE(host) << host.error().message;
  return host ? std::move(*host) : nullptr;
}

std::optional<std::uint32_t> dword_at(SimHost& host, const std::string& path, const std::string& name) {
  const auto value = host.registry().value(RegistryRoot::CurrentUser, path, name);
  if (!value || value->bytes.size() != 4) return std::nullopt;
  std::uint32_t out = 0;
  for (int i = 3; i >= 0; --i) out = (out << 8) | value->bytes[static_cast<std::size_t>(i)];
  return out;
}

std::int64_t store_version(const std::string& root) {
  auto store = MachineStore::open(root + "/machine.db", [] { return fail("not fresh"); });
  EXPECT_TRUE(store) << store.error().message;
  return store ? (*store)->latest_version().value_or(-1) : -1;
}

std::vector<std::uint32_t> program_processes(const MachineState& s) {
  std::vector<std::uint32_t> out;
  for (const auto& p : s.processes)
    if (p.host_process) out.push_back(p.pid);
  return out;
}

// A child process of this test running `body` on the machine; it reports on `ready`
// once it is running and then waits to be killed.
pid_t run_in_child(const std::function<void(int ready)>& body) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    body(pipe_fds[1]);
    _exit(0);
  }
  close(pipe_fds[1]);
  char byte = 0;
  pollfd running{pipe_fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&running, 1, 60'000), 1) << "the child did not report within 60 s";
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 1);
  close(pipe_fds[0]);
  return pid;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class SimStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string("sim-store.") + info->name());
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  std::string root_;
};

// Two processes writing the registry and the services in turn: neither undoes the
// other, and each reads the other's change at once.
TEST_F(SimStoreTest, InterleavedChangesOfTwoProcessesAreAllKept) {
  auto first = open_host(root_);
  auto second = open_host(root_);
  for (std::uint32_t i = 0; i < 6; ++i) {
    SimHost& writer = i % 2 ? *first : *second;
    SimHost& reader = i % 2 ? *second : *first;
    writer.registry().outside_set_value(RegistryRoot::CurrentUser, kOutsideKey, "v" + std::to_string(i),
                                        reg_dword(i));
    writer.services().outside_set_start_type(i % 2 ? "Spooler" : "WSearch", 4);
    EXPECT_EQ(dword_at(reader, kOutsideKey, "v" + std::to_string(i)), i);
  }
  for (SimHost* host : {first.get(), second.get()}) {
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(dword_at(*host, kOutsideKey, "v" + std::to_string(i)), i);
    EXPECT_EQ(host->services().service("Spooler")->start_type, 4u);
    EXPECT_EQ(host->services().service("WSearch")->start_type, 4u);
  }
  first.reset();
  second.reset();
  EXPECT_EQ(dword_at(*open_host(root_), kOutsideKey, "v5"), 5u);
}

// Opening the machine, reading it and writing what is already there changes nothing.
TEST_F(SimStoreTest, AProcessThatChangesNothingWritesNothing) {
  open_host(root_).reset();  // seeds the store
  const std::int64_t seeded = store_version(root_);
  {
    auto host = open_host(root_);
    (void)host->registry().value(RegistryRoot::CurrentUser, "Control Panel\\Mouse", "MouseSpeed");
    (void)host->services().service("SysMain");
    (void)host->ntdll_timer().current_resolution();
    host->registry().outside_set_value(RegistryRoot::CurrentUser, "Control Panel\\Mouse", "MouseSpeed",
                                       reg_sz("1"));
  }
  EXPECT_EQ(store_version(root_), seeded);
  // A real change is one new version, whatever it touched.
  open_host(root_)->registry().outside_set_value(RegistryRoot::CurrentUser, "Control Panel\\Mouse", "MouseSpeed",
                                                 reg_sz("0"));
  EXPECT_EQ(store_version(root_), seeded + 1);
}

// A process's entry and its timer requests go with it: at its exit, and when it is
// killed (the next reader finds it dead).
TEST_F(SimStoreTest, WhatAProcessHoldsEndsWithItAlsoWhenKilled) {
  auto observer = open_host(root_);
  const std::uint32_t coarse = observer->ntdll_timer().current_resolution();
  {
    auto other = open_host(root_);
    const auto pid = other->machine().self_pid();
    other->ntdll_timer().outside_request(pid, 5000);
    EXPECT_EQ(observer->ntdll_timer().current_resolution(), 5000u);
    EXPECT_EQ(program_processes(observer->machine().state()), std::vector<std::uint32_t>{pid});
  }
  EXPECT_EQ(observer->ntdll_timer().current_resolution(), coarse);
  EXPECT_TRUE(program_processes(observer->machine().state()).empty());

  const pid_t child = run_in_child([&](int ready) {
    auto host = open_host(root_);
    host->ntdll_timer().outside_request(host->machine().self_pid(), 5000);
    (void)!write(ready, "r", 1);
    pause();
  });
  EXPECT_EQ(observer->ntdll_timer().current_resolution(), 5000u);
  EXPECT_EQ(program_processes(observer->machine().state()).size(), 1u);
  kill_and_reap(child);
  EXPECT_EQ(observer->ntdll_timer().current_resolution(), coarse);
  EXPECT_TRUE(program_processes(observer->machine().state()).empty());
}

// A writer killed at random moments while it changes several keys and a service in one
// change each time: the store stays readable and every change is whole or absent.
TEST_F(SimStoreTest, AWriterKilledMidChangeLeavesItWholeOrAbsent) {
  open_host(root_).reset();
  // Open through every round: what it read before a kill must not hide a change the
  // killed writer committed just before it died.
  auto watcher = open_host(root_);
  std::mt19937 random(20240611);
  constexpr int kKeys = 8;
  for (int round = 0; round < 6; ++round) {
    (void)watcher->services().service("Spooler");
    const pid_t child = run_in_child([&](int ready) {
      auto host = open_host(root_);
      for (std::uint32_t n = 1;; ++n) {
        host->machine().mutate(MachineArea::registry | MachineArea::services, [&](MachineState& s) {
          for (int k = 0; k < kKeys; ++k) {
            const std::string path = std::string(kOutsideKey) + "\\" + std::to_string(k);
            auto key = std::find_if(s.registry.begin(), s.registry.end(), [&](auto& x) { return x.path == path; });
            if (key == s.registry.end()) key = s.registry.insert(s.registry.end(), {"HKEY_CURRENT_USER", path, {}, 0});
            key->values = {{"n", reg::kDword, {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), 0}}};
          }
          for (auto& service : s.services)
            if (service.name == "Spooler") service.display_name = std::to_string(n);
        });
        if (n == 1) (void)!write(ready, "r", 1);  // killed from now on, at any point of a change
      }
    });
    usleep(std::uniform_int_distribution<useconds_t>(1'000, 30'000)(random));
    kill_and_reap(child);

    auto reader = open_host(root_);
    EXPECT_EQ(reader->machine().store_integrity(), "ok");
    const std::string n = reader->services().service("Spooler")->display_name;
    ASSERT_NE(n, "Print Spooler") << "the first change was committed before the kill";
    for (int k = 0; k < kKeys; ++k) {
      const auto value = dword_at(*reader, std::string(kOutsideKey) + "\\" + std::to_string(k), "n");
      EXPECT_EQ(value, static_cast<std::uint32_t>(std::stoul(n))) << round << " key " << k;
    }
    EXPECT_TRUE(program_processes(reader->machine().state()).empty()) << round;
    EXPECT_EQ(watcher->services().service("Spooler")->display_name, n) << round;
  }
}

// Processes starting at once on a fresh root: one of them seeds the store, and the
// change each makes right away survives.
TEST_F(SimStoreTest, SimultaneousFirstStartsSeedOnce) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char byte;
      (void)!read(go[0], &byte, 1);
      auto host = SimHost::open({.root = root_});
      if (!host) {
        fprintf(stderr, "child open: %s\n", host.error().message.c_str());
        _exit(2);
      }
      (*host)->registry().outside_set_value(RegistryRoot::CurrentUser, kOutsideKey, "p" + std::to_string(i),
                                            reg_dword(static_cast<std::uint32_t>(i)));
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // every child starts now
  for (pid_t pid : children) {
    const kova::testing::ChildEnd end = kova::testing::await_child(pid, std::chrono::seconds(60));
    EXPECT_TRUE(end.in_time) << "a first start did not end within 60 s";
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << kova::testing::wait_status_text(end.status);
  }
  auto host = open_host(root_);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(dword_at(*host, kOutsideKey, "p" + std::to_string(i)), i);
}

// A root an earlier version left keeps its machine: its state file is taken in once,
// the process it marked as the program's own becomes how the program runs, and the
// file is kept aside.
TEST_F(SimStoreTest, TheStateFileOfAnEarlierVersionIsImportedOnce) {
  testing::write_host_file(root_ + "/machine-state.json", R"({
    "profile_name": "old", "computer_name": "OLD-PC", "user_name": "Someone", "user_domain": "OLD-PC",
    "processes": [{"pid": 4, "exe_name": "System"},
                  {"pid": 700, "parent_pid": 4, "exe_name": "kova.exe", "image_path": "C:\\Kova\\kova.exe",
                   "is_self": true, "elevated": false}],
    "windows": [{"handle": 16, "pid": 700, "title": "Kova"}], "foreground_window": 16,
    "registry": [{"root": "HKEY_CURRENT_USER", "path": "Software\\Outside",
                  "values": [{"name": "kept", "type": "REG_DWORD", "data": 7}]}],
    "timer": {"requests": [{"pid": 700, "value": 5000}]},
    "boot": {"started_unix_ms": 1000, "count": 3}
  })");
  {
    auto host = open_host(root_);
    EXPECT_FALSE(host_file_exists(root_ + "/machine-state.json"));
    EXPECT_TRUE(host_file_exists(root_ + "/machine-state.json.imported"));
    EXPECT_EQ(dword_at(*host, kOutsideKey, "kept"), 7u);
    EXPECT_EQ(host->platform().environment.get_var("USERNAME"), "Someone");
    const MachineState s = host->machine().state();
    EXPECT_EQ(s.boot.count, 3u);
    EXPECT_EQ(s.program.image_path, "C:\\Kova\\kova.exe");
    EXPECT_FALSE(s.program.elevated);
    EXPECT_TRUE(s.windows.empty());
    EXPECT_FALSE(s.foreground_window);
    EXPECT_TRUE(s.timer.requests.empty());
    EXPECT_EQ(s.processes.size(), 1u);
    EXPECT_FALSE(host->machine().self_elevated());
    host->registry().outside_set_value(RegistryRoot::CurrentUser, kOutsideKey, "kept", reg_dword(8));
  }
  testing::write_host_file(root_ + "/machine-state.json", R"({"profile_name": "stale"})");
  EXPECT_EQ(dword_at(*open_host(root_), kOutsideKey, "kept"), 8u);
}

// A store an earlier version made holds no rows of the areas it did not know: the next
// open adds them from the profile and keeps every row that was there.
TEST_F(SimStoreTest, AreasAStoreLacksAreAddedFromTheProfile) {
  open_host(root_)->registry().outside_set_value(RegistryRoot::CurrentUser, kOutsideKey, "kept", reg_dword(8));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_ + "/machine.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM machine_rows WHERE area IN ('memory', 'processors')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto host = open_host(root_);
  EXPECT_EQ(dword_at(*host, kOutsideKey, "kept"), 8u);
  auto store = MachineStore::open(root_ + "/machine.db", [] { return fail("not fresh"); });
  ASSERT_TRUE(store);
  for (const char* area : {"memory", "processors"}) EXPECT_FALSE((*store)->rows_of(area)->empty()) << area;
}

// A profile that cannot seed the machine, unreadable or missing, is reported by its
// name where the machine is opened, at every open, and leaves the root as fresh as it was.
TEST_F(SimStoreTest, ABadProfileIsReportedAtEveryOpen) {
  testing::write_host_file(root_ + "/profile.json", R"({"profile_name": 1})");
  const struct {
    std::string profile;
    std::string said;
  } cases[] = {
      {root_ + "/profile.json", "模拟机器配置文件 " + root_ + "/profile.json 无效: "},
      {"nope.json", "模拟机器配置文件 nope.json 无法读取: "},
  };
  for (const auto& c : cases) {
    setenv("KOVA_SIM_PROFILE", c.profile.c_str(), 1);
    for (int open = 0; open < 2; ++open) {
      auto host = SimHost::open({.root = root_});
      ASSERT_FALSE(host) << c.profile;
      EXPECT_TRUE(host.error().message.starts_with(c.said)) << host.error().message;
    }
  }
  unsetenv("KOVA_SIM_PROFILE");
  EXPECT_TRUE(open_host(root_)->services().service("Spooler"));
}

TEST_F(SimStoreTest, AChangeOutsideTheAreasItNamedStopsTheSimulator) {
  auto host = open_host(root_);
  ASSERT_TRUE(host->services().service("Spooler"));
  EXPECT_DEATH(host->machine().mutate(MachineArea::registry,
                                      [](MachineState& s) { s.services.front().start_type = 4; }),
               "undeclared area services");
}

}  // namespace
}  // namespace kova::platform::sim
