/*
 * Checks a process-recording request against a fixed process identity and compares the resulting
 * text with a table. Each row alters a copy of one valid request through a small function, then
 * expects either "ok" or one particular refusal. Rows that break several conditions at once pin
 * the order of the checks, because only the first failure is reported.
 */
#include <gtest/gtest.h>

#include "recording/process_source.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using testing::shown;

TEST(ProcessSourceTest, TheFirstFailingCheckDecides) {
  const ProcessIdentity identity{"C:\\Games\\Game.exe", 133'000'000'000'000'000ull, 7100};
  // This request passes although its path differs from the identity's in letter case and slash
  // direction, so the path check can't be a plain text comparison.
  const ProcessRecordingRequest proved{7100, true, true, true, "c:/games/game.exe", identity.creation_time};
  const std::string suffix = "；必须通过 PID、创建时间和完整路径校验；不默认录麦克风";
  const std::string path_text = "目标进程完整路径校验失败（进程可能已重启或系统返回了不同路径表示），请重新检测并选择游戏";
  struct Case {
    const char* name;
    void (*change)(ProcessRecordingRequest&);
    std::string expected;
  };
  const Case cases[] = {
      {"proved", [](ProcessRecordingRequest&) {}, "ok"},
      // A pid of 0 is refused first, whatever else the request lacks.
      {"pid 0", [](ProcessRecordingRequest& r) { r = {}; }, "没有提供有效的目标进程 PID"},
      {"not acknowledged", [](ProcessRecordingRequest& r) { r.acknowledge_process_audio = r.no_microphone = false; },
       "未确认只录制所选进程音频"},
      {"microphone", [](ProcessRecordingRequest& r) { r.no_microphone = false; }, "录音请求未确认不录制麦克风"},
      // The creation time is checked before the path, also when the path matches.
      {"no creation time", [](ProcessRecordingRequest& r) { r.expected_creation_time.reset(); },
       "目标进程创建时间已变化，请重新检测并选择游戏"},
      {"restarted", [](ProcessRecordingRequest& r) { ++*r.expected_creation_time; },
       "目标进程创建时间已变化，请重新检测并选择游戏"},
      {"no path", [](ProcessRecordingRequest& r) { r.expected_image_path.reset(); }, path_text},
      {"empty path", [](ProcessRecordingRequest& r) { r.expected_image_path = ""; }, path_text},
      {"blank path", [](ProcessRecordingRequest& r) { r.expected_image_path = "  "; }, path_text},
      {"path too long", [](ProcessRecordingRequest& r) { r.expected_image_path = std::string(32'769, 'a'); },
       path_text},
      {"other image", [](ProcessRecordingRequest& r) { r.expected_image_path = "C:\\Games\\Other.exe"; }, path_text},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's change from leaking into the next.
    ProcessRecordingRequest request = proved;
    c.change(request);
    const auto checked = check_process_source(request, identity);
    // The table holds only the middle of a refusal; the code in front and the suffix are the same
    // for each refusing row and are joined on here.
    EXPECT_EQ(checked ? "ok" : shown(checked.error()),
              c.expected == "ok" ? c.expected : "source_not_authorized: " + c.expected + suffix)
        << c.name;
  }
}

}  // namespace
}  // namespace kova::audio
