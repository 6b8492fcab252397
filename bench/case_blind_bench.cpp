// New documents written into one folder of the simulated machine, whose names resolve
// case-blind: every new name misses its exact spelling, so the folder's other
// spellings are looked up for each. Judged: the time to make 100,000 documents
// against the time to make 10,000 (budget 15x: the lookup stays near linear, where a
// listing of the whole folder per new name grows it a hundredfold), and the 100,000
// against making them on the host directly (the anchor).
//
// Exits 1 when a figure is over its budget, 2 when a file cannot be made.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_figures.h"
#include "bench_timing.h"
#include "platform/posix/files.h"
#include "platform/sim/files/sim_files.h"

namespace {

using namespace kova::platform;

// Seconds to make `count` new documents in a fresh folder; negative on a failure.
double make_documents(const std::string& root, int count, bool through_machine) {
  const std::string folder = root + "/Users/Player/AppData/Roaming/Brumel/docs";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(folder);
  posix::PosixFileSystem host;
  sim::FaultPlan faults;
  sim::SimFileSystem machine(host, faults, root);
  const double start = kova::bench::wall_seconds();
  for (int i = 0; i < count; ++i) {
    const std::string name = "doc-" + std::to_string(i) + ".json";
    if (through_machine) {
      auto file = machine.create_new("C:\\Users\\Player\\AppData\\Roaming\\Brumel\\docs\\" + name);
      if (!file || !machine.close(*file)) return -1;
    } else {
      std::ofstream out(folder + "/" + name);
      if (!out) return -1;
    }
  }
  return kova::bench::wall_seconds() - start;
}

}  // namespace

int main() {
  kova::bench::Verdicts verdicts;
  const std::string root = (std::filesystem::temp_directory_path() / "kova-case-blind-bench").string();
  const double small = make_documents(root, 10'000, true);
  const double large = make_documents(root, 100'000, true);
  const double host = make_documents(root, 100'000, false);
  std::filesystem::remove_all(root);
  if (small < 0 || large < 0 || host < 0) return verdicts.stop("documents made", "a document could not be made");
  std::printf("10,000 documents: %.2f s, 100,000: %.2f s, on the host directly: %.2f s\n", small, large, host);
  verdicts.ratio_at_most("100,000 new documents against 10,000", large, small, "10,000 new documents", 15.0);
  verdicts.ratio_at_most("100,000 new documents against the host's own", large, host, "the same made on the host", 10.0);
  return verdicts.exit_code();
}
