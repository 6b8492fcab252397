// A recording in the real desktop on the simulated machine: a game plays into the
// speakers, the page records their mix, finds the recording in the library and plays
// it through the asset route (whole and by range) until it is deleted.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;

// The game plays into this endpoint and the recording names it as its source, so both must stay
// the same value for the take to hold the sine.
constexpr const char* kSpeakers = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410001}";

// Answers read "<status> <body>", so the text after the first blank is parsed: "200 {}" gives
// "{}". With no blank at all, npos + 1 wraps to 0 and the whole text is parsed. Text that is not
// JSON becomes a default Value, which leaves the failing to the caller's own checks.
json::Value desktop_answer_body(const std::string& answer) {
  auto parsed = json::parse(answer.substr(answer.find(' ') + 1));
  return parsed ? *parsed : json::Value();
}

TEST(AudioRecordingDesktop, ARecordingIsListedPlayedByRangeAndForbiddenOnceDeleted) {
  const std::string root = testing::make_scratch_folder("audio-recording");
  {
    DesktopProcess app(root);
    ASSERT_TRUE(app.started()) << app.stderr_seen();
    const auto machine = [&](const std::string& request) {
      auto r = app.client().Post("/__test/machine", app.auth(), request, "application/json");
      return r ? r->body : std::string("no answer");
    };
    // The machine route returns a bare body, so "200 " is put in front to fit the helper. A lost
    // reply becomes "200 no answer", which does not parse, leaves pid at 0 and stops the test at
    // the assertion below.
    const json::Value game = desktop_answer_body("200 " + machine(R"({"op":"start","process":{"exe_name":"game.exe",
      "image_path":"C:\\Games\\game.exe"}})"));
    const std::uint64_t pid = game.find("pid") ? game.find("pid")->as_u64().value_or(0) : 0;
    ASSERT_GT(pid, 0u) << json::write_compact(game);
    machine(R"({"op":"audio","action":"play","pid":)" + std::to_string(pid) + R"(,"endpoint":")" + kSpeakers +
            R"(","signal":"sine","frequency_hz":440,"amplitude":0.5})");

    EXPECT_NE(app.invoke("audio_recording_status").find(R"("state":"idle")"), std::string::npos);
    const std::string started = app.invoke(
        "audio_recording_start", R"({"request":{"source":{"kind":"endpoint","endpoint_id":")" + std::string(kSpeakers) +
                                     R"(","acknowledge_all_endpoint_audio":true,"no_microphone":true},"seconds":2}})");
    ASSERT_TRUE(started.starts_with("200 ")) << started;
    std::string status;
    // At most 300 polls with 100 ms between them give the two-second take about 30 s to end. The
    // loop leaves on whatever state is not "recording", so a failed take ends it at once, and the
    // assertion after it tells "finished" from the rest.
    for (int i = 0; i < 300; ++i) {
      status = app.invoke("audio_recording_status");
      if (status.find(R"("state":"recording")") == std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(status.find(R"("state":"finished")"), std::string::npos) << status;

    const json::Value page = desktop_answer_body(app.invoke("audio_library_list", R"({"request":{"offset":0,"limit":10}})"));
    const json::Value* entry = page.find("entries") ? page.find("entries")->at(0) : nullptr;
    ASSERT_TRUE(entry) << json::write_compact(page);
    ASSERT_TRUE(entry->find("playable")->as_bool().value_or(false));
    const std::string source = *entry->find("source_path")->as_string();
    // The path is percent-encoded because its separators would otherwise be read as parts of the
    // route.
    const std::string asset = "/__asset/" + httplib::detail::encode_query_param(source);
    auto whole = app.client().Get(asset, app.auth());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.substr(0, 4), "RIFF");
    // The headers are copied so that the later request after the deletion goes out without a
    // Range.
    httplib::Headers ranged = app.auth();
    // Both ends of a byte range are inclusive: 0-11 is 12 bytes, which is why the part is compared
    // with the first 12 of the whole body.
    ranged.emplace("Range", "bytes=0-11");
    auto part = app.client().Get(asset, ranged);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, whole->body.substr(0, 12));

    // The delete request repeats the id and the creation time just read from the library entry,
    // along with an explicit confirmation.
    const std::string removed = app.invoke(
        "audio_recording_delete", R"({"request":{"id":")" + *entry->find("id")->as_string() +
                                      R"(","expected_created_unix_ms":)" +
                                      std::to_string(entry->find("created_unix_ms")->as_u64().value_or(0)) +
                                      R"(,"confirmed":true}})");
    EXPECT_NE(removed.find(R"("deleted_copies":1)"), std::string::npos) << removed;
    // This is the same URL that answered 200 above, so the 403 comes from the deletion and not
    // from a different path.
    auto after = app.client().Get(asset, app.auth());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 403);
  }
  // The inner block has ended the desktop by now, so nothing of it still uses the folder. After a
  // failure the folder stays for inspection.
  if (!::testing::Test::HasFailure()) testing::remove_tree(root);
}

}  // namespace
}  // namespace kova
