// A tool mode of the windowed kova.exe, started with the starter's streams as a
// console or a redirect gives them: what it prints reaches them and its exit code
// is the one it has on Linux.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "games/sidecar/sidecar_pipe.h"
#include "platform/win32/win32_host.h"
#include "windows_program/program_paths.h"

namespace {

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

struct ChildRun {
  DWORD exit_code = 0;
  std::string output;
  std::string errors;
};

std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

ChildRun run_with_pipes(const std::string& command_line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  EXPECT_TRUE(CreatePipe(&out_read.value, &out_write.value, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&err_read.value, &err_write.value, &inherit, 0));
  SetHandleInformation(out_read.value, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.value, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write.value;
  startup.hStdError = err_write.value;
  std::string line = command_line;
  PROCESS_INFORMATION process{};
  ChildRun run;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcess " << GetLastError();
    return run;
  }
  CloseHandle(process.hThread);
  CloseHandle(out_write.value);
  CloseHandle(err_write.value);
  out_write.value = err_write.value = nullptr;
  run.errors = drain(err_read.value);
  run.output = drain(out_read.value);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hProcess);
  return run;
}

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
