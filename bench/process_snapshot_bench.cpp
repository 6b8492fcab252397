// What one look at every process costs on the simulated machine, as a governor tick
// takes it every 2 s: a process snapshot, a thread snapshot walked to its end, and
// GetProcessTimes on each process (open, read, close), on a machine of 300 processes
// with 3,000 threads kept in its shared store (as every program on the machine has
// it) and, printed beside, in this process's memory (the model's own cost). Its
// anchor, timed in turn with it, is a plain loop over the same records held in
// vectors: the process list copied, the thread list walked entry by entry, and each
// process's times found by its id. Judged: the look as a share of the 2-s tick (budget
// 0.2 %) and against the plain loop.
//
// Exits 1 when a figure is over its budget, 2 when the machine or a snapshot fails.
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "platform/sim/processes/sim_process_model.h"
#include "process_look.h"

namespace {

using namespace kova::platform;

constexpr int kProcesses = 300;
constexpr int kThreadsEach = 10;
constexpr double kTickSeconds = 2.0;
constexpr int kRounds = 31;

// The same processes and threads as plain records.
struct PlainTable {
  std::vector<ToolhelpProcessEntry> processes;
  std::vector<ToolhelpThreadEntry> threads;
  std::unordered_map<std::uint32_t, ProcessTimes> times;

  void look(std::size_t& seen) const {
    const std::vector<ToolhelpProcessEntry> copy = processes;
    for (const auto& thread : threads) {
      const ToolhelpThreadEntry entry = thread;
      seen += entry.owner_process_id != 0;
    }
    for (const auto& p : copy) {
      auto found = times.find(p.process_id);
      if (found != times.end()) seen += found->second.user != 0;
    }
    seen += copy.size();
  }
};

// A machine of 300 processes; `shared` keeps it in its shared store.
std::unique_ptr<kova::bench::BenchMachine> machine_of(bool shared, PlainTable* plain) {
  auto m = kova::bench::BenchMachine::open(shared ? "process-bench-shared" : "process-bench-memory", false, shared);
  if (!m) return nullptr;
  auto& clock = m->host().platform().clock;
  m->host().machine().mutate(sim::MachineArea::processes, [&](sim::MachineState& s) {
    for (int i = 0; i < kProcesses; ++i) {
      sim::SimProcess p{.exe_name = "app" + std::to_string(i) + ".exe",
                        .image_path = "C:\\Apps\\app" + std::to_string(i) + ".exe"};
      for (int t = 0; t < kThreadsEach; ++t) p.threads.push_back({.workload = {.load = 5.0 * (t % 4)}});
      (void)sim::add_process(s, std::move(p), clock.precise_filetime());
    }
  });
  if (plain) {
    auto& procs = m->host().platform().processes;
    auto processes = procs.snapshot();
    auto snap = procs.create_thread_snapshot();
    if (!processes || !snap) return nullptr;
    plain->processes = *processes;
    for (auto e = procs.first_thread(*snap); e; e = procs.next_thread(*snap)) plain->threads.push_back(*e);
    (void)procs.close_handle(*snap);
    for (const auto& p : *processes) plain->times[p.process_id] = ProcessTimes{1, 0, 2, 3};
  }
  return m;
}

}  // namespace

int main() {
  using namespace kova::bench;
  Verdicts verdicts;
  PlainTable plain;
  auto shared = machine_of(true, &plain);
  auto in_memory = machine_of(false, nullptr);
  if (!shared || !in_memory || plain.threads.empty()) {
    return verdicts.stop("one look at every process", "the simulated machine or its snapshots failed");
  }
  std::size_t seen = 0;
  bool looked = true;
  const auto on = [&](BenchMachine& m) {
    return [&] {
      looked = look_at_every_process(m.host().platform().processes, seen) && looked;
      m.host().platform().clock.sleep_for(std::chrono::seconds(2));  // the manual clock only moves
    };
  };
  const auto anchor = [&] { plain.look(seen); };
  const Interleaved store = interleaved(kRounds, thread_cpu_seconds, on(*shared), anchor);
  const Interleaved memory = interleaved(kRounds, thread_cpu_seconds, on(*in_memory), anchor);
  if (!looked || seen == 0) return verdicts.stop("one look at every process", "a snapshot failed");
  const std::string plain_text = "a plain loop over the same 300 processes and " + std::to_string(plain.threads.size()) +
                                 " threads in vectors, " + figure_text(store.anchor * 1e6, "us");
  std::printf("one look, the model in this process's memory: %.3f ms = %.4f %% of the 2-s tick, %.1fx the plain loop\n",
              memory.ours * 1e3, 100.0 * memory.ours / kTickSeconds, memory.ratio());
  verdicts.at_most("one look at every process, the shared store, share of the tick", 100.0 * store.ours / kTickSeconds,
                   "%", "the 2-s tick", 0.2);
  verdicts.ratio_at_most("one look at every process, the shared store", store.ours, store.anchor,
                         plain_text + "; ours " + figure_text(store.ours * 1e3, "ms"), 45);
  return verdicts.exit_code();
}
