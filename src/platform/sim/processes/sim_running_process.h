#pragma once
// The running executable as one process of the simulated machine: its pid, what its
// opens are granted, its handle table and the simulated ids of its real threads.
// The process and thread areas share one of these per running executable.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/sim/processes/sim_access.h"
#include "platform/sim/processes/sim_handles.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimRunningProcess {
 public:
  explicit SimRunningProcess(SimMachine& machine);
  ~SimRunningProcess();
  SimRunningProcess(const SimRunningProcess&) = delete;
  SimRunningProcess& operator=(const SimRunningProcess&) = delete;

  SimMachine& machine() { return machine_; }
  SimHandleTable& handles() { return handles_; }
  std::uint64_t now() { return machine_.clock().precise_filetime(); }
  std::uint32_t pid();
  Opener opener();
  // GetCurrentThreadId: the calling thread's id, taken from the machine's id pool and
  // listed as a thread of the own process the first time the thread asks; the
  // thread's end ends it on the machine too.
  std::uint32_t current_thread_id();

  // An open handle of the kind that holds `needed`: ERROR_INVALID_HANDLE when it is
  // not one, ERROR_ACCESS_DENIED when it lacks a right.
  SysResult<SimHandle> process_handle(ProcessHandle handle, std::uint32_t needed);
  SysResult<SimHandle> thread_handle(ThreadHandle handle, std::uint32_t needed);
  // GetCurrentThread: the calling thread with all access.
  SimHandle own_thread();

  // The CPU Set the calling thread restricted itself to, as the timing model sees it:
  // what one counter read costs there and how much later its wakes come. Kept here,
  // not read from the machine on every counter read; a thread's end drops it.
  struct CpuSetPace {
    std::uint64_t iteration_ns = 0;
    std::uint64_t extra_wake_ns = 0;
    // The thread's own time there (monotonic ns), moved only by what the thread does
    // on the CPU Set, so what it measures does not depend on the host's load or on
    // other threads moving the machine's clock meanwhile.
    std::uint64_t now_ns = 0;
    // Its wakes' scheduler noise, drawn from the CPU Set's own sequence.
    std::uint64_t jitter_state = 0;
  };
  void set_own_cpu_set_pace(std::optional<CpuSetPace> pace);
  // Runs `change` on the calling thread's pace; false when it keeps none.
  bool change_own_cpu_set_pace(const std::function<void(CpuSetPace&)>& change);

 private:
  SimMachine& machine_;
  SimHandleTable handles_;
  std::mutex mutex_;
  std::map<std::thread::id, std::uint32_t> thread_ids_;
  std::map<std::thread::id, CpuSetPace> paces_;

 public:
  // What a real thread's end reaches: the machine, while this process object lives.
  struct ThreadEnds {
    std::mutex mutex;
    SimRunningProcess* owner = nullptr;
  };
  // Called at the end of a real thread that had asked for its id.
  void thread_ended(std::thread::id id, std::uint32_t tid);

 private:
  std::shared_ptr<ThreadEnds> ends_ = std::make_shared<ThreadEnds>();
};

}  // namespace kova::platform::sim
