// The embedded front end: one lookup plus decompression of the entry page (what each
// page load costs the asset service), and a miss that falls back to the entry page,
// each against libbrotli's one-call decoder on the same stored stream into a buffer
// of the page's size, in batches of the two in turn; and the whole table's stored size
// against the files' plain size (printed only).
//
//   asset_bench
//
// Exits 1 when a ratio is over its budget, 2 when the entry page does not decode.
#include <brotli/decode.h>

#include <cstdio>
#include <string>

#include "bench_figures.h"
#include "bench_timing.h"
#include "config/asset_provider.h"

namespace {

using kova::config::AssetProvider;
using kova::config::embedded_asset_table;

// Batches of about 20 ms, each call timed in turn with the anchor's.
constexpr int kRounds = 15;

void print_table_sizes(const AssetProvider& provider) {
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

int main() {
  using namespace kova::bench;
  const AssetProvider provider(embedded_asset_table());
  print_table_sizes(provider);
  Verdicts verdicts;
  const kova::config::AssetRow* row = kova::config::find_asset_row(provider.table(), "/index.html");
  const auto page = provider.serve("");
  if (!row || !page || page->bytes.empty()) {
    return verdicts.stop("entry page lookup and decompression", "the entry page does not decode");
  }
  const std::size_t plain = page->bytes.size();
  std::string buffer(plain, '\0');
  bool decoded = true;
  const auto anchor = [&] {
    std::size_t size = buffer.size();
    decoded = decoded && BrotliDecoderDecompress(row->data.size(), row->data.data(), &size,
                                                 reinterpret_cast<std::uint8_t*>(buffer.data())) ==
                             BROTLI_DECODER_RESULT_SUCCESS &&
              size == plain;
  };
  const int calls = calls_in(0.02, cpu_ms_per_call(20, anchor) / 1e3);
  bool served = true;
  const auto hit = [&] {
    auto got = provider.serve("");
    served = served && got && got->bytes.size() == plain;
  };
  const auto miss = [&] {
    auto got = provider.serve("power-plan");
    served = served && got && got->bytes.size() == plain;
  };
  const Interleaved hit_pair = cpu_batches_in_turn(kRounds, calls, hit, anchor);
  const Interleaved miss_pair = cpu_batches_in_turn(kRounds, calls, miss, anchor);
  if (!decoded || !served) {
    return verdicts.stop("entry page lookup and decompression", "a call did not give the whole page");
  }
  const auto anchor_text = [&](const Interleaved& pair) {
    return "libbrotli BrotliDecoderDecompress of the same " + std::to_string(row->data.size()) + "-byte stream, " +
           figure_text(pair.anchor * 1e6, "us") + "; ours " + figure_text(pair.ours * 1e6, "us");
  };
  verdicts.ratio_at_most("entry page (" + std::to_string(plain) + " bytes), lookup and decompression", hit_pair.ours,
                         hit_pair.anchor, anchor_text(hit_pair), 1.75);
  verdicts.ratio_at_most("a page address that falls back to the entry page", miss_pair.ours, miss_pair.anchor,
                         anchor_text(miss_pair), 1.75);
  return verdicts.exit_code();
}
