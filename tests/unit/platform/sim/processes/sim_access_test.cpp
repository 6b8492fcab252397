// What opens of the simulated machine's processes and threads are granted, for the
// protections a PC has and the rights the runtime policies ask for.
#include <gtest/gtest.h>

#include "platform/sim/processes/sim_access.h"
#include "platform/sim/processes/sim_process_model.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

// Stands for a refused open. It has to differ from 0, which the table uses for an open that
// succeeds but grants none of the requested rights.
constexpr std::uint32_t kDenied = 0xFFFFFFFF;

// One column of the table below: the process that is opened and who opens it.
struct Target {
  const char* name;
  SimProcess process;
  Opener opener;
};

// The two openers share the id 8164 and differ only in whether their token is elevated.
const Opener kElevatedOpener{8164, true};
const Opener kStandardOpener{8164, false};

// Folds both results into one number the table can hold. A refusal with any code other than access
// denied is reported as a failure of its own.
std::uint32_t granted_or_code(const SysResult<std::uint32_t>& r) {
  if (r) return *r;
  EXPECT_EQ(r.error().code, win32::kAccessDenied);
  return kDenied;
}

TEST(SimAccess, ProtectionDecidesWhatAnOpenIsGranted) {
  // Id 100 is a process other than the opener. The last target has the opener's own id, 8164, and
  // there deny_all refuses nothing.
  const Target targets[] = {
      {"plain", {.pid = 100}, kElevatedOpener},
      {"protected", {.pid = 100, .protection = SimProtection::protected_process}, kElevatedOpener},
      {"deny_all", {.pid = 100, .protection = SimProtection::deny_all}, kElevatedOpener},
      {"older deny_limited_query", {.pid = 100, .deny_limited_query = true}, kElevatedOpener},
      {"anti_cheat", {.pid = 100, .protection = SimProtection::anti_cheat}, kElevatedOpener},
      {"elevated, seen from a standard token", {.pid = 100, .elevated = true}, kStandardOpener},
      {"deny_all, opened by itself", {.pid = 8164, .protection = SimProtection::deny_all}, kElevatedOpener},
  };
  // Full process rights bring their limited form along: a granted kQ adds kQL and a granted kS
  // adds kSL, so a grant can be wider than the request.
  constexpr std::uint32_t kQL = kProcessQueryLimitedInformation, kQ = kProcessQueryInformation,
                          kS = kProcessSetInformation, kSL = kProcessSetLimitedInformation;
  constexpr std::uint32_t kTQL = kThreadQueryLimitedInformation, kTSL = kThreadSetLimitedInformation;
  // Requested rights -> granted per target (in the order above).
  struct Row {
    bool thread;
    std::uint32_t requested;
    // One entry per target. A new target needs a new value in each row, since a missing one would
    // be 0 and read as an open granted with no rights.
    std::uint32_t granted[7];
  } rows[] = {
      {false, kQL, {kQL, kQL, kDenied, kDenied, kQL, kQL, kQL}},
      {false, kQL | kS, {kQL | kS | kSL, kDenied, kDenied, kDenied, kQL, kDenied, kQL | kS | kSL}},
      {false, kQL | kQ | kS, {kQL | kQ | kS | kSL, kDenied, kDenied, kDenied, kQL | kQ, kDenied, kQL | kQ | kS | kSL}},
      {false, kQ, {kQ | kQL, kDenied, kDenied, kDenied, kQ | kQL, kDenied, kQ | kQL}},
      {false, kProcessTerminate, {kProcessTerminate, kDenied, kDenied, kDenied, 0, kDenied, kProcessTerminate}},
      {true, kTQL, {kTQL, kTQL, kDenied, kDenied, kTQL, kTQL, kTQL}},
      {true, kTQL | kTSL, {kTQL | kTSL, kDenied, kDenied, kDenied, kTQL, kDenied, kTQL | kTSL}},
  };
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < std::size(targets); ++i) {
      const auto& t = targets[i];
      // Thread opens are judged by the process that owns the thread, so both functions take the
      // same target.
      const auto got = row.thread ? grant_thread_access(t.process, row.requested, t.opener)
                                  : grant_process_access(t.process, row.requested, t.opener);
      EXPECT_EQ(granted_or_code(got), row.granted[i])
          << t.name << (row.thread ? ", thread rights 0x" : ", process rights 0x") << std::hex << row.requested;
    }
  }
}

class SimAccessTest : public testing::SimTest {};

// Rights are fixed when the handle is opened, and the later calls are measured against what was
// granted then, not against what was asked for.
TEST_F(SimAccessTest, EachCallChecksItsRightOnTheHandle) {
  auto& procs = platform().processes;
  auto& prios = platform().priorities;
  const auto game = machine().start_process({.exe_name = "game.exe",
                                             .image_path = "C:\\Games\\game.exe",
                                             .protection = SimProtection::anti_cheat});
  // The anti-cheat filter lets the open through and strips the set right.
  auto h = procs.open_process(game, kProcessQueryLimitedInformation | kProcessSetInformation);
  ASSERT_TRUE(h);
  EXPECT_EQ(*prios.priority_class(*h), priority::kNormalClass);
  EXPECT_EQ(prios.set_priority_class(*h, priority::kHighClass).error().code, win32::kAccessDenied);
  EXPECT_EQ(procs.terminate(*h, 1).error().code, win32::kAccessDenied);
  // Waiting needs the synchronize right, which this open did not ask for.
  EXPECT_EQ(procs.wait(*h, 0).error().code, win32::kAccessDenied);
  // The refused set above must not have changed the class.
  EXPECT_EQ(*prios.priority_class(*h), priority::kNormalClass);
  // A handle with the set right only cannot read.
  auto set_only = procs.open_process(6120, kProcessSetInformation);
  ASSERT_TRUE(set_only);
  // The set right brings no query right with it, so this write succeeds while both reads below are
  // denied.
  EXPECT_TRUE(prios.set_priority_class(*set_only, priority::kAboveNormalClass));
  EXPECT_EQ(prios.priority_class(*set_only).error().code, win32::kAccessDenied);
  EXPECT_EQ(procs.process_times(*set_only).error().code, win32::kAccessDenied);
  // A handle value that was not opened is told apart from one that lacks a right.
  EXPECT_EQ(procs.process_times(ProcessHandle{0xBAD}).error().code, win32::kInvalidHandle);
  // System answers limited queries only; an id nobody holds is a bad parameter.
  EXPECT_TRUE(procs.open_process(4, kProcessQueryLimitedInformation));
  EXPECT_EQ(procs.open_process(4, kProcessQueryInformation).error().code, win32::kAccessDenied);
  // An id without a process or thread gives invalid parameter rather than access denied, so a
  // caller can tell gone from protected.
  EXPECT_EQ(procs.open_process(123456, kProcessQueryLimitedInformation).error().code, win32::kInvalidParameter);
  EXPECT_EQ(procs.open_thread(123456, kThreadQueryLimitedInformation).error().code, win32::kInvalidParameter);
}

}  // namespace
}  // namespace kova::platform::sim
