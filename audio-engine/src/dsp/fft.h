#pragma once
// The 256-point complex FFT of the reference mask, forward or inverse, both
// unnormalised. A plan's memory is taken when it is made; a transform takes none.
#include <complex>
#include <cstddef>
#include <memory>

namespace kova::audio {

class Fft256 {
 public:
  static constexpr std::size_t kPoints = 256;
  enum class Direction { forward, inverse };

  explicit Fft256(Direction direction);
  Fft256(Fft256&&) noexcept = default;
  Fft256& operator=(Fft256&&) noexcept = default;
  ~Fft256();

  // `in` and `out` are distinct arrays of kPoints values.
  void transform(const std::complex<float>* in, std::complex<float>* out) const;

 private:
  std::unique_ptr<unsigned char[]> plan_;
};

}  // namespace kova::audio
