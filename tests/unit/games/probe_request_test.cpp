#include "games/probes/probe_request.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace kova::games::probes {
namespace {

// The dispatch with probes that only say what they were called with.
struct RecordingProbes {
  std::string call;
  ProbeEntryPoints entry_points() {
    ProbeEntryPoints probes;
    auto answer = [this](std::string text) -> Result<RuntimeProbeReport> {
      call = std::move(text);
      return fail("called");
    };
    probes.own = [answer](RuntimeProbeCapability c) { return answer(*json::encode(c).as_string()); };
    probes.game = [answer](RuntimeProbeCapability c, const std::string& id, std::uint8_t hold) {
      return answer(*json::encode(c).as_string() + " " + id + " " + std::to_string(hold));
    };
    probes.game_thread = [answer](const std::string& id, const std::string& analysis, std::uint32_t tid,
                                  std::uint8_t hold) {
      return answer("thread " + id + " " + analysis + " " + std::to_string(tid) + " " + std::to_string(hold));
    };
    return probes;
  }
};

TEST(RuntimeProbeRequestTest, RequestsReachTheirProbeOrStopAtTheFirstMissingField) {
  struct Case {
    const char* request;
    std::string call;  // empty: no probe ran
    std::string message;
  };
  const Case cases[] = {
      {R"({"capability":"process_priority_high","game_id":"x","hold_seconds":200})", "process_priority_high", "called"},
      {R"({"capability":{"cpu_sets_round_trip":null}})", "cpu_sets_round_trip", "called"},
      {R"({"capability":"game_process_priority_high"})", "", "真实游戏验证缺少 game_id"},
      {R"({"capability":"game_gpu_scheduling_high","game_id":"g"})", "game_gpu_scheduling_high g 5", "called"},
      {R"({"capability":"game_thread_analysis","game_id":"g"})", "game_thread_analysis g 10", "called"},
      {R"({"capability":"game_thread_analysis"})", "", "真实游戏线程分析缺少 game_id"},
      {R"({"capability":"game_io_priority_high","game_id":"g","hold_seconds":null})", "game_io_priority_high g 5",
       "called"},
      {R"({"capability":"game_cpu_scheduling","game_id":"g","hold_seconds":0})", "game_cpu_scheduling g 0", "called"},
      {R"({"capability":"game_thread_priority_above_normal"})", "", "真实线程验证缺少 game_id"},
      {R"({"capability":"game_thread_priority_above_normal","game_id":"g"})", "", "真实线程验证缺少 analysis_id"},
      {R"({"capability":"game_thread_priority_above_normal","game_id":"g","analysis_id":"a"})", "",
       "真实线程验证缺少 thread_id"},
      {R"({"capability":"game_thread_priority_above_normal","game_id":"g","analysis_id":"a","thread_id":4294967295})",
       "thread g a 4294967295 5", "called"},
      {R"(["game_process_priority_high","g",9,null,null])", "game_process_priority_high g 9", "called"},
  };
  for (const auto& c : cases) {
    auto request = json::decode_text<RuntimeProbeRequest>(c.request);
    ASSERT_TRUE(request) << c.request << ": " << request.error().message;
    RecordingProbes recorder;
    auto answered = runtime_probe(recorder.entry_points(), *request);
    ASSERT_FALSE(answered) << c.request;
    EXPECT_EQ(answered.error().message, c.message) << c.request;
    EXPECT_EQ(recorder.call, c.call) << c.request;
  }
}

TEST(RuntimeProbeRequestTest, OutOfRangeOrMistypedFieldsAreUndecodable) {
  for (const char* request : {
           R"({"capability":"game_process_priority_high","game_id":"g","hold_seconds":300})",
           R"({"capability":"game_process_priority_high","game_id":"g","hold_seconds":-1})",
           R"({"capability":"game_process_priority_high","thread_id":4294967296})",
           R"({"capability":"game_process_priority_high","game_id":7})",
           R"({"capability":"process_priority_low"})",
           R"({"capability":{"cpu_sets_round_trip":null,"x":null}})",
           R"({"game_id":"g"})",
           R"(["game_process_priority_high","g",9,null])",
       }) {
    EXPECT_FALSE(json::decode_text<RuntimeProbeRequest>(request)) << request;
  }
}

}  // namespace
}  // namespace kova::games::probes
