#include "platform/win32/audio/native_wave_format.h"

#include <algorithm>

#include "platform/win32/guid_fields.h"

namespace kova::platform::win32 {
namespace {

constexpr WORD kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
static_assert(kExtensibleExtraBytes == 22);

bool carries_extensible_members(WORD tag, WORD extra_size) {
  return tag == kWaveFormatExtensible && extra_size >= kExtensibleExtraBytes;
}

}  // namespace

WAVEFORMATEXTENSIBLE native_wave_format(const WaveFormat& format) {
  WAVEFORMATEXTENSIBLE out{};
  out.Format.wFormatTag = format.format_tag;
  out.Format.nChannels = format.channels;
  out.Format.nSamplesPerSec = format.samples_per_sec;
  out.Format.nAvgBytesPerSec = format.avg_bytes_per_sec;
  out.Format.nBlockAlign = format.block_align;
  out.Format.wBitsPerSample = format.bits_per_sample;
  out.Format.cbSize = std::min(format.extra_size, kExtensibleExtraBytes);
  if (carries_extensible_members(format.format_tag, format.extra_size)) {
    out.Samples.wValidBitsPerSample = format.valid_bits_per_sample;
    out.dwChannelMask = format.channel_mask;
    out.SubFormat = to_native_guid(format.sub_format);
  }
  return out;
}

WaveFormat platform_wave_format(const WAVEFORMATEX& format) {
  WaveFormat out;
  out.format_tag = format.wFormatTag;
  out.channels = format.nChannels;
  out.samples_per_sec = format.nSamplesPerSec;
  out.avg_bytes_per_sec = format.nAvgBytesPerSec;
  out.block_align = format.nBlockAlign;
  out.bits_per_sample = format.wBitsPerSample;
  out.extra_size = format.cbSize;
  out.valid_bits_per_sample = 0;
  out.channel_mask = 0;
  out.sub_format = Guid{};
  if (carries_extensible_members(format.wFormatTag, format.cbSize)) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    out.valid_bits_per_sample = extensible.Samples.wValidBitsPerSample;
    out.channel_mask = extensible.dwChannelMask;
    out.sub_format = to_platform_guid(extensible.SubFormat);
  }
  return out;
}

}  // namespace kova::platform::win32
