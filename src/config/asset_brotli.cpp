// The front end's rows as the Linux build stores them: Brotli streams.
#include <brotli/decode.h>

#include <memory>

#include "config/asset_table.h"

namespace kova::config {
namespace {

constexpr std::size_t kSlice = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::string> decompress_asset(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::uint8_t window[kSlice];
  std::size_t fed = 0;
  // The input goes in slices; a slice the decoder has not used up stays in place.
  std::size_t available_in = 0;
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    if (available_in == 0 && fed < stream.size()) {
      available_in = std::min(kSlice, stream.size() - fed);
      next_in = stream.data() + fed;
      fed += available_in;
    }
    std::size_t available_out = sizeof window;
    std::uint8_t* next_out = window;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(window), sizeof window - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0 || fed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (fed == stream.size()) return std::nullopt;  // cut short
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::string> asset_bytes(const AssetRow& row) { return decompress_asset(row.data); }

}  // namespace kova::config
