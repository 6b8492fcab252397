// One simulated machine for every process of the executable on it: a desktop applying
// and reverting tweaks, tool modes and hand-over starts running meanwhile, and another
// program writing the registry and the services; none of them loses another's change,
// and what a killed process held ends with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "core/text.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::RegistryRoot;
using platform::sim::MachineState;
using platform::sim::SimHost;
using testing::DesktopProcess;

constexpr const char* kMouseKey = "Control Panel\\Mouse";

const platform::sim::SimRegistryValue* value_of(const MachineState& s, const std::string& path,
                                                const std::string& name) {
  for (const auto& key : s.registry)
    if (text::ascii_lower(key.path) == text::ascii_lower(path))
      for (const auto& v : key.values)
        if (text::ascii_lower(v.name) == text::ascii_lower(name)) return &v;
  return nullptr;
}

std::uint32_t start_type_of(const MachineState& s, const std::string& service) {
  for (const auto& x : s.services)
    if (x.name == service) return x.start_type;
  return 0;
}

std::vector<std::uint32_t> program_processes(const MachineState& s) {
  std::vector<std::uint32_t> out;
  for (const auto& p : s.processes)
    if (p.host_process) out.push_back(p.pid);
  return out;
}

class MachineSharingTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = testing::make_scratch_folder("m"); }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  // The command's answer; a failed command fails the test.
  json::Value call(DesktopProcess& app, const std::string& command, const std::string& body = "{}") {
    const std::string answer = app.invoke(command, body);
    if (!answer.starts_with("200 ")) {
      ADD_FAILURE() << command << " " << body << ": " << answer
                    << (answer == "no answer" ? "\n" + app.stderr_text() : std::string());
      return {};
    }
    auto value = json::parse(answer.substr(4));
    EXPECT_TRUE(value) << answer;
    return value ? *value : json::Value();
  }
  std::string apply(DesktopProcess& app, const std::string& id) {
    const json::Value answer = call(app, "tweak_apply", R"({"id":")" + id + "\"}");
    const json::Value* snapshot = answer.find("snapshot_id");
    return snapshot && snapshot->as_string() ? *snapshot->as_string() : std::string();
  }
  bool applied(DesktopProcess& app, const std::string& id) {
    const json::Value probe = call(app, "tweak_probe", R"({"id":")" + id + "\"}");
    const json::Value* flag = probe.find("applied");
    return flag && flag->as_bool() == true;
  }
  std::vector<std::string> snapshot_tweaks(DesktopProcess& app) {
    std::vector<std::string> out;
    const json::Value list = call(app, "tweak_snapshots");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json::Value* valid = list.at(i)->find("valid");
      EXPECT_TRUE(valid && valid->as_bool() == true);
      out.push_back(*list.at(i)->find("tweak_id")->as_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void wait_ready(const DesktopProcess& app) {
    ASSERT_TRUE(app.started());
    for (int i = 0; i < 1000 && app.invoke("startup_recovery_status") != "200 1"; ++i) usleep(10'000);
    ASSERT_EQ(app.invoke("startup_recovery_status"), "200 1");
  }
  std::string root_;
};

TEST_F(MachineSharingTest, EveryCommittedChangeOfEveryProcessIsKept) {
  auto desktop = std::make_unique<DesktopProcess>(root_);
  wait_ready(*desktop);

  // Another program meanwhile writes values of its own into the key the pointer tweak
  // changes and flips a service, for as long as the desktop works.
  std::atomic<bool> desktop_done = false;
  std::uint32_t outside_writes = 0;
  std::uint32_t spooler_start = 0;
  std::thread outside([&] {
    auto host = SimHost::open({.root = root_});
    ASSERT_TRUE(host);
    for (; !desktop_done || outside_writes < 20; ++outside_writes) {
      (*host)->registry().outside_set_value(RegistryRoot::CurrentUser, kMouseKey,
                                            "outside" + std::to_string(outside_writes),
                                            platform::reg_dword(outside_writes));
      spooler_start = outside_writes % 2 ? 3 : 4;
      (*host)->services().outside_set_start_type("Spooler", spooler_start);
    }
  });
  // Tool modes of the executable start and end on the same machine, and starts that
  // hand over to the running desktop.
  std::thread tools([&] {
    testing::ModeRunner runner(root_);
    for (int k = 0; k < 2; ++k) {
      const auto probe = runner.run({"--timer-scan-probe", root_ + "/scan.json", "96"}, {{"KOVA_SIM_CLOCK", "virtual"}});
      EXPECT_EQ(probe.exit_code, 0) << probe.stderr_data;
      EXPECT_EQ(runner.run({"--autostart-hidden"}, {}, std::chrono::seconds(20)).exit_code, 0);
    }
  });
  for (int round = 0; round < 3; ++round) {
    const std::string pointer = apply(*desktop, "pointer_accel_off");
    const std::string service = apply(*desktop, "xbox_save_off");
    EXPECT_EQ(call(*desktop, "tweak_revert", R"({"snapshotId":")" + pointer + "\"}"), json::Value());
    EXPECT_EQ(call(*desktop, "tweak_revert", R"({"snapshotId":")" + service + "\"}"), json::Value());
  }
  apply(*desktop, "pointer_accel_off");
  apply(*desktop, "xbox_save_off");
  desktop_done = true;
  outside.join();
  tools.join();

  const MachineState machine = testing::read_machine(root_);
  for (std::uint32_t i = 0; i < outside_writes; ++i) {
    const auto* v = value_of(machine, kMouseKey, "outside" + std::to_string(i));
    ASSERT_TRUE(v) << i << " of " << outside_writes;
    EXPECT_EQ(v->data, platform::reg_dword(i).bytes) << i;
  }
  EXPECT_EQ(start_type_of(machine, "Spooler"), spooler_start);
  EXPECT_EQ(start_type_of(machine, "XblGameSave"), 4u);
  // The probes and the hand-over starts have ended; the desktop runs.
  EXPECT_EQ(program_processes(machine).size(), 1u);

  // A new start of the desktop finds both tweaks applied, each with its original values.
  desktop.reset();
  desktop = std::make_unique<DesktopProcess>(root_);
  wait_ready(*desktop);
  EXPECT_TRUE(applied(*desktop, "pointer_accel_off"));
  EXPECT_TRUE(applied(*desktop, "xbox_save_off"));
  EXPECT_EQ(snapshot_tweaks(*desktop), (std::vector<std::string>{"pointer_accel_off", "xbox_save_off"}));
}

// The timer request a desktop holds is the machine's while it runs and ends when it is
// killed, with its process entry.
TEST_F(MachineSharingTest, WhatAKilledDesktopHeldEndsWithIt) {
  auto desktop = std::make_unique<DesktopProcess>(root_);
  wait_ready(*desktop);
  auto observer = SimHost::open({.root = root_});
  ASSERT_TRUE(observer);
  const std::uint32_t coarse = (*observer)->ntdll_timer().current_resolution();
  call(*desktop, "timer_precision", R"({"request":{"action":"save_config","target_ms":1.0}})");
  apply(*desktop, "timer_precision");
  EXPECT_LT((*observer)->ntdll_timer().current_resolution(), coarse);
  EXPECT_EQ(program_processes((*observer)->machine().state()).size(), 1u);
  desktop.reset();  // SIGKILL
  EXPECT_EQ((*observer)->ntdll_timer().current_resolution(), coarse);
  EXPECT_TRUE(program_processes((*observer)->machine().state()).empty());
}

// Desktops killed at random moments of a stream of tweak writes: the store stays
// readable and every value is as one whole change left it.
TEST_F(MachineSharingTest, ADesktopKilledMidChangeLeavesEveryValueWhole) {
  const std::vector<std::string> names{"MouseSpeed", "MouseThreshold1", "MouseThreshold2"};
  auto mouse_values = [&] {
    const MachineState machine = testing::read_machine(root_);
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& name : names) {
      const auto* v = value_of(machine, kMouseKey, name);
      out.push_back(v ? v->data : std::vector<std::uint8_t>{});
    }
    return out;
  };
  const auto original = mouse_values();
  std::vector<std::vector<std::uint8_t>> applied_values;
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    auto desktop = std::make_unique<DesktopProcess>(root_);
    wait_ready(*desktop);
    if (round == 0) {
      const std::string id = apply(*desktop, "pointer_accel_off");
      applied_values = mouse_values();
      EXPECT_NE(applied_values, original);
      EXPECT_EQ(call(*desktop, "tweak_revert", R"({"snapshotId":")" + id + "\"}"), json::Value());
    }
    std::atomic<bool> killed = false;
    std::thread writes([&] {
      while (!killed) {
        const std::string answer = desktop->invoke("tweak_apply", R"({"id":"pointer_accel_off"})");
        const auto at = answer.find("\"snapshot_id\":\"");
        if (killed || at == std::string::npos) continue;
        const std::string id = answer.substr(at + 15, answer.find('"', at + 15) - at - 15);
        desktop->invoke("tweak_revert", R"({"snapshotId":")" + id + "\"}");
      }
    });
    usleep(std::uniform_int_distribution<useconds_t>(50'000, 400'000)(random));
    killed = true;
    ::kill(desktop->pid(), SIGKILL);
    writes.join();
    desktop.reset();

    auto reader = SimHost::open({.root = root_});
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->machine().store_integrity(), "ok");
    EXPECT_TRUE(program_processes((*reader)->machine().state()).empty());
    reader->reset();
    const auto now = mouse_values();
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(now[i] == original[i] || now[i] == applied_values[i]) << names[i] << " round " << round;
  }
}

}  // namespace
}  // namespace kova
