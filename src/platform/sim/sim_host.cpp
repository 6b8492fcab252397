/*
 * Builds a complete simulated machine and hands it out as a Platform. Opening picks a clock, makes
 * the host folders, loads or seeds the machine's state, settles the variables, then constructs the
 * areas in dependency order and gathers references to them in the Platform. The areas share one
 * machine, one clock and one fault plan, so a change made through one can be seen through another.
 * A second way in translates the process environment into options first and arms faults last.
 * Teardown runs the other way: worker threads, Platform, areas.
 */
#include "platform/sim/sim_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/posix/children.h"
#include "platform/posix/clock.h"
#include "platform/posix/files.h"
#include "platform/posix/http_client.h"
#include "platform/posix/pipes.h"
#include "platform/posix/random.h"
#include "platform/posix/task_pool.h"
#include "platform/posix/threads.h"
#include "platform/sim/devices/sim_devices.h"
#include "platform/sim/files/sim_pipes.h"
#include "platform/sim/processes/program_images.h"
#include "platform/sim/machine/process_liveness.h"
#include "platform/sim/processes/sim_children.h"
#include "platform/sim/files/sim_directories.h"
#include "platform/sim/trace/sim_event_trace.h"
#include "platform/sim/files/host_folders.h"
#include "platform/sim/files/sim_files.h"
#include "platform/sim/services/sim_msiexec.h"
#include "platform/sim/presentmon/sim_release_server.h"
#include "platform/sim/presentmon/sim_presentmon.h"
#include "platform/sim/presentmon/sim_presentmon_areas.h"
#include "platform/sim/timing/sim_timing.h"
#include "platform/sim/timing/sim_waitable_timers.h"
#include "platform/sim/timing/manual_clock.h"
#include "platform/sim/timing/patient_clock.h"
#include "platform/sim/services/sim_task_scheduler.h"
#include "platform/sim/desktop/sim_raw_input.h"
#include "platform/sim/desktop/sim_window_messages.h"

// POSIX leaves the declaration of environ to the program; it is needed to find variables by
// prefix, which getenv cannot do.
extern char** environ;

namespace kova::platform::sim {
namespace {

// The built-in profile, decoded once per process: every fresh root of a process (a
// test binary opens hundreds) starts from the same state.
Result<MachineState> default_profile_state() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed decode is kept too, so later calls return the same error. Callers receive a copy and
  // can change it without touching the next root's start.
  static const Result<MachineState> decoded = []() -> Result<MachineState> {
    auto state = decode_machine_state(default_machine_profile());
    if (!state) return fail("模拟机器配置文件无效: " + state.error().message);
    return state;
  }();
  return decoded;
}

constexpr const char* kStoreFile = "machine.db";
constexpr const char* kProgramImageFile = "machine.program";
// The single state file earlier versions rewrote whole; imported once, then kept aside.
constexpr const char* kOlderStateFile = "machine-state.json";
constexpr const char* kImportedSuffix = ".imported";
// The same folder twice: this form is joined to the host root, the next one to the machine's
// drive. They have to change together, or the accessors would point at a different folder from the
// one the machine's variables name.
constexpr const char* kUserFolder = "Users/Player";
constexpr const char* kMachineUserFolder = "Users\\Player";

// Unset gives nullopt, while a variable set to nothing gives an empty string; callers that treat
// the two alike test for empty themselves.
std::optional<std::string> real_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Empty variables count as unset. XDG_DATA_HOME=/data gives /data/kova/sim; without it
// HOME=/home/u gives /home/u/.local/share/kova/sim; with neither, the root falls under /tmp.
std::string default_root() {
  if (auto v = real_env("XDG_DATA_HOME"); v && !v->empty()) return *v + "/kova/sim";
  if (auto home = real_env("HOME"); home && !home->empty()) return *home + "/.local/share/kova/sim";
  return "/tmp/kova-sim";
}

}  // namespace

// Owns the parts the Platform refers to. Those that need constructor arguments are held by pointer
// and filled one by one in open(), so after an early failure many are still null. Members are
// destroyed in reverse order of declaration, so a member's place decides what is still alive when
// it goes; keep that in mind before moving one.
struct SimHost::Areas {
  posix::RealClock real_clock;
  PatientClock patient_clock;
  // The waits: the scheduler clock itself, or waits that follow the program's clock.
  // Made first, so that it outlasts every area that uses the clock.
  std::unique_ptr<SimWaits> own_waits;
  posix::PosixFileSystem host_files;
  posix::SystemRandom system_random;
  posix::PosixThreads threads;
  posix::PosixChildPrograms children;
  std::unique_ptr<SimFileSystem> files;
  std::unique_ptr<SimEnvironment> environment;
  std::unique_ptr<ScriptedRandom> random;
  std::unique_ptr<SimLibraries> libraries;
  std::unique_ptr<SimRunningProcess> running;
  std::unique_ptr<SimToken> token;
  std::unique_ptr<SimProcesses> processes;
  std::unique_ptr<SimUserWindows> windows;
  // Its threads start with the first task, so a tool-mode start pays nothing.
  std::unique_ptr<posix::ThreadTaskPool> pool;
  std::unique_ptr<SimRegistry> registry;
  std::unique_ptr<SimSecurity> security;
  std::unique_ptr<SimPriorities> priorities;
  std::unique_ptr<SimNtdllTimer> ntdll_timer;
  std::unique_ptr<SimSystemPrograms> system_programs;
  std::unique_ptr<SimDirectories> directories;
  std::unique_ptr<SimDevices> devices;
  std::unique_ptr<SimBootIdentity> boot;
  std::unique_ptr<SimPerformanceTiming> timing;
  std::unique_ptr<SimWaitableTimers> waitable_timers;
  std::unique_ptr<SimChildPrograms> sim_children;
  std::unique_ptr<ManualClock> virtual_clock;
  // Not an owner: it points either at the caller's scheduler or at own_waits. It may be null while
  // open() is choosing the clock, but is set before audio and the Platform are built.
  SimWaits* waits = nullptr;
  std::unique_ptr<SimCoreAudio> audio;
  std::unique_ptr<SimServices> services;
  std::unique_ptr<SimPowerSchemes> power;
  std::unique_ptr<SimPowerShell> powershell;
  std::unique_ptr<SimWebViews> web_views;
  std::unique_ptr<SimTray> tray;
  std::unique_ptr<SimWindowIcons> window_icons;
  // Named mutexes and pipes are the host's, kept in the machine's run folder, so the
  // real processes on one machine meet there.
  std::unique_ptr<posix::PosixPipes> pipes;
  std::unique_ptr<SimPipes> sim_pipes;
  std::unique_ptr<SimCpuSets> cpu_sets;
  std::unique_ptr<SimNtdllInformation> ntdll_information;
  std::unique_ptr<SimMemoryArea> memory;
  std::unique_ptr<SimGpuArea> gpu;
  std::unique_ptr<SimPdh> pdh;
  std::unique_ptr<SimDesktopDialogs> dialogs;
  std::unique_ptr<SimShellIcons> shell_icons;
  std::unique_ptr<SimProcessCounters> process_counters;
  std::unique_ptr<SimWebViewProcesses> web_view_processes;
  std::unique_ptr<SimFileVersions> file_versions;
  std::unique_ptr<SimTrust> trust;
  std::unique_ptr<SimPresentMonApi> presentmon_api;
  std::unique_ptr<SimEventTracing> event_tracing;
  posix::CurlHttpClient curl;
  std::unique_ptr<SimHttpClient> http;
  std::unique_ptr<SimWindowMessages> window_messages;
  std::unique_ptr<SimRawInput> raw_input;
  std::unique_ptr<SimNativeWindows> native_windows;
  std::unique_ptr<SimDirect3D11> direct3d11;
  std::unique_ptr<SimDeviceIo> device_io;
  std::unique_ptr<SimFirmwareTables> firmware;
  std::unique_ptr<SimProcessorIdentity> processor_identity;
  std::unique_ptr<SimNetworkInterfaces> network_interfaces;
  std::unique_ptr<SimDataProtection> data_protection;
  std::unique_ptr<SimShellExecutor> shell_execute;
  std::unique_ptr<SimWebView2Loader> webview2_loader;
  std::unique_ptr<SimTaskScheduler> task_scheduler;
};

// The pool is stopped first, so its tasks end while the areas they may use still exist. Both
// pointers are tested because open() can fail before the pool is made, and the half-built host is
// then destroyed here. The Platform goes ahead of the areas since it was built from references to
// them.
SimHost::~SimHost() {
  if (areas_ && areas_->pool) areas_->pool->shutdown();
  // The areas go before the machine they act on: a thread that ends late finds the
  // running process gone, not a machine half taken down.
  platform_.reset();
  areas_.reset();
}

// This accessor and the ones below dereference without a check. They hold for a host that open()
// has returned, and the references last no longer than the host.
SimEnvironment& SimHost::environment() { return *areas_->environment; }
SimLibraries& SimHost::libraries() { return *areas_->libraries; }
SimProcesses& SimHost::processes() { return *areas_->processes; }
SimRunningProcess& SimHost::running_process() { return *areas_->running; }
ScriptedRandom& SimHost::random() { return *areas_->random; }
SimRegistry& SimHost::registry() { return *areas_->registry; }
SimSecurity& SimHost::security() { return *areas_->security; }
SimPriorities& SimHost::priorities() { return *areas_->priorities; }
SimCpuSets& SimHost::cpu_sets() { return *areas_->cpu_sets; }
SimNtdllInformation& SimHost::ntdll_information() { return *areas_->ntdll_information; }
SimMemoryArea& SimHost::memory() { return *areas_->memory; }
SimGpuArea& SimHost::gpu() { return *areas_->gpu; }
SimNativeWindows& SimHost::native_windows() { return *areas_->native_windows; }
SimPdh& SimHost::pdh() { return *areas_->pdh; }
SimProcessCounters& SimHost::process_counters() { return *areas_->process_counters; }
SimDeviceIo& SimHost::device_io() { return *areas_->device_io; }
SimFirmwareTables& SimHost::firmware() { return *areas_->firmware; }
SimCoreAudio& SimHost::audio() { return *areas_->audio; }
SimWaits& SimHost::waits() { return *areas_->waits; }
SimDesktopDialogs& SimHost::dialogs() { return *areas_->dialogs; }
SimNtdllTimer& SimHost::ntdll_timer() { return *areas_->ntdll_timer; }
SimPerformanceTiming& SimHost::timing() { return *areas_->timing; }
SimSystemPrograms& SimHost::system_programs() { return *areas_->system_programs; }
SimTaskScheduler& SimHost::task_scheduler() { return *areas_->task_scheduler; }
SimDevices& SimHost::devices() { return *areas_->devices; }
SimServices& SimHost::services() { return *areas_->services; }
SimPowerSchemes& SimHost::power() { return *areas_->power; }
SimPowerShell& SimHost::powershell() { return *areas_->powershell; }
SimWebViews& SimHost::web_views() { return *areas_->web_views; }
SimTray& SimHost::tray() { return *areas_->tray; }
SimWindowIcons& SimHost::window_icons() { return *areas_->window_icons; }
SimShellIcons& SimHost::shell_icons() { return *areas_->shell_icons; }
// A host path under the root with forward slashes, unlike the string named appdata in open(),
// which is the same folder as programs on the machine see it.
std::string SimHost::appdata_folder() const { return root_ + "/" + kUserFolder + "/AppData/Roaming"; }
std::string SimHost::local_appdata_folder() const { return root_ + "/" + kUserFolder + "/AppData/Local"; }
std::string SimHost::temp_folder() const { return local_appdata_folder() + "/Temp"; }
// A path that has no place under the root gives an empty string, so callers must test for that
// before using the result as a file name.
std::string SimHost::host_file(const std::string& machine_path) const {
  return host_path_of(root_, machine_path).value_or("");
}

// The order of the steps matters: the machine needs the clock, seeding needs the folders, the
// variables need the machine, and the areas need all of them. Any failure returns early, and the
// partly built host cleans up through its destructor.
Result<std::unique_ptr<SimHost>> SimHost::open(SimHostOptions options) {
  std::unique_ptr<SimHost> host(new SimHost());
  host->root_ = options.root;
  host->areas_ = std::make_unique<Areas>();
  Areas& a = *host->areas_;
  // The caller's scheduler comes before everything else. One is made here only when scheduler time
  // is asked for and the caller brought no clock, and it starts at the host's present time.
  if (options.scheduler) {
    a.waits = options.scheduler;
  } else if (options.scheduler_time && !options.clock) {
    a.own_waits = std::make_unique<SimWaits>(a.real_clock.precise_filetime());
    a.waits = a.own_waits.get();
  }
  // Skipped when a scheduler was chosen above, since that one is already the clock.
  if (options.virtual_time && !options.clock && !a.waits)
    a.virtual_clock = std::make_unique<ManualClock>(a.real_clock.precise_filetime());
  // First match wins: scheduler, caller's clock, virtual, patient, real. With virtual_time and
  // patient_time both set, the virtual clock is used; with the caller's clock and scheduler_time
  // both set, the caller's clock is, because no scheduler was made above. The casts give the
  // branches one common type, which the conditional operator requires.
  Clock& clock = a.waits                ? static_cast<Clock&>(*a.waits)
                 : options.clock        ? *options.clock
                 : a.virtual_clock      ? static_cast<Clock&>(*a.virtual_clock)
                 : options.patient_time ? static_cast<Clock&>(a.patient_clock)
                                        : static_cast<Clock&>(a.real_clock);

  // The user's folders as the machine names them, on its drive; their host folders
  // are under the root.
  const std::string drive = std::string(kSystemDrive) + "\\";
  // If the drive is C:, this is C:\Users\Player, and the paths built from it below stay in the
  // machine's form until host_folder translates them.
  const std::string user_folder = drive + kMachineUserFolder;
  const std::string appdata = user_folder + "\\AppData\\Roaming";
  const std::string local_appdata = user_folder + "\\AppData\\Local";
  const std::string temp = local_appdata + "\\Temp";
  const std::string program_files = drive + "Program Files";
  const std::string program_data = drive + "ProgramData";
  // Used twice: its folders are created on the host below, and the environment later answers
  // known-folder queries from it. A folder added here therefore exists from the start.
  const std::map<KnownFolder, std::string> known_folders{
      {KnownFolder::RoamingAppData, appdata},
      {KnownFolder::LocalAppData, local_appdata},
      {KnownFolder::Startup, appdata + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {KnownFolder::ProgramFiles, program_files},
      {KnownFolder::Documents, user_folder + "\\Documents"},
      {KnownFolder::Music, user_folder + "\\Music"},
  };
  // The machine holds the user's files and its store: only this user may enter it.
  make_host_folders(a.host_files, host->root_);
  // Sets mode 0700 explicitly, whatever the umask gave or an existing root had, and does so before
  // the store or any program image is written.
  if (::chmod(host->root_.c_str(), S_IRWXU) != 0)
    return fail("模拟机器目录无法设为私有 (" + host->root_ + "): " + std::strerror(errno));
  // The result is dereferenced unchecked, which relies on each folder passed in being built from
  // the machine's own drive.
  const auto host_folder = [&](const std::string& folder) { return *host_path_of(host->root_, folder); };
  for (const auto& [id, folder] : known_folders) make_host_folders(a.host_files, host_folder(folder));
  // These are not in the known-folder map, so they have to be created separately.
  for (const auto& folder : {temp, drive + "Windows\\System32", program_data})
    make_host_folders(a.host_files, host_folder(folder));

  // The machine: the store under the root, which a fresh root fills from the state
  // file an earlier version left, else from the machine profile.
  const std::string store_path = host->root_ + "/" + kStoreFile;
  const std::string older_state = host->root_ + "/" + kOlderStateFile;
  // Picks the first starting state available: the older state file (for a persistent machine
  // only), the caller's seed, the profile named by KOVA_SIM_PROFILE, then the built-in one. The
  // lambda may be kept by the machine after open() returns, so the path, seed and flag are copied
  // in; the areas can be captured by reference because they live on the heap.
  auto profile_state = [&a, older_state, given = options.seed, persist = options.persist_state]() -> Result<MachineState> {
    if (persist) {
      // An older file that cannot be read is passed over, but one that reads and does not decode
      // ends the opening with an error. Falling through there would start the root from a profile
      // in place of the saved state.
      if (auto saved = a.host_files.read_file(older_state)) {
        auto decoded = decode_machine_state(*saved);
        if (!decoded) return fail("模拟机器状态文件无法读取: " + decoded.error().message);
        return decoded;
      }
    }
    // A seed given by the caller hides KOVA_SIM_PROFILE, so that variable cannot alter a machine
    // whose state was handed in.
    if (given) return *given;
    if (auto path = real_env("KOVA_SIM_PROFILE"); path && !path->empty()) {
      auto text = a.host_files.read_file(*path);
      // Named as given, so a mistyped name shows which file was looked for.
      if (!text) return fail("模拟机器配置文件 " + *path + " 无法读取: " + os_error_text(text.error()));
      auto decoded = decode_machine_state(*text);
      if (!decoded) return fail("模拟机器配置文件 " + *path + " 无效: " + decoded.error().message);
      return decoded;
    }
    return default_profile_state();
  };
  // The programs a fresh machine runs have their files on its drive.
  auto seed = [&a, profile_state, root = host->root_]() -> Result<MachineState> {
    // Images are placed only for a state that decoded, since the state says which programs there
    // are; an error passes through untouched.
    auto state = profile_state();
    if (state) place_program_images(a.host_files, root, *state);
    return state;
  };
  // A persistent machine is given the seed as a function to call when its store is empty, together
  // with the paths it shares with other processes on the same root. The other kind takes a
  // finished state and is handed no store path.
  if (options.persist_state) {
    host->machine_ = std::make_unique<SimMachine>(
        SharedMachine{.store_path = store_path,
                      .liveness_path = host->root_ + "/" + kSimLivenessFile,
                      .program_image_path = host->root_ + "/" + kProgramImageFile,
                      .seed = seed,
                      .parent_pid = options.parent_pid,
                      .own_pid = options.own_pid,
                      .unelevated = options.unelevated},
        clock,
        host->faults_);
    // A fresh root is seeded now, so a bad profile is reported here; an existing store
    // is read only by the areas a process uses, when it uses them.
    const auto store_file = a.host_files.metadata(store_path);
    // A store file of size 0 counts as fresh, the same as a missing one.
    if (!store_file || store_file->size == 0) {
      if (auto opened = host->machine_->open_store(); !opened) return fail(opened.error());
    }
    // Must follow open_store(): seeding a fresh root reads the older file, and moving it away
    // earlier would hide it. machine-state.json becomes machine-state.json.imported, so the next
    // start no longer finds it under its old name. A failed rename does not fail the opening.
    if (a.host_files.metadata(older_state))
      (void)a.host_files.replace_file(older_state, older_state + kImportedSuffix);
  } else {
    auto state = seed();
    if (!state) return fail(state.error());
    host->machine_ = std::make_unique<SimMachine>(std::move(*state), clock, host->faults_);
  }

  // The Windows folder in the form the machine's image paths use, so a process under
  // it reads as under it; the machine's files take that form too.
  const std::string windows_folder = std::string(kSystemDrive) + "\\Windows";
  // TEMP and TMP name one folder, and windir and SystemRoot another, so programs that read either
  // of a pair agree.
  VariableMap vars{
      {"APPDATA", appdata},
      {"LOCALAPPDATA", local_appdata},
      {"TEMP", temp},
      {"TMP", temp},
      {"USERPROFILE", user_folder},
      {"windir", windows_folder},
      {"SystemRoot", windows_folder},
      {"ProgramFiles", program_files},
      {"ProgramData", program_data},
  };
  // These values come from the machine's state through a function that is not called here, so
  // setting up the variables does not read the state. The listed names must match the keys the
  // function returns.
  MachineVariables machine_vars{
      {"USERNAME", "USERDOMAIN", "COMPUTERNAME", "PROCESSOR_IDENTIFIER", "NUMBER_OF_PROCESSORS",
       "PROCESSOR_ARCHITECTURE"},
      [machine = host->machine_.get()] {
        // The mask names the two areas the values are drawn from. NUMBER_OF_PROCESSORS is derived,
        // not stored: 16 entries in cpu_sets give "16".
        return machine->with_state(MachineArea::identity | MachineArea::processors, [](const MachineState& s) {
          return std::map<std::string, std::string>{{"USERNAME", s.user_name},
                                                    {"USERDOMAIN", s.user_domain},
                                                    {"COMPUTERNAME", s.computer_name},
                                                    {"PROCESSOR_IDENTIFIER", s.processor_identifier},
                                                    {"NUMBER_OF_PROCESSORS", std::to_string(s.cpu_sets.size())},
                                                    {"PROCESSOR_ARCHITECTURE", s.processor_architecture}};
        });
      }};
  // An override also leaves the machine's list of names, so the variable has one source. Without
  // the erase, USERNAME would be both set here and claimed by the machine.
  for (const auto& [k, v] : options.set_vars) {
    vars[k] = v;
    machine_vars.names.erase(k);
  }
  // Runs after the overrides, so a name that is both set and unset ends up unset.
  for (const auto& k : options.unset_vars) {
    vars.erase(k);
    machine_vars.names.erase(k);
  }

  // The machine's own program is a host file; the machine hands out its name as it is.
  std::string own_image = options.executable;
  // If the host cannot tell its own executable, the name stays empty and the opening goes on.
  if (own_image.empty()) own_image = a.children.current_executable().value_or("");
  // From here on the order is a dependency order: many constructors dereference areas made above
  // them, as libraries needs files, security needs running and token, and waitable_timers needs
  // timing. Moving one above what it uses would dereference a null pointer.
  a.files = std::make_unique<SimFileSystem>(a.host_files, host->faults_, host->root_, own_image, host->machine_.get());
  // The variables are moved out here, so neither vars nor machine_vars may be read below;
  // known_folders is copied.
  a.environment =
      std::make_unique<SimEnvironment>(std::move(vars), known_folders, host->faults_, std::move(machine_vars));
  a.random = std::make_unique<ScriptedRandom>(a.system_random);
  a.libraries = std::make_unique<SimLibraries>(host->faults_, a.files.get());
  a.running = std::make_unique<SimRunningProcess>(*host->machine_);
  a.token = std::make_unique<SimToken>(*a.running);
  a.processes = std::make_unique<SimProcesses>(*a.running);
  a.windows = std::make_unique<SimUserWindows>(*host->machine_);
  a.pool = std::make_unique<posix::ThreadTaskPool>(a.threads);
  a.registry = std::make_unique<SimRegistry>(*host->machine_);
  a.security = std::make_unique<SimSecurity>(*a.running, *a.token);
  a.priorities = std::make_unique<SimPriorities>(*a.running, *a.token);
  a.ntdll_timer = std::make_unique<SimNtdllTimer>(*host->machine_);
  a.system_programs = std::make_unique<SimSystemPrograms>(*a.running);
  a.files->set_clock(clock);
  a.directories = std::make_unique<SimDirectories>(host->faults_, host->root_, host->machine_.get());
  a.devices = std::make_unique<SimDevices>(*host->machine_, *a.registry);
  a.boot = std::make_unique<SimBootIdentity>(*host->machine_);
  a.timing = std::make_unique<SimPerformanceTiming>(*host->machine_, clock, *a.running);
  a.waitable_timers = std::make_unique<SimWaitableTimers>(host->faults_, clock, *a.timing);
  // Comparing addresses tells whether the host's real clock was chosen; a scheduler, a caller's
  // clock, the virtual and the patient clock all make this true. The process ids are passed as
  // functions, so none is asked for or reserved while opening. They hold a plain pointer to the
  // machine, which the destructor keeps until the areas are gone.
  a.sim_children = std::make_unique<SimChildPrograms>(a.children, host->root_, &clock != &a.real_clock,
                                                      options.executable, options.parent_pid,
                                                      [machine = host->machine_.get()] { return machine->self_pid(); },
                                                      [machine = host->machine_.get()] { return machine->reserve_process_id(); },
                                                      [machine = host->machine_.get()](std::uint32_t host_pid) {
                                                        return machine->pid_of_host_process(host_pid);
                                                      },
                                                      host->machine_.get());
  a.services = std::make_unique<SimServices>(*host->machine_);
  a.power = std::make_unique<SimPowerSchemes>(*host->machine_);
  a.powershell = std::make_unique<SimPowerShell>(*host->machine_);
  // powercfg and PowerShell work on the machine's own scheme store and adapters.
  const std::string system32 = a.system_programs->system_directory();
  // The program runs inside this process: the lambda turns a child request into a call on the
  // power area. It keeps a plain pointer, so the area must exist before the install and as long as
  // the program can be run.
  a.system_programs->install(system32 + "\\powercfg.exe",
                             [power = a.power.get()](const ChildRequest& r) { return power->run_powercfg(r); });
  a.system_programs->install(system32 + "\\WindowsPowerShell\\v1.0\\powershell.exe",
                             [shell = a.powershell.get()](const ChildRequest& r) { return shell->run(r); },
                             [shell = a.powershell.get()](const ChildRequest& r) { return shell->lifetime(r); });
  // Gets the simulated files, not the host's, so a task definition is read with machine paths and
  // under the same armed faults as other file calls.
  a.system_programs->install(a.system_programs->system_directory() + "\\schtasks.exe",
                             schtasks_program(*host->machine_, *a.files));
  a.web_views = std::make_unique<SimWebViews>(host->faults_);
  a.tray = std::make_unique<SimTray>(host->faults_);
  a.window_icons = std::make_unique<SimWindowIcons>(host->faults_);
  a.pipes = std::make_unique<posix::PosixPipes>(host->root_ + "/run");
  a.sim_pipes = std::make_unique<SimPipes>(*a.pipes, *host->machine_);
  a.cpu_sets = std::make_unique<SimCpuSets>(*a.running);
  a.ntdll_information = std::make_unique<SimNtdllInformation>(*a.running, *a.token);
  a.memory = std::make_unique<SimMemoryArea>(*a.running);
  a.gpu = std::make_unique<SimGpuArea>(*a.running, *a.token);
  a.pdh = std::make_unique<SimPdh>(*host->machine_);
  a.dialogs = std::make_unique<SimDesktopDialogs>(host->faults_, *a.files, *a.environment);
  a.shell_icons = std::make_unique<SimShellIcons>(*a.files, host->faults_);
  a.process_counters = std::make_unique<SimProcessCounters>(*a.running);
  a.web_view_processes = std::make_unique<SimWebViewProcesses>(*host->machine_);
  // Joined afterwards because web_views was constructed before the process area existed.
  a.web_views->attach_processes(a.web_view_processes.get());
  a.file_versions = std::make_unique<SimFileVersions>(*a.files, host->faults_);
  a.trust = std::make_unique<SimTrust>(*a.files, host->faults_);
  a.presentmon_api = std::make_unique<SimPresentMonApi>(*a.libraries, *host->machine_, *a.files,
                                                        host->program_files_folder() + "/" + kSimPresentMonServiceFolder);
  a.event_tracing = std::make_unique<SimEventTracing>(*host->machine_);
  a.http = std::make_unique<SimHttpClient>(*host->machine_, a.curl);
  a.system_programs->install(system32 + "\\msiexec.exe",
                             msiexec_program(*host->machine_, *a.files, host->program_files_folder()));
  a.window_messages = std::make_unique<SimWindowMessages>(*host->machine_, clock, host->faults_);
  a.raw_input = std::make_unique<SimRawInput>(*host->machine_, clock, host->faults_, *a.window_messages);
  a.native_windows = std::make_unique<SimNativeWindows>(*a.running);
  a.direct3d11 = std::make_unique<SimDirect3D11>(*a.running, *a.native_windows);
  a.device_io = std::make_unique<SimDeviceIo>(*a.running);
  a.firmware = std::make_unique<SimFirmwareTables>(*host->machine_);
  a.processor_identity = std::make_unique<SimProcessorIdentity>(*host->machine_);
  a.network_interfaces = std::make_unique<SimNetworkInterfaces>(*host->machine_);
  a.data_protection = std::make_unique<SimDataProtection>(*host->machine_);
  a.shell_execute = std::make_unique<SimShellExecutor>(*host->machine_, *a.files, host->faults_);
  a.webview2_loader = std::make_unique<SimWebView2Loader>(*host->machine_, *a.files);
  a.task_scheduler = std::make_unique<SimTaskScheduler>(*host->machine_, host->faults_);
  // With no scheduler, the waits are built on top of the chosen clock, so waiting and reading the
  // time agree. From here waits is non-null on every path, which the next two statements depend
  // on.
  if (!a.waits) {
    a.own_waits = std::make_unique<SimWaits>(clock);
    a.waits = a.own_waits.get();
  }
  a.audio = std::make_unique<SimCoreAudio>(*host->machine_, *a.waits, *a.files);
  // The arguments are matched by position, so a new area has to be added at the place Platform
  // expects it. What is passed are references into the areas, which is why the Platform is dropped
  // before them.
  host->platform_.reset(new Platform{clock, *a.environment, *a.files, *a.random, *a.libraries, *a.processes,
                                     *a.windows, a.threads, *a.pool, *a.sim_children, *a.registry, *a.security,
                                     *a.priorities, *a.ntdll_timer, *a.system_programs, *a.directories,
                                     *a.devices, *a.boot, *a.timing, *a.services, *a.power, *a.web_views, *a.tray,
                                     *a.window_icons, *a.sim_pipes, *a.cpu_sets, *a.ntdll_information,
                                     *a.memory, *a.gpu, *a.pdh, *a.dialogs, *a.waitable_timers,
                                     *a.shell_icons, *a.process_counters, *a.file_versions, *a.trust,
                                     *a.presentmon_api, *a.event_tracing, *a.http, *a.window_messages,
                                     *a.raw_input, *a.native_windows, *a.direct3d11, *a.device_io,
                                     *a.firmware, *a.processor_identity, *a.network_interfaces,
                                     *a.waits, *a.audio, *a.data_protection, *a.shell_execute, *a.webview2_loader,
                                     *a.task_scheduler});
  return host;
}

// An empty KOVA_SIM_ROOT counts as unset and leads to the default root.
std::string SimHost::root_from_process_environment() {
  std::string root = real_env("KOVA_SIM_ROOT").value_or("");
  return root.empty() ? default_root() : root;
}

// Turns the variables that a starter or a user has set into options, opens the host, then arms the
// faults. The two arguments can switch a kind of time on, but passing false does not switch off
// what the clock variable asks for.
Result<std::unique_ptr<SimHost>> SimHost::open_from_process_environment(bool virtual_time, bool scheduler_time) {
  SimHostOptions options;
  options.root = root_from_process_environment();
  // A child of a program on the machine names the process that started it.
  if (auto parent = real_env(kSimParentVariable))
    options.parent_pid = static_cast<std::uint32_t>(std::strtoul(parent->c_str(), nullptr, 10));
  // strtoul stops at the first character that is not a digit: "412x" gives 412, and text without a
  // number gives 0.
  if (auto own = real_env(kSimPidVariable))
    options.own_pid = static_cast<std::uint32_t>(std::strtoul(own->c_str(), nullptr, 10));
  // Only the exact text "1" counts; "true" or an empty value leaves the process elevated as far as
  // this option goes.
  options.unelevated = real_env(kSimUnelevatedVariable).value_or("") == "1";
  const std::string clock_kind = real_env(kSimClockVariable).value_or("");
  options.virtual_time = virtual_time || clock_kind == kSimVirtualClock;
  options.patient_time = clock_kind == kSimPatientClock;
  options.scheduler_time = scheduler_time || clock_kind == "scheduler";
  constexpr std::string_view kSetPrefix = "KOVA_SIM_SET_";
  // The array ends with a null pointer. KOVA_SIM_SET_TEMP=D:\x sets TEMP to D:\x on the machine
  // and leaves the host's own TEMP alone.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.substr(0, kSetPrefix.size()) != kSetPrefix) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first equals sign, so a value may contain more of them:
    // KOVA_SIM_SET_OPTS=a=b gives OPTS the value a=b.
    options.set_vars[std::string(entry.substr(kSetPrefix.size(), eq - kSetPrefix.size()))] =
        std::string(entry.substr(eq + 1));
  }
  // A comma-separated list in which empty pieces are skipped, so "TEMP,,TMP," names TEMP and TMP.
  // Spaces are not trimmed and become part of the name.
  if (auto unset = real_env("KOVA_SIM_UNSET")) {
    std::size_t start = 0;
    while (start <= unset->size()) {
      const auto comma = unset->find(',', start);
      const auto name = unset->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!name.empty()) options.unset_vars.push_back(name);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // The options are moved from and must not be read afterwards. Faults are armed only once the
  // host is open, so those listed in the variable cannot strike the opening itself; a failed
  // opening is returned with its error and arms nothing.
  auto host = open(std::move(options));
  if (host) {
    if (auto faults = real_env("KOVA_SIM_FAULTS")) (*host)->faults().arm_from_text(*faults);
  }
  return host;
}

}  // namespace kova::platform::sim
