// The contract's backend in the Windows build: the machine the test runs on (under
// Wine in CI), a scratch folder of its own in the user's temporary folder per case.
#include "platform/win32/win32_host.h"
#include "platform_contract/contract_machine.h"

#include <array>
#include <set>

namespace kova::contract {
namespace {

// What Wine does not do as Windows does; the cases that need it are skipped under it.
const std::set<std::string, std::less<>> kUnprovenUnderWine = {
    // Wine's ActivateAudioInterfaceAsync completes, but has no "VAD\Process_Loopback"
    // device: the activation answers ERROR_FILE_NOT_FOUND.
    "process_loopback_device",
    // Wine renames a folder while a file below it is open; Windows refuses with
    // ERROR_ACCESS_DENIED.
    "rename_above_open_file",
    // Wine keeps a file's security descriptor only where the host's file system takes
    // extended attributes; elsewhere it reads back one made from the Unix mode, so a
    // folder made with its own access list does not keep it and is refused.
    "protected_folder_access_list",
    // Wine's RegisterTask refuses a definition it cannot read with a code of its own
    // (0x80041317) where Windows answers SCHED_E_MALFORMEDXML.
    "malformed_task_definition_code",
    // Wine's RegSetValueExW adds the terminator a string value was set without.
    "unterminated_registry_string",
    // A second instance of a pipe made with FILE_FLAG_FIRST_PIPE_INSTANCE fails with
    // ERROR_PIPE_BUSY under Wine, ERROR_ACCESS_DENIED on Windows.
    "first_pipe_instance_refusal",
    // Wine's AdjustTokenPrivileges reports a privilege it left as it was among the
    // earlier states; Windows reports only the ones it changed.
    "unchanged_privilege_not_reported",
    // Wine without a desktop of its own has no notification area: Shell_NotifyIconW
    // adds no icon.
    "notification_area",
    // Wine's kernel32 has no GetProcessDefaultCpuSets / GetThreadSelectedCpuSets.
    "cpu_set_assignments",
    // Wine's kernel32 has no GetProcessInformation, and its SetProcessInformation
    // knows neither the memory priority nor power throttling.
    "memory_priority",
    "power_throttling",
    // Wine's NtQueryInformationProcess does not know ProcessIoPriority.
    "io_priority",
    // Wine's GetProcessHandleCount answers 0 handles.
    "process_handle_count",
    // Wine's SetThreadPriority wants THREAD_SET_INFORMATION where Windows takes the
    // limited right.
    "limited_thread_set_right",
    // Wine sets the realtime class without SeIncreaseBasePriorityPrivilege.
    "realtime_needs_privilege",
    // Wine's service manager keeps no delayed automatic start.
    "delayed_auto_start",
    // Wine's configuration manager answers CR_FAILURE for every device it is asked
    // to locate.
    "device_nodes",
    // Wine's powrprof has no scheme store: it lacks most of the calls.
    "power_schemes",
    // Wine's PDH knows a few fixed counters, not the processor information ones.
    "pdh_processor_information",
    // Wine's gdi32 has no D3DKMT scheduling priority calls.
    "gpu_scheduling_priority",
    // Wine without a desktop of its own has no desktop window: CreateWindowExW of a
    // top-level window fails with ERROR_INVALID_WINDOW_HANDLE.
    "top_level_windows",
    // Wine's ETW calls are stubs that answer success and trace nothing.
    "trace_sessions",
    // The contract starts no TLS server: WinHTTP's certificate and host-name checks
    // are met only by a run against real hosts.
    "tls_certificate_checks",
    // Wine 8's prefix is a Windows 7 unless told otherwise, and its RtlGetVersion
    // fills a structure of any size it is given where Windows refuses all but two.
    "windows_10_version",
    "rtl_version_size_check",
    // Wine's sound drivers find no device in a prefix without a sound card or a
    // PulseAudio server: it lists no endpoint, so no stream can be opened. (The
    // Wine tests give it ALSA's null device, tests/wine/null-sound.conf.)
    "audio_endpoints",
    // Wine 8's shared streams take any PCM format and convert it, where Windows
    // takes the mix format only.
    "shared_mode_format_check",
    // Wine 8 has no loopback streams: it takes the flag on any endpoint and opens an
    // ordinary stream, which hands out no capture client on a render endpoint.
    "loopback_streams",
    // Wine's IMMDeviceEnumerator::GetDevice answers E_INVALIDARG for an id it does
    // not know; Windows answers E_NOTFOUND.
    "unknown_endpoint_not_found",
};

// Wine's ntdll exports its version; Windows' does not.
bool under_wine(platform::Platform& platform) {
  auto ntdll = platform.libraries.load_library("ntdll.dll");
  return ntdll && platform.libraries.get_proc_address(*ntdll, "wine_get_version").has_value();
}

void remove_tree(platform::Platform& platform, const std::string& folder) {
  if (auto entries = platform.directories.list(folder)) {
    for (const auto& entry : *entries) {
      const std::string path = folder + "\\" + entry.name;
      if (entry.is_directory)
        remove_tree(platform, path);
      else
        (void)platform.files.delete_file(path);
    }
  }
  (void)platform.files.remove_directory(folder);
}

class Win32ContractMachine final : public ContractMachine {
 public:
  Win32ContractMachine() {
    std::array<std::uint8_t, 8> bytes{};
    host_.platform().random.fill(bytes);
    std::string name = "kova-contract-";
    for (const auto b : bytes)
      name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
    auto temp = host_.platform().environment.temp_folder();
    scratch_ = (temp ? *temp : std::string("C:\\")) + name;
    EXPECT_TRUE(host_.platform().files.create_directory(scratch_).has_value()) << scratch_;
  }
  ~Win32ContractMachine() override { remove_tree(host_.platform(), scratch_); }
  platform::Platform& platform() override { return host_.platform(); }
  const std::string& scratch_folder() override { return scratch_; }
  bool proves(std::string_view behaviour) const override {
    return !(under_wine_ && kUnprovenUnderWine.contains(behaviour));
  }
  platform::HttpClient& outside_http() override { return host_.platform().http; }

 private:
  platform::win32::Win32Host host_;
  bool under_wine_ = under_wine(host_.platform());
  std::string scratch_;
};

}  // namespace

std::unique_ptr<ContractMachine> open_contract_machine(const std::string&) {
  return std::make_unique<Win32ContractMachine>();
}

namespace {

class Win32ContractChildMachine final : public ContractChildMachine {
 public:
  platform::Platform& platform() override { return host_.platform(); }

 private:
  platform::win32::Win32Host host_;
};

}  // namespace

std::unique_ptr<ContractChildMachine> open_contract_child_machine() {
  return std::make_unique<Win32ContractChildMachine>();
}

}  // namespace kova::contract
