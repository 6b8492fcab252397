// 10,000 apply and revert cycles of one registry tweak on the simulated machine, as
// a desktop that stays up for weeks runs them: each apply writes a snapshot under a
// new name and each revert removes it. Prints the resident set after the warm-up and
// at the end, and the growth per cycle; the process's own bookkeeping must stay flat
// (a few bytes per cycle at most, from the allocator's fragmentation). The anchor, run
// in turn with the cycles in blocks of 1,000 on the same machine, is a plain loop of
// the same durable work: a snapshot-sized document written under a new name with the
// same writer and removed again. Judged: the time per cycle against the plain loop's,
// and the growth per cycle against the plain loop's growth.
//
// Then, on the same machine, the flushed writes (FlushFileBuffers calls) of one apply
// and of one off: the record is durable before the first change, the marks cost no
// flush but where an off makes more than one write, and so each makes one at most.
//
// Exits 1 when a figure is over its budget, 2 when an apply or a revert fails.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "json/value.h"
#include "storage/atomic_writer.h"
#include "tweaks/transactions.h"

namespace {

using namespace kova;

constexpr int kWarmUp = 1'000;
constexpr int kCycles = 10'000;
constexpr int kBlock = 1'000;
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
  if (!id || !id->as_string()) {
    std::fprintf(stderr, "apply: no snapshot id\n");
    return false;
  }
  if (auto reverted = tweaks::revert_tweak_snapshot(context, std::string(*id->as_string())); !reverted) {
    std::fprintf(stderr, "revert: %s\n", reverted.error().message.c_str());
    return false;
  }
  return true;
}

// The plain loop's cycle: one snapshot-sized document written durably under a new
// name and removed.
struct PlainCycle {
  storage::AtomicWriter& writer;
  platform::FileSystem& files;
  std::string folder;
  std::string text = std::string(640, 's');
  int next = 0;
  bool operator()() {
    const std::string path = folder + "\\plain-" + std::to_string(next++) + ".json";
    return writer.write_text(path, text).has_value() && files.delete_file(path).has_value();
  }
};

// The flushes the machine sees while armed, counted as they happen.
class FlushCount {
 public:
  explicit FlushCount(platform::sim::FaultPlan& faults) : faults_(faults) {}
  int around(const std::function<bool()>& work, bool& ok) {
    count_ = 0;
    arm();
    ok = work() && ok;
    faults_.clear();
    return count_;
  }

 private:
  void arm() {
    faults_.act_before("FlushFileBuffers", [this] {
      ++count_;
      arm();
    });
  }
  platform::sim::FaultPlan& faults_;
  int count_ = 0;
};

}  // namespace

int main() {
  using namespace kova::bench;
  Verdicts verdicts;
  auto machine = BenchMachine::open("tweak-cycles");
  if (!machine) return verdicts.stop("tweak cycles", "the simulated machine did not open");
  auto& p = machine->host().platform();
  storage::AtomicWriter writer(p.files, p.directories, p.random);
  tweaks::TweakProcessState state;
  tweaks::TweakContext context{p, writer, "bench", state};
  PlainCycle plain{writer, p.files, "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\plain-cycles"};
  bool ok = writer.create_folders(plain.folder).has_value();
  for (int i = 0; ok && i < kWarmUp; ++i) ok = cycle(context) && plain();
  if (!ok) return verdicts.stop("tweak cycles", "an apply, a revert or the plain loop's write failed");
  // Blocks in turn: ours, then the plain loop, each block's resident growth kept apart.
  long ours_growth_kib = 0, plain_growth_kib = 0;
  double ours_s = 0, plain_s = 0;
  const long warm = resident_kib();
  for (int done = 0; ok && done < kCycles; done += kBlock) {
    long before = resident_kib();
    double start = wall_seconds();
    for (int i = 0; ok && i < kBlock; ++i) ok = cycle(context);
    ours_s += wall_seconds() - start;
    ours_growth_kib += resident_kib() - before;
    before = resident_kib();
    start = wall_seconds();
    for (int i = 0; ok && i < kBlock; ++i) ok = plain();
    plain_s += wall_seconds() - start;
    plain_growth_kib += resident_kib() - before;
  }
  if (!ok) return verdicts.stop("tweak cycles", "an apply, a revert or the plain loop's write failed");
  std::printf("tweak %s: resident %ld KiB after %d warm-up cycles, %ld KiB after %d more of each\n", kTweak, warm,
              kWarmUp, resident_kib(), kCycles);
  const double ours_bytes = static_cast<double>(ours_growth_kib) * 1024.0 / kCycles;
  const double plain_bytes = static_cast<double>(plain_growth_kib) * 1024.0 / kCycles;
  verdicts.ratio_at_most("tweak apply and revert, time per cycle", ours_s, plain_s,
                         "a snapshot-sized document written durably under a new name and removed, " +
                             figure_text(plain_s / kCycles * 1e6, "us") + " per cycle; ours " +
                             figure_text(ours_s / kCycles * 1e6, "us"),
                         1.6);
  // The allocator's fragmentation may move the resident set by a page now and then.
  verdicts.at_most("tweak apply and revert, resident growth per cycle beyond the plain loop's",
                   std::max(0.0, ours_bytes - plain_bytes), "bytes",
                   "the plain loop's growth, " + figure_text(plain_bytes, "bytes") + " per cycle; ours " +
                       figure_text(ours_bytes, "bytes"),
                   16);
  // A tweak whose restore makes three writes (its off marks the record durably) and
  // the cycle's own, which restores in one.
  FlushCount flushes(machine->host().faults());
  int most_per_apply = 0, most_per_off = 0;
  std::string counted;
  for (const char* tweak : {"pointer_accel_off", kTweak}) {
    const int apply = flushes.around([&] { return tweaks::apply_tweak_by_id(context, tweak).has_value(); }, ok);
    const int off = flushes.around([&] { return tweaks::disable_tweak(context, tweak, false).has_value(); }, ok);
    most_per_apply = std::max(most_per_apply, apply);
    most_per_off = std::max(most_per_off, off);
    counted += std::string(counted.empty() ? "" : ", ") + tweak + " " + std::to_string(apply) + " and " +
               std::to_string(off);
  }
  if (!ok) return verdicts.stop("tweak flushes", "an apply or an off failed");
  const std::string anchor = "one durable record; counted per apply and off: " + counted;
  verdicts.at_most("tweak apply, flushed writes", most_per_apply, "writes", anchor, 1);
  verdicts.at_most("tweak off, flushed writes", most_per_off, "writes", anchor, 1);
  return verdicts.exit_code();
}
