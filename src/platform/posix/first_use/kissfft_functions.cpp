// KISS FFT's functions that the reference mask's transform calls, bound by their first
// call: only a process that runs the mask maps the library.
#include <kiss_fft.h>

#include "first_use_libraries.h"
#include "platform/posix/first_use/first_use.h"

namespace {
constexpr const char* kKissFft = KOVA_KISSFFT_SONAME;
}  // namespace

#define KOVA_KISSFFT(function) KOVA_FIRST_USE(kKissFft, function)

extern "C" {

kiss_fft_cfg kiss_fft_alloc(int points, int inverse, void* memory, size_t* bytes) {
  return KOVA_KISSFFT(kiss_fft_alloc)(points, inverse, memory, bytes);
}
void kiss_fft(kiss_fft_cfg plan, const kiss_fft_cpx* in, kiss_fft_cpx* out) { KOVA_KISSFFT(kiss_fft)(plan, in, out); }

}  // extern "C"
