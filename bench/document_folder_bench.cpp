// One process's writer making new documents in a folder that already holds thousands,
// as a start does for each open session's document: each document's first write looks
// for leftovers of an earlier run. Judged: the CPU time to write 200 new documents into
// a folder of 10,000 documents on the simulated machine against writing them into an
// empty folder (budget 2x: the folder is looked through once, where a listing of the
// whole folder per new name costs several times the writes themselves). Both sides
// flush every document, which the simulated machine maps to fsync on the host.
//
// Exits 1 when the figure is over its budget, 2 when a document cannot be written.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "platform/sim/files/sim_files.h"
#include "storage/atomic_writer.h"

namespace {

using namespace kova;

constexpr int kWritten = 200;
constexpr int kAlreadyThere = 10'000;
constexpr const char* kFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\sessions";

// This thread's CPU seconds to write kWritten new documents into a folder that holds
// `already` others, made on the host beforehand; negative on a failure.
double write_documents(int already) {
  auto machine = bench::BenchMachine::open("document-folder-bench");
  if (!machine) return -1;
  auto host_folder = platform::sim::host_path_of(machine->host().root(), kFolder);
  if (!host_folder) return -1;
  std::filesystem::create_directories(*host_folder);
  for (int i = 0; i < already; ++i) {
    std::ofstream out(*host_folder + "/earlier-" + std::to_string(i) + ".json");
    out << R"({"state": "open"})";
    if (!out) return -1;
  }
  storage::AtomicWriter writer(machine->host().platform());
  const double start = bench::thread_cpu_seconds();
  for (int i = 0; i < kWritten; ++i) {
    const std::string path = std::string(kFolder) + "\\session-" + std::to_string(i) + ".json";
    if (auto written = writer.write_text(path, R"({"state": "open"})"); !written) {
      std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return -1;
    }
  }
  return bench::thread_cpu_seconds() - start;
}

}  // namespace

int main() {
  bench::Verdicts verdicts;
  // A first machine pays what only the first pays (the host's caches); then each side's
  // best of three rounds, taken in turn so that a busy spell of the host falls on both.
  if (write_documents(0) < 0) return verdicts.stop("documents written", "a document could not be written");
  double empty = -1, full = -1;
  for (int round = 0; round < 3; ++round) {
    const double e = write_documents(0);
    const double f = write_documents(kAlreadyThere);
    if (e < 0 || f < 0) return verdicts.stop("documents written", "a document could not be written");
    empty = empty < 0 ? e : std::min(empty, e);
    full = full < 0 ? f : std::min(full, f);
  }
  std::printf("200 new documents: %.3f s of CPU in an empty folder, %.3f s in a folder of 10,000\n", empty, full);
  verdicts.ratio_at_most("200 new documents in a folder of 10,000 against an empty one", full, empty,
                         "the same in an empty folder", 2.0);
  return verdicts.exit_code();
}
