#pragma once
// The platform's WaveFormat and the system's WAVEFORMATEX / WAVEFORMATEXTENSIBLE.
#include <windows.h>

#include <mmreg.h>

#include "platform/audio.h"

namespace kova::platform::win32 {

// The format as IAudioClient::Initialize reads it: WAVEFORMATEXTENSIBLE storage, its
// extensible members filled when the format carries them (the extensible tag with an
// extra size of at least 22). cbSize is the format's extra size, but never more than
// the 22 bytes the storage holds after the base.
WAVEFORMATEXTENSIBLE native_wave_format(const WaveFormat& format);

// What GetMixFormat handed out. The extensible members are read only when the tag
// says extensible and cbSize covers them; otherwise they stay zero.
WaveFormat platform_wave_format(const WAVEFORMATEX& format);

}  // namespace kova::platform::win32
