// One process's writer making new documents in one folder of the simulated machine, as
// a start does for each open session's document: each document's first write looks
// for leftovers of an earlier run. Judged: the CPU time to write 4,000 documents
// against the time to write 1,000 (budget 6x: near linear, where a listing of the
// whole folder per new name grows it sixteenfold), each document written twice so that
// a document's later writes are in the figure too.
//
// Exits 1 when the figure is over its budget, 2 when a document cannot be written.
#include <cstdio>
#include <string>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "storage/atomic_writer.h"

namespace {

using namespace kova;

// CPU seconds of this thread to write `count` new documents twice in a fresh folder;
// negative on a failure.
double write_documents(int count) {
  auto machine = bench::BenchMachine::open("document-folder-bench");
  if (!machine) return -1;
  storage::AtomicWriter writer(machine->host().platform());
  const std::string folder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\sessions";
  const double start = bench::thread_cpu_seconds();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < count; ++i) {
      const std::string path = folder + "\\session-" + std::to_string(i) + ".json";
      if (auto written = writer.write_text(path, R"({"state": "open", "round": )" + std::to_string(round) + "}");
          !written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return -1;
      }
    }
  }
  return bench::thread_cpu_seconds() - start;
}

}  // namespace

int main() {
  bench::Verdicts verdicts;
  const double small = write_documents(1'000);
  const double large = write_documents(4'000);
  if (small < 0 || large < 0) return verdicts.stop("documents written", "a document could not be written");
  std::printf("1,000 documents written twice: %.2f s of CPU, 4,000: %.2f s\n", small, large);
  verdicts.ratio_at_most("4,000 new documents in one folder against 1,000", large, small, "1,000 new documents",
                         6.0);
  return verdicts.exit_code();
}
