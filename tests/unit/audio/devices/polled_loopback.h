#pragma once
// A polled shared-mode loopback stream on a playback endpoint of the simulated
// machine, shaped as the process-loopback device hands one out: what the process
// capture and its recording loop read in the tests.
#include <gtest/gtest.h>

#include <string>

#include "devices/process_capture.h"
#include "platform/platform.h"

namespace kova::testing {

inline audio::ProcessLoopbackCapture open_polled_loopback(platform::Platform& p, const std::string& endpoint_id) {
  audio::ProcessLoopbackCapture c;
  std::unique_ptr<platform::MMDeviceEnumerator> enumerator;
  std::unique_ptr<platform::MMDevice> device;
  EXPECT_EQ(p.audio.create_device_enumerator(enumerator), platform::hr::kOk);
  EXPECT_EQ(enumerator->get_device(endpoint_id, device), platform::hr::kOk);
  EXPECT_EQ(device->activate_audio_client(c.audio_client), platform::hr::kOk);
  EXPECT_EQ(c.audio_client->initialize(platform::kShareModeShared, platform::kStreamFlagsLoopback, 100'000, 0,
                                       platform::float_stereo_format(48000)),
            platform::hr::kOk);
  EXPECT_EQ(c.audio_client->get_capture_client(c.capture_client), platform::hr::kOk);
  return c;
}

}  // namespace kova::testing
