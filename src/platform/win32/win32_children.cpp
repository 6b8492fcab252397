#include "platform/win32/win32_children.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/run_stop.h"
#include "platform/win32/native_file_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : value(other.value) { other.value = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Handle() {
    if (value) CloseHandle(value);
  }
};

// The job every child tied to this process joins: closing its last handle (when this
// process ends, however it ends) ends them all.
HANDLE children_job() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created)
      SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return created;
  }();
  return job;
}

// A tied child runs only once it is in the job; an untied one never joins it. False
// (the child terminated, its handles closed) when a tied child cannot join.
bool joined_as_requested(const ChildRequest& request, PROCESS_INFORMATION& process, SysError& failure) {
  if (!request.tied_to_starter) return true;
  HANDLE job = children_job();
  if (job && AssignProcessToJobObject(job, process.hProcess)) return true;
  failure = last_error();
  TerminateProcess(process.hProcess, ERROR_ACCESS_DENIED);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return false;
}

void quote_into(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

// The environment block: this process's variables with the request's set over them
// (names compare without case, as Windows compares them).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\" name a drive's folder: their name starts with "=".
      const std::size_t eq = text.find(L'=', 1);
      if (eq != std::wstring_view::npos)
        vars[std::wstring(text.substr(0, eq))] = std::wstring(text.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides) vars[wide(name)] = wide(value);
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

// Every handle made for a child is made non-inheritable: a child started meanwhile on
// another thread must not take a copy of it, or a pipe would stay open for as long as
// that other child lives. Each child gets exactly its own three (`create`).
struct Streams {
  Handle child_in, child_out, child_err;  // the child's ends
  Handle write_in, read_out, read_err;    // ours
};

SysResult<void> make_pipe(Handle& read, Handle& write) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return last_fail();
  read = Handle(r);
  write = Handle(w);
  return {};
}

// A pipe for each of the three streams.
SysResult<void> make_pipes(Streams& streams) {
  if (auto made = make_pipe(streams.child_in, streams.write_in); !made) return made;
  if (auto made = make_pipe(streams.read_out, streams.child_out); !made) return made;
  return make_pipe(streams.read_err, streams.child_err);
}

SysResult<Handle> null_device(DWORD access) {
  Handle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
  if (!device.value) return last_fail();
  return device;
}

// The attribute list that hands a new process exactly `handles` and nothing else this
// process holds inheritable.
class InheritedHandles {
 public:
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  SysResult<void> set(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_fail();
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return last_fail();
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The child's own ends, each once, marked inheritable only now: the list names them
// and nothing else, and they are closed here once the child holds its copies.
SysResult<std::vector<HANDLE>> child_handles(const Streams& streams) {
  std::vector<HANDLE> handles;
  for (HANDLE h : {streams.child_in.value, streams.child_out.value, streams.child_err.value}) {
    if (!h || std::find(handles.begin(), handles.end(), h) != handles.end()) continue;
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_fail();
    handles.push_back(h);
  }
  return handles;
}

// `token` restricted to what a signed-in user without elevation holds, whatever the
// shell it came from runs with (an elevated shell where UAC is off): every privilege
// but change-notify dropped, the Administrators group for deny only, medium integrity.
SysResult<Handle> restricted_user_token(HANDLE token) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return last_fail();
  SID_AND_ATTRIBUTES deny_only{administrators, 0};
  HANDLE restricted = nullptr;
  const BOOL made = CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 1, &deny_only, 0, nullptr, 0, nullptr,
                                          &restricted);
  const DWORD made_error = GetLastError();
  FreeSid(administrators);
  if (!made) return sys_fail(made_error);
  Handle owned(restricted);
  SID_IDENTIFIER_AUTHORITY label = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID medium = nullptr;
  if (!AllocateAndInitializeSid(&label, 1, SECURITY_MANDATORY_MEDIUM_RID, 0, 0, 0, 0, 0, 0, 0, &medium))
    return last_fail();
  TOKEN_MANDATORY_LABEL level{};
  level.Label.Sid = medium;
  level.Label.Attributes = SE_GROUP_INTEGRITY;
  const BOOL set = SetTokenInformation(owned.value, TokenIntegrityLevel, &level,
                                       static_cast<DWORD>(sizeof level + GetLengthSid(medium)));
  const DWORD set_error = GetLastError();
  FreeSid(medium);
  if (!set) return sys_fail(set_error);
  return owned;
}

// The token of the desktop user's shell (the process behind the shell window),
// restricted: none of an elevated starter's rights, nor of an elevated shell's. There
// is no unelevated start without it: a missing shell fails the start.
SysResult<Handle> desktop_user_token() {
  HWND shell = GetShellWindow();
  if (!shell) return sys_fail(ERROR_NOT_FOUND);
  DWORD shell_pid = 0;
  GetWindowThreadProcessId(shell, &shell_pid);
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_pid));
  if (!process.value) return last_fail();
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.value, TOKEN_DUPLICATE, &token)) return last_fail();
  Handle shell_token(token);
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(shell_token.value,
                        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                            TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &primary))
    return last_fail();
  Handle shell_primary(primary);
  return restricted_user_token(shell_primary.value);
}

// Starts the program suspended, puts a tied one in the job, then lets it run. An
// unelevated start runs under the desktop user's token (CreateProcessWithTokenW, which
// hands the standard handles of `startup` to the new process); any other start
// inherits its three standard handles and nothing more (a handle list).
SysResult<PROCESS_INFORMATION> create(const ChildRequest& request, DWORD flags, Streams& streams) {
  std::wstring command = command_line_of(request.program, request.args);
  std::wstring environment = environment_block(request.env);
  auto inherited = child_handles(streams);
  if (!inherited) return std::unexpected(inherited.error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.child_in.value;
  startup.StartupInfo.hStdOutput = streams.child_out.value;
  startup.StartupInfo.hStdError = streams.child_err.value;
  PROCESS_INFORMATION process{};
  const DWORD create_flags = flags | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  const std::wstring folder = wide(request.working_folder);
  const wchar_t* current_folder = folder.empty() ? nullptr : folder.c_str();
  if (request.unelevated) {
    auto token = desktop_user_token();
    if (!token) return std::unexpected(token.error());
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    if (!CreateProcessWithTokenW(token->value, 0, wide(request.program).c_str(), command.data(), create_flags,
                                 environment.data(), current_folder, &startup.StartupInfo, &process))
      return last_fail();
  } else {
    InheritedHandles list;
    if (auto set = list.set(std::move(*inherited)); !set) return std::unexpected(set.error());
    startup.lpAttributeList = list.list();
    if (!CreateProcessW(wide(request.program).c_str(), command.data(), nullptr, nullptr, TRUE,
                        create_flags | EXTENDED_STARTUPINFO_PRESENT, environment.data(), current_folder,
                        &startup.StartupInfo, &process))
      return last_fail();
  }
  SysError failure;
  if (!joined_as_requested(request, process, failure)) return std::unexpected(failure);
  ResumeThread(process.hThread);
  // The child holds its ends now.
  streams.child_in = Handle();
  streams.child_out = Handle();
  streams.child_err = Handle();
  return process;
}

// How long the output of a child that ended may still take to arrive.
constexpr std::chrono::seconds kKilledChildDrain{2};

std::string read_to_end(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    out.append(buffer, read);
  return out;
}

// Our end of one of a child's standard streams.
class Win32ChildStream final : public ChildStream {
 public:
  explicit Win32ChildStream(Handle pipe) : pipe_(std::move(pipe)) {}
  SysResult<std::string> read(std::size_t capacity) override {
    std::string out(capacity, '\0');
    DWORD read = 0;
    if (!ReadFile(pipe_.value, out.data(), static_cast<DWORD>(capacity), &read, nullptr)) {
      // The child's end closed: the end of the stream.
      if (GetLastError() == ERROR_BROKEN_PIPE) return std::string();
      return last_fail();
    }
    out.resize(read);
    return out;
  }
  SysResult<void> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(pipe_.value, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return last_fail();
      bytes.remove_prefix(written);
    }
    return {};
  }

 private:
  Handle pipe_;
};

std::unique_ptr<ChildStream> stream_of(Handle& pipe) {
  if (!pipe.value) return nullptr;
  return std::make_unique<Win32ChildStream>(std::move(pipe));
}

class Win32StartedChild final : public StartedChild {
 public:
  // `piped`: the three streams are pipes whose ends the starter takes.
  Win32StartedChild(PROCESS_INFORMATION process, Handle stderr_pipe, Handle stdin_pipe = {}, Handle stdout_pipe = {},
                    bool piped = false)
      : process_(process.hProcess),
        pid_(process.dwProcessId),
        stderr_(std::move(stderr_pipe)),
        stdin_(std::move(stdin_pipe)),
        stdout_(std::move(stdout_pipe)),
        piped_(piped) {
    CloseHandle(process.hThread);
  }
  std::unique_ptr<ChildStream> take_stdin() override { return stream_of(stdin_); }
  std::unique_ptr<ChildStream> take_stdout() override { return stream_of(stdout_); }
  std::unique_ptr<ChildStream> take_stderr() override { return piped_ ? stream_of(stderr_) : nullptr; }
  std::uint32_t pid() const override { return pid_; }
  SysResult<void> terminate(std::uint32_t exit_code) override {
    if (TerminateProcess(process_.value, exit_code)) return {};
    // A process that has ended already counts as ended.
    if (WaitForSingleObject(process_.value, 0) == WAIT_OBJECT_0) return {};
    return last_fail();
  }
  SysResult<void> wait(std::chrono::milliseconds limit) override {
    const DWORD waited = WaitForSingleObject(process_.value, static_cast<DWORD>(limit.count()));
    if (waited == WAIT_TIMEOUT) return sys_fail(ERROR_TIMEOUT);
    if (waited != WAIT_OBJECT_0) return last_fail();
    return {};
  }
  SysResult<std::optional<std::uint32_t>> exit_code() override {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.value, &code)) return last_fail();
    if (code == STILL_ACTIVE && WaitForSingleObject(process_.value, 0) != WAIT_OBJECT_0)
      return std::nullopt;
    return std::optional<std::uint32_t>(code);
  }
  SysResult<std::string> read_stderr_to_end() override {
    if (!stderr_.value) return std::string();
    return read_to_end(stderr_.value);
  }
  SysResult<ChildUsage> usage() override {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (!K32GetProcessMemoryInfo(process_.value, &memory, sizeof memory)) return last_fail();
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process_.value, &created, &exited, &kernel, &user)) return last_fail();
    const auto value = [](const FILETIME& t) {
      return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return ChildUsage{memory.PeakWorkingSetSize, value(kernel), value(user)};
  }

 private:
  Handle process_;
  std::uint32_t pid_;
  Handle stderr_;
  Handle stdin_;
  Handle stdout_;
  bool piped_;
};

}  // namespace

std::wstring command_line_of(const std::string& program, const std::vector<std::string>& args) {
  std::wstring out;
  quote_into(out, wide(program));
  for (const auto& arg : args) {
    out += L' ';
    quote_into(out, wide(arg));
  }
  return out;
}

SysResult<ChildOutcome> Win32ChildPrograms::run(const ChildRequest& request) {
  const RunStop stop(request.stop, ending_.get_token());
  ChildOutcome outcome;
  if (stop.requested()) {
    outcome.exit_code = 1;
    (request.tied_to_starter ? outcome.killed_at_stop : outcome.left_running_at_stop) = true;
    return outcome;
  }
  Streams streams;
  if (auto made = make_pipes(streams); !made) return std::unexpected(made.error());
  auto process = create(request, CREATE_NO_WINDOW, streams);
  if (!process) return std::unexpected(process.error());
  Handle process_handle(process->hProcess);
  CloseHandle(process->hThread);
  // The feeder and the two readers report their end here; the stop wakes the wait for
  // them too.
  std::mutex ends_mutex;
  std::condition_variable ends_changed;
  int reads_left = 2;
  bool fed = false;
  const HANDLE input = streams.write_in.value;
  // Each stream has its own thread, so a child that fills one pipe never blocks. The
  // feeder closes the input once it is all written, under the lock, so that a cancel
  // never reaches a handle closed meanwhile.
  std::thread feeder([&] {
    DWORD written = 0;
    std::string_view rest = request.stdin_data;
    while (!rest.empty() && WriteFile(input, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr))
      rest.remove_prefix(written);
    std::lock_guard lock(ends_mutex);
    streams.write_in = Handle();
    fed = true;
    ends_changed.notify_all();
  });
  auto reader = [&](HANDLE pipe, std::string* out) {
    return std::thread([&ends_mutex, &ends_changed, &reads_left, pipe, out] {
      *out = read_to_end(pipe);
      std::lock_guard lock(ends_mutex);
      --reads_left;
      ends_changed.notify_all();
    });
  };
  std::thread out_reader = reader(streams.read_out.value, &outcome.stdout_data);
  std::thread err_reader = reader(streams.read_err.value, &outcome.stderr_data);
  const auto started = std::chrono::steady_clock::now();
  const DWORD limit = static_cast<DWORD>(request.time_limit.count());
  Handle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  {
    // The stop ends the wait below at once, and a tied child with it, whether or not
    // the child has gone yet; the handles outlive the callback.
    const HANDLE to_end = request.tied_to_starter ? process_handle.value : nullptr;
    const HANDLE stop_event = stopped.value;
    const std::stop_callback at_stop(stop.token(), [to_end, stop_event] {
      if (to_end) TerminateProcess(to_end, 1);
      if (stop_event) SetEvent(stop_event);
    });
    const HANDLE waits[] = {process_handle.value, stopped.value};
    const DWORD waited = WaitForMultipleObjects(stopped.value ? 2 : 1, waits, FALSE, limit);
    if (waited == WAIT_TIMEOUT) {
      TerminateProcess(process_handle.value, 1);
      outcome.killed_at_time_limit = true;
    }
    // A killed child leaves at once unless a driver holds one of its calls in the
    // kernel: the wait for it is bounded like the drain of its output.
    if (waited != WAIT_OBJECT_0 && (request.tied_to_starter || outcome.killed_at_time_limit))
      WaitForSingleObject(process_handle.value, static_cast<DWORD>(kKilledChildDrain.count() * 1000));
  }
  const bool stopped_during_run = !outcome.killed_at_time_limit && stop.requested();
  // A child's pipes can stay open in another process after it ended (a program it
  // started, or, under Wine, its console host): the reads are bounded by the run's
  // time limit whatever ended the wait, and a short while for what is still on its
  // way; a stop, even one that comes meanwhile, cuts them short. What has come by then
  // is the output, and the reads still waiting are cancelled.
  {
    const auto drained = std::chrono::steady_clock::now() + kKilledChildDrain;
    const auto read_deadline =
        stopped_during_run ? (request.tied_to_starter ? drained : std::chrono::steady_clock::now())
                           : std::max(started + request.time_limit, drained);
    // Made before the lock is taken: a stop requested already runs it here at once.
    const std::stop_callback wake(stop.token(), [&] {
      std::lock_guard woken(ends_mutex);
      ends_changed.notify_all();
    });
    std::unique_lock lock(ends_mutex);
    const auto ends_done = [&] { return reads_left == 0 && fed; };
    const auto done_or_stopped = [&] { return ends_done() || (!stopped_during_run && stop.requested()); };
    // A reader between two reads misses a cancel: it is cancelled again until it ends.
    for (bool done = ends_changed.wait_until(lock, read_deadline, done_or_stopped) && ends_done(); !done;
         done = ends_changed.wait_for(lock, std::chrono::milliseconds(50), ends_done)) {
      CancelIoEx(streams.read_out.value, nullptr);
      CancelIoEx(streams.read_err.value, nullptr);
      if (!fed) CancelIoEx(input, nullptr);
    }
  }
  feeder.join();
  out_reader.join();
  err_reader.join();
  // The stop cut the run or the drain of its output short.
  if (stop.requested() && !outcome.killed_at_time_limit) {
    if (!request.tied_to_starter) {
      outcome.left_running_at_stop = true;
      outcome.exit_code = 1;
      return outcome;
    }
    outcome.killed_at_stop = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_handle.value, &code);
  outcome.exit_code = static_cast<int>(code);
  return outcome;
}

SysResult<std::unique_ptr<StartedChild>> Win32ChildPrograms::start(const ChildRequest& request,
                                                                   std::uint32_t creation_flags) {
  Streams streams;
  if (request.pipe_streams) {
    if (auto made = make_pipes(streams); !made) return std::unexpected(made.error());
    auto process = create(request, creation_flags, streams);
    if (!process) return std::unexpected(process.error());
    return std::unique_ptr<StartedChild>(std::make_unique<Win32StartedChild>(
        *process, std::move(streams.read_err), std::move(streams.write_in), std::move(streams.read_out), true));
  }
  auto input = null_device(GENERIC_READ);
  if (!input) return std::unexpected(input.error());
  streams.child_in = std::move(*input);
  if (request.output_file) {
    // Both output streams on duplicates of the caller's open file.
    for (Handle* end : {&streams.child_out, &streams.child_err}) {
      HANDLE copy = nullptr;
      if (!DuplicateHandle(GetCurrentProcess(), handle_of(*request.output_file), GetCurrentProcess(), &copy,
                           0, FALSE, DUPLICATE_SAME_ACCESS))
        return last_fail();
      *end = Handle(copy);
    }
    auto process = create(request, creation_flags, streams);
    if (!process) return std::unexpected(process.error());
    return std::unique_ptr<StartedChild>(std::make_unique<Win32StartedChild>(*process, Handle()));
  }
  auto output = null_device(GENERIC_WRITE);
  if (!output) return std::unexpected(output.error());
  streams.child_out = std::move(*output);
  if (request.pipe_stderr) {
    if (auto made = make_pipe(streams.read_err, streams.child_err); !made)
      return std::unexpected(made.error());
  } else {
    auto error_output = null_device(GENERIC_WRITE);
    if (!error_output) return std::unexpected(error_output.error());
    streams.child_err = std::move(*error_output);
  }
  auto process = create(request, creation_flags, streams);
  if (!process) return std::unexpected(process.error());
  return std::unique_ptr<StartedChild>(
      std::make_unique<Win32StartedChild>(*process, std::move(streams.read_err)));
}

SysResult<std::string> Win32ChildPrograms::current_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return last_fail();
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

std::string Win32SystemPrograms::system_directory() {
  wchar_t path[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return "C:\\Windows\\System32";
  return narrow(std::wstring_view(path, length));
}

SysResult<ChildOutcome> Win32SystemPrograms::run(const ChildRequest& request) {
  return children_.run(request);
}

SysResult<StartedProcess> Win32SystemPrograms::start(const ChildRequest& request,
                                                     std::uint32_t creation_flags) {
  std::wstring command = command_line_of(request.program, request.args);
  std::wstring environment = environment_block(request.env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(wide(request.program).c_str(), command.data(), nullptr, nullptr, FALSE,
                      creation_flags | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &process))
    return last_fail();
  SysError failure;
  if (!joined_as_requested(request, process, failure)) return std::unexpected(failure);
  ResumeThread(process.hThread);
  return StartedProcess{process.dwProcessId, process.dwThreadId,
                        ProcessHandle{reinterpret_cast<std::uintptr_t>(process.hProcess)},
                        ThreadHandle{reinterpret_cast<std::uintptr_t>(process.hThread)}};
}

std::uint32_t Win32ChildPrograms::parent_process_id() {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.value) return 0;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.value, &entry); more;
       more = Process32NextW(snapshot.value, &entry))
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  return 0;
}

}  // namespace kova::platform::win32
