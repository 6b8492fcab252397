// 10,000 apply and revert cycles of one registry tweak on the simulated machine, as
// a desktop that stays up for weeks runs them: each apply writes a snapshot under a
// new name and each revert removes it. Prints the resident set after the warm-up and
// at the end, and the growth per cycle; the process's own bookkeeping must stay flat
// (a few bytes per cycle at most, from the allocator's fragmentation).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_machine.h"
#include "json/value.h"
#include "storage/atomic_writer.h"
#include "tweaks/transactions.h"

namespace {

using namespace kova;

constexpr int kWarmUp = 1'000;
constexpr int kCycles = 10'000;
constexpr const char* kTweak = "win32_priority_high";

// The resident set in KiB, from the kernel's page count.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool cycle(tweaks::TweakContext& context) {
  auto applied = tweaks::apply_tweak_by_id(context, kTweak);
  if (!applied) {
    std::fprintf(stderr, "apply: %s\n", applied.error().message.c_str());
    return false;
  }
  const json::Value* id = applied->find("snapshot_id");
  if (auto reverted = tweaks::revert_tweak_snapshot(context, std::string(*id->as_string()));
      !reverted) {
    std::fprintf(stderr, "revert: %s\n", reverted.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  auto machine = bench::BenchMachine::open("tweak-cycles");
  if (!machine) return 1;
  auto& p = machine->host().platform();
  storage::AtomicWriter writer(p.files, p.directories, p.random);
  tweaks::TweakProcessState state;
  tweaks::TweakContext context{p, writer, "bench", state};
  for (int i = 0; i < kWarmUp; ++i)
    if (!cycle(context)) return 1;
  const long warm = resident_kib();
  for (int i = 0; i < kCycles; ++i)
    if (!cycle(context)) return 1;
  const long end = resident_kib();
  const double per_cycle = static_cast<double>(end - warm) * 1024.0 / kCycles;
  std::printf(
      "tweak %s: resident %ld KiB after %d warm-up cycles, %ld KiB after %d more: %.1f bytes per "
      "cycle\n",
      kTweak, warm, kWarmUp, end, kCycles, per_cycle);
  return 0;
}
