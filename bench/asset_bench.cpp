// The embedded front end: one lookup plus decompression of the entry page (what each
// page load costs the asset service), and the whole table's stored size against
// the files' plain size.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "config/asset_provider.h"

namespace {

using kova::config::AssetProvider;
using kova::config::embedded_asset_table;

void BM_IndexLookupAndDecompress(benchmark::State& state) {
  const AssetProvider provider(embedded_asset_table());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = provider.serve("");
    bytes = page ? page->bytes.size() : 0;
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["index_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IndexLookupAndDecompress);

void BM_MissFallsBackToIndex(benchmark::State& state) {
  const AssetProvider provider(embedded_asset_table());
  for (auto _ : state) benchmark::DoNotOptimize(provider.serve("power-plan"));
}
BENCHMARK(BM_MissFallsBackToIndex);

void print_table_sizes() {
  const AssetProvider provider(embedded_asset_table());
  std::size_t rows = 0, stored = 0, plain = 0;
  provider.walk([&](const kova::config::AssetRow& row) {
    ++rows;
    stored += row.data.size();
    plain += provider.get(row.key).value_or(std::string()).size();
  });
  std::printf("asset table: %zu files, %zu bytes stored for %zu plain bytes (%.1f %%)\n", rows, stored, plain,
              plain ? 100.0 * static_cast<double>(stored) / static_cast<double>(plain) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  print_table_sizes();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
