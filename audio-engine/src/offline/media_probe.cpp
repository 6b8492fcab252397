/*
 * Picks the decoder by an exact match of the hint, in lower case, and fails on anything else.
 */
#include "offline/media_decoder.h"

namespace kova::audio {

Result<std::unique_ptr<MediaDecoder>> probe_media(ByteSource& source, std::string_view hint) {
  if (hint == "wav") return open_wav_decoder(source);
  if (hint == "flac") return open_flac_decoder(source);
  if (hint == "mp3") return open_mp3_decoder(source);
  return fail("no decoder for the format hint");
}

}  // namespace kova::audio
