// Preview names on the simulated disk: a fresh name each call, older previews pruned
// to the newest three by their last-write time, crashed writers' temporaries removed,
// held ones tolerated up to seven.
#include "library/preview_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "json/json.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace preview_test {

using testing::shown;

constexpr const char* kBase = "D:\\Data";
const std::string kKey(64, 'a');
const std::string kFolder = std::string(kBase) + "\\derived\\" + kKey;

std::string preview_name(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "preview-00000000-0000-4000-8000-%012d.wav", n);
  return text;
}

class PreviewCacheTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    volume("D", 4'000'000'000);
    make_folders(kFolder);
  }
  // A file of the folder, last written at `time` (FILETIME).
  void put(const std::string& name, std::uint64_t time) {
    ASSERT_TRUE(platform().files.write_whole(kFolder + "\\" + name, std::string("RIFF")));
    control(json::Value::object({{"op", "file_time"}, {"path", kFolder + "\\" + name}, {"last_write", time}}));
  }
  EngineResult<std::string> prepare(std::uint64_t size = 1'000) {
    return prepare_preview_file({platform().files, platform().directories}, platform().random, kBase, kKey, size);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto listed = platform().directories.list(kFolder);
    EXPECT_TRUE(listed);
    if (listed)
      for (const auto& e : *listed) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PreviewCacheTest, EachCallNamesAFreshPreviewAndKeepsTheNewestThree) {
  put(preview_name(1), 130'000'000'000'000'000);
  put(preview_name(2), 130'000'000'000'000'001);
  auto first = prepare();
  ASSERT_TRUE(first) << shown(first.error());
  auto second = prepare();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with(kFolder + "\\preview-"));
  EXPECT_EQ(first->size() - kFolder.size() - 1, 48u);
  EXPECT_EQ(names().size(), 2u);
  for (const char* key : {"..", "a\\b", "c:"})
    EXPECT_EQ(prepare_preview_file({platform().files, platform().directories}, platform().random, kBase, key, 1)
                  .error()
                  .code,
              "unsafe_path")
        << key;
  // Five, written out of name order; the two oldest go, other names stay.
  const std::uint64_t times[] = {50, 10, 40, 20, 30};
  for (int n = 3; n <= 5; ++n) put(preview_name(n), 130'000'000'000'000'000 + times[n - 1]);
  put(preview_name(1), 130'000'000'000'000'000 + times[0]);
  put(preview_name(2), 130'000'000'000'000'000 + times[1]);
  put("preview-x.wav", 1);
  put("notes.txt", 1);
  // A crashed writer's temporary goes whatever its age; other partial names stay.
  put(preview_name(9) + ".partial", 130'000'000'000'000'100);
  put("preview-x.wav.partial", 1);
  ASSERT_TRUE(prepare());
  EXPECT_EQ(names(), (std::vector<std::string>{"notes.txt", preview_name(1), preview_name(3), preview_name(5),
                                               "preview-x.wav", "preview-x.wav.partial"}));
}

TEST_F(PreviewCacheTest, HeldPreviewsStayAndPastSevenNoNameIsHandedOut) {
  std::vector<platform::FileHandle> held;
  for (int n = 1; n <= 8; ++n) {
    put(preview_name(n), 130'000'000'000'000'000 + n);
    if (n > 1) held.push_back(*platform().files.open_read_shared(kFolder + "\\" + preview_name(n)));
  }
  // Seven held: the free oldest goes, seven stay.
  ASSERT_TRUE(prepare());
  EXPECT_EQ(names().size(), 7u);
  put(preview_name(1), 130'000'000'000'000'000);
  held.push_back(*platform().files.open_read_shared(kFolder + "\\" + preview_name(1)));
  EXPECT_EQ(shown(prepare().error()), "preview_cache_busy: 试听缓存仍被占用，请停止播放后再调整；拒绝无限增加派生文件");
  for (auto h : held) ASSERT_TRUE(platform().files.close(h));
  volume("D", 1'000'000);
  EXPECT_EQ(prepare(1'000).error().code, "disk_space_low");
  EXPECT_EQ(names().size(), 8u);
}

}  // namespace preview_test
}  // namespace kova::audio
