/*
 * Runs a command line as a child process and collects what it writes. Two anonymous pipes carry
 * its output and errors, each drained on its own thread, while the calling thread waits for the
 * process itself. Both threads are joined before the exit code is read, so the returned texts are
 * complete.
 */
#include "windows_program/child_run.h"

#include <gtest/gtest.h>

#include <thread>

namespace kova::testing {
namespace {

std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[512];
  // The loop ends when ReadFile fails, which on an anonymous pipe happens once the last write
  // handle in any process is closed and the buffer is empty.
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

}  // namespace

ChildRun run_with_pipes(const std::string& command_line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  EXPECT_TRUE(CreatePipe(&out_read.value, &out_write.value, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&err_read.value, &err_write.value, &inherit, 0));
  // Both pipes were made inheritable for the child's sake; the read ends are withdrawn from
  // inheritance because they belong to this side only.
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
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "CreateProcess " << GetLastError();
    return run;
  }
  CloseHandle(process.hThread);
  // This process must give up its own write ends, or the reads would never see the pipe break and
  // the joins below would hang. They are nulled so that Handle's destructor does not close them a
  // second time.
  CloseHandle(out_write.value);
  CloseHandle(err_write.value);
  out_write.value = err_write.value = nullptr;
  // Both streams at once: one read to its end first would hold a child that fills the
  // other pipe.
  std::thread errors([&] { run.errors = drain(err_read.value); });
  std::thread output([&] { run.output = drain(out_read.value); });
  // A program that does not end in two minutes is ended, and the test fails.
  if (WaitForSingleObject(process.hProcess, 120'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << command_line << " did not end within 2 minutes and was terminated";
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  errors.join();
  output.join();
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hProcess);
  return run;
}

}  // namespace kova::testing
