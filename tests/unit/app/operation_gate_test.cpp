#include "app/operation_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace kova::app {
namespace {

using enum GateState;

// Brings a fresh gate into `state` the way the application would get there.
std::optional<OperationGuard> enter(OperationGate& gate, GateState state) {
  if (state == Idle) return std::nullopt;
  if (state == ExitRestoreIncomplete) {
    auto g = gate.begin_exclusive_operation(ExclusiveKind::Exit);
    mark_exit_restore_failed(*g);
    return std::nullopt;
  }
  if (state == InstallerHandoff) {
    auto g = gate.begin_exclusive_operation(ExclusiveKind::UpdateInstall);
    mark_installer_launching(*g);
    g->disarm();
    return std::nullopt;
  }
  return std::move(*gate.begin_exclusive_operation(static_cast<ExclusiveKind>(state)));
}

TEST(OperationGate, TransitionTable) {
  struct Row {
    GateState from;
    std::optional<ExclusiveKind> begin;  // nullopt: check_exit_gate
    const char* refusal;                 // nullptr: accepted
  };
  const char* ok = nullptr;
  const Row rows[] = {
      {Idle, std::nullopt, ok},
      {Idle, ExclusiveKind::Exit, ok},
      {Idle, ExclusiveKind::UpdateInstall, ok},
      {Idle, ExclusiveKind::ComponentInstall, ok},
      {Idle, ExclusiveKind::ComponentUninstall, ok},
      {ExitRestoreIncomplete, std::nullopt, kGateRestoreIncomplete},
      {ExitRestoreIncomplete, ExclusiveKind::Exit, ok},
      {ExitRestoreIncomplete, ExclusiveKind::UpdateInstall, ok},
      {ExitRestoreIncomplete, ExclusiveKind::ComponentInstall, kGateRetryExitFirst},
      {ExitRestoreIncomplete, ExclusiveKind::ComponentUninstall, kGateRetryExitFirst},
      {Exit, std::nullopt, kGateLeaving},
      {Exit, ExclusiveKind::Exit, kGateBusy},
      {Exit, ExclusiveKind::UpdateInstall, kGateBusy},
      {Exit, ExclusiveKind::ComponentInstall, kGateBusy},
      {UpdateInstall, std::nullopt, kGateLeaving},
      {UpdateInstall, ExclusiveKind::Exit, kGateBusy},
      {ComponentInstall, ExclusiveKind::ComponentUninstall, kGateBusy},
      {ComponentUninstall, std::nullopt, kGateLeaving},
      {ComponentUninstall, ExclusiveKind::Exit, kGateBusy},
      {InstallerHandoff, std::nullopt, kGateLeaving},
      {InstallerHandoff, ExclusiveKind::Exit, kGateBusy},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "from " << int(row.from) << " begin "
                                      << (row.begin ? int(*row.begin) : -1));
    OperationGate gate;
    auto held = enter(gate, row.from);
    ASSERT_EQ(gate.state(), row.from);
    if (!row.begin) {
      auto checked = gate.check_exit_gate();
      if (row.refusal) EXPECT_EQ(checked.error().message, row.refusal);
      else EXPECT_TRUE(checked);
      EXPECT_EQ(gate.state(), row.from);
      continue;
    }
    auto guard = gate.begin_exclusive_operation(*row.begin);
    if (row.refusal) {
      ASSERT_FALSE(guard);
      EXPECT_EQ(guard.error().message, row.refusal);
      EXPECT_EQ(gate.state(), row.from);
    } else {
      ASSERT_TRUE(guard);
      EXPECT_EQ(gate.state(), static_cast<GateState>(*row.begin));
      EXPECT_EQ(guard->previous(), row.from);
      guard = fail("ended");  // the guard ends armed: the remembered state comes back
      EXPECT_EQ(gate.state(), row.from);
    }
  }
}

TEST(OperationGate, EndingAGuard) {
  OperationGate gate;
  {
    auto g = gate.begin_exclusive_operation(ExclusiveKind::Exit);
    mark_exit_restore_failed(*g);
  }
  EXPECT_EQ(gate.state(), ExitRestoreIncomplete);  // survives the guard

  {
    auto g = gate.begin_exclusive_operation(ExclusiveKind::UpdateInstall);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->previous(), ExitRestoreIncomplete);
  }
  EXPECT_EQ(gate.state(), ExitRestoreIncomplete);  // refused inside: back to 7

  auto g = gate.begin_exclusive_operation(ExclusiveKind::UpdateInstall);
  release_operation_guard(std::move(*g));
  EXPECT_EQ(gate.state(), Idle);  // release leaves idle, whatever was remembered

  {
    auto install = gate.begin_exclusive_operation(ExclusiveKind::UpdateInstall);
    mark_installer_launching(*install);
    EXPECT_TRUE(install->restore_on_drop());
  }
  EXPECT_EQ(gate.state(), Idle);  // an unexpected end still restores

  {
    auto moved_from = gate.begin_exclusive_operation(ExclusiveKind::ComponentInstall);
    OperationGuard taken(std::move(*moved_from));
    moved_from = fail("gone");  // the moved-from shell changes nothing
    EXPECT_EQ(gate.state(), ComponentInstall);
  }
  EXPECT_EQ(gate.state(), Idle);
}

TEST(OperationGate, RacingBeginsAdmitOne) {
  OperationGate gate;
  std::atomic<int> admitted = 0;
  std::vector<std::thread> threads;
  std::vector<std::optional<OperationGuard>> guards(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      auto g = gate.begin_exclusive_operation(ExclusiveKind::ComponentInstall);
      if (g) {
        ++admitted;
        guards[i].emplace(std::move(*g));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
}

}  // namespace
}  // namespace kova::app
