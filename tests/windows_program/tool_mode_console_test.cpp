// A tool mode of the windowed kova.exe, started with the starter's streams as a
// console or a redirect gives them: what it prints reaches them and its exit code
// is the one it has on Linux.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "games/sidecar/sidecar_pipe.h"
#include "platform/win32/win32_host.h"
#include "windows_program/child_run.h"
#include "windows_program/program_paths.h"

namespace {

using kova::testing::ChildRun;
using kova::testing::Handle;
using kova::testing::run_with_pipes;

TEST(ToolModeConsole, WhatAToolModePrintsReachesTheStartersStreams) {
  // Another sidecar of this user is running (its mutex is held): the mode fails at
  // once with the message it prints on Linux.
  kova::platform::win32::Win32Host host;
  auto sid = kova::games::sidecar::current_user_sid_string(host.platform().security);
  ASSERT_TRUE(sid);
  const std::string name = kova::games::sidecar::sidecar_mutex_name(*sid);
  Handle held{CreateMutexA(nullptr, TRUE, name.c_str())};
  ASSERT_NE(held.value, nullptr) << GetLastError();

  const ChildRun run = run_with_pipes("\"" + kova::testing::program_path("kova") + "\" --runtime-sidecar");
  EXPECT_EQ(run.exit_code, 1u);
  // The C run-time's text streams end a line as Windows does.
  EXPECT_EQ(run.errors, "Runtime sidecar failed: Endpoint(AlreadyRunning)\r\n");
  EXPECT_EQ(run.output, "");
}

}  // namespace
