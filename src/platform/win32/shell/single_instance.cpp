// One running desktop per user and logon session on Windows: the first start creates
// the named mutex and the pipe of instance_names.h, the pipe as its first instance (a
// name another process made first is refused, not shared), and listens on it (this
// user only, no remote clients); a later start finds the mutex there, checks that the
// pipe's server is this very program, hands its arguments and working folder over and
// ends. A pipe served by any other program is handed nothing: the start fails and
// names that program. The system closes the mutex with its holder, so a crashed
// instance never blocks the next start. Hand-overs are served one after the other,
// each within its own deadline.
#include <windows.h>

#include <sddl.h>

#include <optional>
#include <thread>

#include "platform/shell/single_instance.h"
#include "platform/win32/shell/instance_names.h"
#include "platform/win32/win32_children.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr auto kPoll = 10ms;
// How often a start knocks again on a holder that answered it is ending.
constexpr auto kEndingPoll = 100ms;
constexpr std::size_t kMaxLineBytes = 1u << 20;
// The pipe is this user's alone: full access for the owner, nobody else.
constexpr const wchar_t* kOwnerOnly = L"D:P(A;;GA;;;OW)";

std::string identifier_of(const std::string& socket_path) {
  std::string name = socket_path.substr(socket_path.find_last_of("/\\") + 1);
  if (name.ends_with(".sock")) name.resize(name.size() - 5);
  return name;
}

Error win32_error(std::string_view step, const std::string& name, DWORD code) {
  return Error{"single instance: " + std::string(step) + " " + name + " (os error " +
               std::to_string(code) + ")"};
}

struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle) CloseHandle(handle);
  }
};

// Overlapped I/O on `file` bounded by `deadline` (and by `stop`, when given).
bool finish_io(HANDLE file, OVERLAPPED& io, BOOL started, DWORD& moved, SteadyTime deadline,
               HANDLE stop) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const HANDLE waits[] = {io.hEvent, stop};
  const DWORD waited = WaitForMultipleObjects(
      stop ? 2 : 1, waits, FALSE, static_cast<DWORD>(std::max<long long>(0, left.count())));
  if (waited != WAIT_OBJECT_0) {
    CancelIoEx(file, &io);
    GetOverlappedResult(file, &io, &moved, TRUE);
    return false;
  }
  return GetOverlappedResult(file, &io, &moved, FALSE) != 0;
}

bool write_all(HANDLE file, std::string_view data, SteadyTime deadline) {
  OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (!data.empty()) {
    OVERLAPPED io{};
    io.hEvent = event.handle;
    DWORD written = 0;
    const BOOL started =
        WriteFile(file, data.data(), static_cast<DWORD>(data.size()), nullptr, &io);
    if (!finish_io(file, io, started, written, deadline, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Up to the first newline (not kept); nullopt on timeout, end first, or excess.
std::optional<std::string> read_line(HANDLE file, SteadyTime deadline, HANDLE stop) {
  OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxLineBytes) {
    OVERLAPPED io{};
    io.hEvent = event.handle;
    DWORD read = 0;
    const BOOL started = ReadFile(file, buffer, sizeof buffer, nullptr, &io);
    if (!finish_io(file, io, started, read, deadline, stop) || read == 0) return std::nullopt;
    line.append(buffer, read);
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// The pipe as its one and first instance: a name that already exists, whoever made
// it, fails (ERROR_ACCESS_DENIED; Wine ignores the flag).
HANDLE create_first_pipe(const std::wstring& pipe) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1, &descriptor,
                                                       nullptr);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE server = CreateNamedPipeW(
      pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
      descriptor ? &attributes : nullptr);
  const DWORD code = GetLastError();
  if (descriptor) LocalFree(descriptor);
  SetLastError(code);
  return server == INVALID_HANDLE_VALUE ? nullptr : server;
}

// Whether two paths name one file (however each is spelled).
bool same_file(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::wstring* paths[] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    OwnedHandle file(CreateFileW(paths[i]->c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.handle || !GetFileInformationByHandle(file.handle, &info[i])) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// Why the pipe's server must not be handed this start (it is not this program, or
// cannot be told); nullopt when it is this program, whose process is then `server`.
std::optional<std::string> foreign_server(HANDLE client, const std::wstring& pipe, ULONG& server) {
  const std::string name = win32::narrow(pipe);
  if (!GetNamedPipeServerProcessId(client, &server))
    return "single instance: the server of " + name + " cannot be told (os error " +
           std::to_string(GetLastError()) + "); nothing was handed over";
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!process.handle || !QueryFullProcessImageNameW(process.handle, 0, image.data(), &length))
    return "single instance: the program of process " + std::to_string(server) + ", the server of " + name +
           ", cannot be read (os error " + std::to_string(GetLastError()) + "); nothing was handed over";
  image.resize(length);
  const auto ours = win32::Win32ChildPrograms().current_executable();
  if (ours && same_file(image, win32::wide(*ours))) return std::nullopt;
  return "single instance: " + name + " is served by " + win32::narrow(image) + " (process " +
         std::to_string(server) + "), not by this program; nothing was handed over";
}

enum class Knock { Answered, Ending, Unconfirmed, NobodyThere, Refused, Failed };

Knock knock(const std::wstring& pipe, const std::string& line, std::chrono::milliseconds peer_wait,
            Error* error) {
  OwnedHandle client(CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!client.handle) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PIPE_BUSY) return Knock::NobodyThere;
    *error = win32_error("connect to", win32::narrow(pipe), code);
    return Knock::Failed;
  }
  // Nothing goes to a process that only took the name: it would end this start as if
  // the desktop were running.
  ULONG server = 0;
  if (auto refusal = foreign_server(client.handle, pipe, server)) {
    *error = Error{*refusal};
    return Knock::Refused;
  }
  const SteadyTime deadline = std::chrono::steady_clock::now() + peer_wait;
  // The user just started this process, so it may bring a window forward; the first
  // instance shows its window for this start and needs that right handed on.
  AllowSetForegroundWindow(server);
  if (write_all(client.handle, line, deadline)) {
    auto ack = read_line(client.handle, deadline, nullptr);
    if (ack && *ack + "\n" == kInstanceTaken) return Knock::Answered;
    if (ack && *ack + "\n" == kInstanceEnding) return Knock::Ending;
  }
  *error = Error{"single instance: the running instance did not confirm the hand-over"};
  return Knock::Unconfirmed;
}

}  // namespace

struct SingleInstance::State {
  std::string path;
  std::wstring pipe;
  HANDLE server = nullptr;  // the pipe's one instance
  HANDLE mutex = nullptr;
  HANDLE stop = nullptr;
  std::chrono::milliseconds peer_wait{};
  Receiver receiver;
  EndingQuery ending;
  std::thread listener;
};

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& socket_path,
                                                    const InstanceMessage& ours,
                                                    const ClaimTiming& timing) {
  const std::string identifier = identifier_of(socket_path);
  const std::wstring mutex_name = win32::instance_mutex_name(identifier);
  const std::wstring pipe = win32::instance_pipe_name(identifier);
  if (pipe.empty()) return fail(win32_error("name the pipe of", identifier, GetLastError()));
  const std::string line = encode_instance_message(ours) + "\n";
  const auto stop_waiting = std::chrono::steady_clock::now() + timing.listen_wait;
  int unconfirmed = 0;
  bool waiting_told = false;
  bool said_ending = false;
  while (true) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (!mutex) return fail(win32_error("create the mutex", identifier, GetLastError()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      const HANDLE server = create_first_pipe(pipe);
      if (!server) {
        const DWORD code = GetLastError();
        CloseHandle(mutex);
        // The pipe of an instance that has just ended may linger a moment; one that
        // stays belongs to another process, which must not hear later starts.
        if (std::chrono::steady_clock::now() >= stop_waiting)
          return fail("single instance: another process holds the pipe " + win32::narrow(pipe) +
                      " (os error " + std::to_string(code) + "); nothing was started");
        std::this_thread::sleep_for(kPoll);
        continue;
      }
      auto state = std::make_unique<State>();
      state->path = socket_path;
      state->pipe = pipe;
      state->server = server;
      state->mutex = mutex;
      state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      state->peer_wait = timing.peer_wait;
      return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state))), false};
    }
    CloseHandle(mutex);
    Error error;
    const Knock knocked = knock(pipe, line, timing.peer_wait, &error);
    switch (knocked) {
      case Knock::Answered:
        return Claim{nullptr, true};
      case Knock::Failed:
        return fail(std::move(error));
      case Knock::Refused:
        return fail(error.message + "; nothing was started");
      case Knock::Unconfirmed:
        // It takes the connection but never answers: it hangs.
        if (++unconfirmed >= timing.hand_over_attempts) return Claim{nullptr, false, false, true};
        break;
      case Knock::Ending:
      case Knock::NobodyThere:
        // The holder is starting, on its way out, or it hangs without listening.
        said_ending = said_ending || knocked == Knock::Ending;
        if (std::chrono::steady_clock::now() >= stop_waiting) return Claim{nullptr, false, said_ending, !said_ending};
        if (!waiting_told && timing.waiting) timing.waiting();
        waiting_told = true;
        std::this_thread::sleep_for(knocked == Knock::Ending ? kEndingPoll : kPoll);
        break;
    }
  }
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

const std::string& SingleInstance::path() const { return state_->path; }

SingleInstance::~SingleInstance() {
  if (state_->listener.joinable()) {
    SetEvent(state_->stop);
    state_->listener.join();
  }
  CloseHandle(state_->stop);
  CloseHandle(state_->server);
  // Last: a start that finds the mutex gone must find no pipe of ours left.
  if (state_->mutex) CloseHandle(state_->mutex);
}

// The pipe ends with the process.
void SingleInstance::remove_socket_file() {}

bool SingleInstance::answers_ending() const {
  return ending_for_good_ || (state_->ending && state_->ending());
}

void SingleInstance::start(Receiver receiver, EndingQuery ending) {
  if (state_->listener.joinable()) return;
  state_->receiver = std::move(receiver);
  state_->ending = std::move(ending);
  state_->listener = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  const HANDLE server = state_->server;
  OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (WaitForSingleObject(state_->stop, 0) != WAIT_OBJECT_0) {
    OVERLAPPED io{};
    io.hEvent = event.handle;
    ResetEvent(event.handle);
    bool connected = ConnectNamedPipe(server, &io) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected && GetLastError() == ERROR_IO_PENDING) {
      const HANDLE waits[] = {event.handle, state_->stop};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(server, &io);
        DWORD ignored = 0;
        GetOverlappedResult(server, &io, &ignored, TRUE);
        break;
      }
      DWORD ignored = 0;
      connected = GetOverlappedResult(server, &io, &ignored, FALSE) != 0;
    }
    if (connected) {
      const SteadyTime deadline = std::chrono::steady_clock::now() + state_->peer_wait;
      if (auto line = read_line(server, deadline, state_->stop)) {
        if (auto message = decode_instance_message(*line)) {
          const bool ending = answers_ending();
          if (!ending && state_->receiver) state_->receiver(std::move(*message));
          if (write_all(server, ending ? kInstanceEnding : kInstanceTaken, deadline)) FlushFileBuffers(server);
        }
      }
    } else if (WaitForSingleObject(state_->stop, static_cast<DWORD>(kPoll.count())) == WAIT_OBJECT_0) {
      // A client that left before it was heard (ERROR_NO_DATA) frees the instance
      // below; a pause keeps any other failure from spinning.
      break;
    }
    DisconnectNamedPipe(server);
  }
}

}  // namespace kova::platform::shell
