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

namespace kova::app {
namespace {

using platform::shell::QuitCause;

// A quit meets every state: it begins the exit where an exit may begin, is kept while
// an install or removal runs (stopping it only where it may be cut short, or at the
// session's end), and is refused while an exit or the installer hand-off is under way.
// A kept quit goes on once, right after the operation's guard ended.
TEST(OperationGate, AQuitIsKeptWhileAnOperationRunsAndGoesOnWhenItEnds) {
  struct Row {
    GateState from;
    bool cut_short;  // the operation let a quit cut it short
    QuitCause cause;
    std::optional<QuitKept> kept;  // nullopt: the exit begins, or the refusal below
    const char* refusal;
  };
  const Row rows[] = {
      {Idle, false, QuitCause::request, std::nullopt, nullptr},
      {ExitRestoreIncomplete, false, QuitCause::request, std::nullopt, nullptr},
      {ComponentInstall, true, QuitCause::request, QuitKept::cancelling, nullptr},
      {ComponentInstall, false, QuitCause::request, QuitKept::after_run, nullptr},
      {ComponentInstall, false, QuitCause::session_end, QuitKept::cancelling, nullptr},
      {UpdateInstall, false, QuitCause::request, QuitKept::after_run, nullptr},
      {ComponentUninstall, false, QuitCause::request, QuitKept::after_run, nullptr},
      {Exit, false, QuitCause::request, std::nullopt, kGateBusy},
      {InstallerHandoff, false, QuitCause::session_end, std::nullopt, kGateBusy},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.from));
    OperationGate gate;
    auto running = enter(gate, row.from);
    if (running && row.cut_short) running->let_quit_cut_short();
    // On its way out only while an exit or the installer's hand-off is under way.
    EXPECT_EQ(gate.ending(), row.from == Exit || row.from == InstallerHandoff);
    int resumed = 0;
    auto passed = gate.request_exit(row.cause, [&] { ++resumed; });
    if (row.refusal) {
      ASSERT_FALSE(passed);
      EXPECT_EQ(passed.error().message, row.refusal);
      continue;
    }
    ASSERT_TRUE(passed) << passed.error().message;
    EXPECT_TRUE(gate.ending()) << "a quit begun or kept";
    if (!row.kept) {
      ASSERT_TRUE(std::holds_alternative<OperationGuard>(*passed));
      EXPECT_EQ(gate.state(), Exit);
      // A failed restore keeps the application running: no longer on its way out.
      mark_exit_restore_failed(std::get<OperationGuard>(*passed));
      EXPECT_FALSE(gate.ending());
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<QuitKept>(*passed));
    EXPECT_EQ(std::get<QuitKept>(*passed), *row.kept);
    EXPECT_EQ(running->quit_token().stop_requested(), *row.kept == QuitKept::cancelling);
    // An installer whose quit came first does not start; one already kept runs on.
    EXPECT_EQ(running->keep_quit_until_end(), *row.kept == QuitKept::after_run);
    EXPECT_EQ(resumed, 0) << "the quit went on while the operation ran";
    EXPECT_EQ(gate.state(), row.from);
    running.reset();
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(gate.state(), Idle);
    // The exit the resumed quit asks for now begins.
    auto exit = gate.request_exit(row.cause, [&] { ++resumed; });
    ASSERT_TRUE(exit && std::holds_alternative<OperationGuard>(*exit));
  }
}

// A quit kept before the operation says it may be cut short stops it the moment it
// does; a guard that outlived its operation (a failed exit's) takes no later quit.
TEST(OperationGate, AKeptQuitStopsAnOperationThatLaterMayBeCutShort) {
  OperationGate gate;
  auto install = gate.begin_exclusive_operation(ExclusiveKind::ComponentInstall);
  ASSERT_TRUE(install);
  auto kept = gate.request_exit(QuitCause::request, [] {});
  ASSERT_TRUE(kept && std::holds_alternative<QuitKept>(*kept));
  EXPECT_FALSE(install->quit_token().stop_requested());
  install->let_quit_cut_short();
  EXPECT_TRUE(install->quit_token().stop_requested());

  OperationGate second;
  std::optional<OperationGuard> failed_exit(std::move(*second.begin_exclusive_operation(ExclusiveKind::Exit)));
  mark_exit_restore_failed(*failed_exit);
  auto update = second.begin_exclusive_operation(ExclusiveKind::UpdateInstall);
  ASSERT_TRUE(update);
  int resumed = 0;
  ASSERT_TRUE(second.request_exit(QuitCause::request, [&] { ++resumed; }));
  failed_exit.reset();
  EXPECT_EQ(resumed, 0) << "the failed exit's guard took the update's quit";
  { OperationGuard ended = std::move(*update); }
  EXPECT_EQ(resumed, 1);
}

}  // namespace
}  // namespace kova::app
