#include "dsp/fft.h"

#include <kiss_fft.h>

namespace kova::audio {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

Fft256::Fft256(Direction direction) {
  const int inverse = direction == Direction::inverse ? 1 : 0;
  std::size_t bytes = 0;
  kiss_fft_alloc(static_cast<int>(kPoints), inverse, nullptr, &bytes);
  plan_ = std::make_unique<unsigned char[]>(bytes);
  kiss_fft_alloc(static_cast<int>(kPoints), inverse, plan_.get(), &bytes);
}

Fft256::~Fft256() = default;

void Fft256::transform(const std::complex<float>* in, std::complex<float>* out) const {
  // Distinct buffers: kiss_fft would take a scratch buffer for an in-place call.
  kiss_fft(reinterpret_cast<kiss_fft_cfg>(plan_.get()), reinterpret_cast<const kiss_fft_cpx*>(in),
           reinterpret_cast<kiss_fft_cpx*>(out));
}

}  // namespace kova::audio
