#pragma once
// A machine with a music folder for the offline tests: sources placed there by
// libsndfile or as bytes, and the machine's file-time control at hand.
#include <sndfile.h>

#include <atomic>
#include <filesystem>

#include "unit/audio/audio_sim_test.h"
#include "unit/audio/offline/sound_files.h"

namespace kova::testing {

inline constexpr const char* kMusicFolder = "C:\\Users\\Player\\Music";
inline constexpr const char* kEngineDataFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";

class OfflineSimTest : public AudioSimTest {
 protected:
  std::string source(const std::string& name) { return std::string(kMusicFolder) + "\\" + name; }
  std::string host_of(const std::string& machine_path) {
    const std::string host = host_file_under(root_, machine_path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    return host;
  }
  std::string sound(const std::string& name, int format, int channels, int rate, const std::vector<float>& samples) {
    write_sound(host_of(source(name)), format, channels, rate, samples);
    return source(name);
  }
  std::string bytes(const std::string& name, const std::string& content) {
    write_host_file(host_of(source(name)), content);
    return source(name);
  }
  // Another program sets the file's last-write time.
  void set_file_time(const std::string& path, std::uint64_t filetime) {
    control(json::Value::object({{"op", "file_time"}, {"path", path}, {"last_write", filetime}}));
  }

  std::atomic<bool> never_{false};
};

}  // namespace kova::testing
