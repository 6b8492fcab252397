#include "platform/audio.h"

#include "platform/sys_error.h"

namespace kova::platform {

std::string hresult_error_text(HResult code) { return hresult_text(code, win32_message(code)); }

WaveFormat float_stereo_format(std::uint32_t rate) {
  WaveFormat f;
  f.samples_per_sec = rate;
  f.avg_bytes_per_sec = rate * 8;
  return f;
}

}  // namespace kova::platform
