// The PresentMon service's ETL log on the simulated machine: a recording that holds
// the game's frames, every way the library, the service or the file move can end
// it, and that nothing is left behind on any of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/byte_fields.h"
#include "measure/presentmon/service_etl.h"
#include "platform/event_trace.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/sim/presentmon/sim_etl_recording.h"
#include "platform/sim/processes/sim_libraries.h"
#include "presentmon_diagnostic_fixture.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// Appended to the machine's Program Files folder, hence the leading slash.
constexpr const char* kLoader = "/Intel/PresentMon/SDK/PresentMonAPI2Loader.dll";

class ServiceEtl : public PresentMonDiagnosticTest {
 protected:
  // Zero is expected even after a recording that needed the library, so this stands for loads
  // still held, not loads ever made.
  int library_loads() {
    return host().libraries().load_count(host().program_files_folder() + kLoader);
  }
};

TEST_F(ServiceEtl, RecordingHoldsTheGamesFramesAndIsMovedIntoTheFolder) {
  install(R"("state": "installed")");
  const std::uint32_t game = start_game();
  // A second program presents at the same time, because the log is expected to hold every
  // program's frames and not only the game's.
  const std::uint32_t other = start_game("other.exe");
  const std::uint64_t before = clock_.monotonic_ns();
  // While the service logs, its session runs under its name with the enlarged buffers.
  std::vector<platform::sim::SimTraceSession> seen;
  // Runs after each sleep on the simulated clock, which is the moment the capture is waiting and
  // the session is up. The sessions are copied out, since the test looks at them after the capture
  // has ended them.
  clock_.set_after_sleep([&] {
    machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& session : s.traces.sessions) seen.push_back(session);
    });
  });
  auto path = capture_service_etl(platform(), folder(), 5);
  ASSERT_TRUE(path) << path.error().message;

  // Every sleep adds each session then running, so exactly one entry means one session was seen
  // over the whole capture.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].name.starts_with("PMService_ETL_"));
  EXPECT_EQ(seen[0].maximum_buffers, 1024u);
  // The rest as the service made it: its buffers and real-time delivery.
  EXPECT_EQ(seen[0].buffer_size_kb, 64u);
  EXPECT_EQ(seen[0].minimum_buffers, 4u);
  // The mode is a set of flags, so only the real-time bit is tested.
  EXPECT_NE(seen[0].log_file_mode & platform::trace_properties::kRealTimeMode, 0u);
  // Five seconds were asked for; this is a lower bound, as other steps may also take simulated
  // time.
  EXPECT_GE(clock_.monotonic_ns() - before, 5'000'000'000ull);

  // A path without a file name becomes an empty string, which fails the next check instead of
  // reading an empty optional.
  const std::string name = platform::paths::file_name(*path).value_or("");
  EXPECT_TRUE(name.starts_with("diagnostic-") && name.ends_with(".etl")) << name;
  EXPECT_EQ(files_in(folder()), std::vector<std::string>{name});
  // The log was moved, not just copied: the service's folder is empty, its session has ended and
  // the library is let go.
  EXPECT_TRUE(service_logs().empty());
  EXPECT_TRUE(running_sessions().empty());
  EXPECT_EQ(library_loads(), 0);

  auto recording = platform::sim::read_etl_recording(testing::read_host_file(*path));
  ASSERT_TRUE(recording) << recording.error().message;
  EXPECT_EQ(recording->frequency, 10'000'000);
  std::size_t of_game = 0, of_other = 0;
  double longest = 0;
  for (const auto& present : recording->presents) {
    // Each comparison adds 0 or 1. The longest frame is taken from the game alone.
    of_game += present.pid == game;
    of_other += present.pid == other;
    if (present.pid == game) longest = std::max(longest, present.frame_ms);
  }
  // 600 frames in five seconds are 120 per second; the margin of 15 leaves room for frames at the
  // edges of the recording.
  EXPECT_NEAR(static_cast<double>(of_game), 600, 15);
  EXPECT_NEAR(static_cast<double>(of_other), 600, 15);
  EXPECT_NEAR(longest, 60, 1);
}

// One way the capture can fail: how the machine is set up, which later call is made to fail, and
// what the caller and the service's folder are left with. The log count defaults to zero, so only
// cases in which the service's own file survives name it.
struct EtlFailureCase {
  const char* name;
  std::string install;
  std::function<void(platform::sim::FaultPlan&)> arm;
  std::string message;  // a prefix
  // What stays in the service's folder afterwards.
  std::size_t service_logs_left = 0;
};

// The parameter interface is mixed in rather than TestWithParam, because the fixture is already a
// gtest Test and a second such base would be ambiguous.
class EtlFailure : public ServiceEtl, public ::testing::WithParamInterface<EtlFailureCase> {};

const std::string kInstalled = R"("state": "installed")";
// Stands in where no fault is wanted: the test calls arm every time, and calling an empty
// std::function throws.
void nothing(platform::sim::FaultPlan&) {}

// The last argument of fail_next is how many calls pass first. With none, the first ControlTraceW
// fails, which is the query; with 1 the query passes and the update fails. GetFileAttributesExW
// works alike: the first look is at the library, the second at the file the service named.
INSTANTIATE_TEST_SUITE_P(
    Cases, EtlFailure,
    ::testing::Values(
        EtlFailureCase{"no_library", R"("state": "installed", "libraries": [])", nothing,
                       "未找到 Intel PresentMon 官方 API"},
        EtlFailureCase{"unsigned_library", R"("state": "installed", "signature": "unsigned")",
                       nothing, "加载 PresentMon 官方 API 失败: Authenticode 校验失败: 0x800B0100"},
        EtlFailureCase{
            "no_finish_entry",
            R"("state": "installed", "exports": ["pmOpenSession", "pmCloseSession", "pmStartEtlLogging"])",
            nothing, "PresentMon API 缺少 pmFinishEtlLogging: "},
        EtlFailureCase{"null_session", R"("state": "installed", "api": {"session": 0})", nothing,
                       "PresentMon ETL 会话连接失败: 状态码 0"},
        EtlFailureCase{"open_refused", R"("state": "installed", "api": {"open_status": -7})",
                       nothing, "PresentMon ETL 会话连接失败: 状态码 -7"},
        EtlFailureCase{"start_refused", R"("state": "installed", "api": {"start_status": 12})",
                       nothing, "启动 PresentMon 官方 ETL 记录失败: 状态码 12"},
        EtlFailureCase{"query_refused", kInstalled,
                       [](platform::sim::FaultPlan& f) { f.fail_next("ControlTraceW", 5); },
                       "查询 PresentMon ETL 会话失败: Win32 5"},
        EtlFailureCase{"update_refused", kInstalled,
                       [](platform::sim::FaultPlan& f) { f.fail_next("ControlTraceW", 5, 1); },
                       "扩容 PresentMon ETL 缓冲失败: Win32 5"},
        EtlFailureCase{"finish_refused", R"("state": "installed", "api": {"finish_status": 9})",
                       nothing, "结束 PresentMon 官方 ETL 记录失败: 状态码 9"},
        EtlFailureCase{"named_file_missing",
                       R"("state": "installed", "api": {"finish_without_file": true})", nothing,
                       "PresentMon 未生成 ETL 文件: "},
        // A look that fails is answered as that failure, never as a file not there.
        EtlFailureCase{"library_look_refused", kInstalled,
                       [](platform::sim::FaultPlan& f) { f.fail_next("GetFileAttributesExW", 5); },
                       "查看 C:\\Program Files\\Intel\\PresentMon\\SDK\\PresentMonAPI2Loader.dll 失败: 拒绝访问。"},
        EtlFailureCase{"named_file_look_held", kInstalled,
                       [](platform::sim::FaultPlan& f) { f.fail_next("GetFileAttributesExW", 32, 1); },
                       "查看 ", 1},
        EtlFailureCase{"source_stays_after_copy", kInstalled,
                       [](platform::sim::FaultPlan& f) {
                         // The refused move leads to the copy, which succeeds, and then the source
                         // cannot be deleted. The capture still fails as a whole, so the finished
                         // copy has to go as well and the one log left is the service's own.
                         f.fail_next("MoveFileExW", 17);
                         f.fail_next("DeleteFileW", 5);
                       },
                       "清理 PresentMon 原始 ETL 文件失败: ", 1},
        EtlFailureCase{"copy_refused", kInstalled,
                       [](platform::sim::FaultPlan& f) {
                         // Both ways of getting the file fail. The service's log stays where it
                         // is, and no partial copy may remain in the diagnostic folder.
                         f.fail_next("MoveFileExW", 17);
                         f.fail_next("CopyFileW", 112);
                       },
                       "复制 ETL 临时文件失败: ", 1},
        EtlFailureCase{"close_refused", R"("state": "installed", "api": {"close_status": 3})",
                       nothing, "PresentMon ETL 会话关闭失败: 状态码 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(EtlFailure, EndsWithOneMessageAndLeavesNoDiagnosticFile) {
  install(GetParam().install);
  start_game();
  // Armed only after the installation and the game's start, so the fault meets the capture's own
  // calls and is not used up by the setup.
  GetParam().arm(faults());
  auto path = capture_service_etl(platform(), folder(), 5);
  ASSERT_FALSE(path) << *path;
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test; the messages may go on with a path or a system text.
  EXPECT_EQ(path.error().message.rfind(GetParam().message, 0), 0u) << path.error().message;
  // Whatever step failed, the library must be released and the diagnostic folder left empty.
  EXPECT_TRUE(files_in(folder()).empty());
  EXPECT_EQ(service_logs().size(), GetParam().service_logs_left);
  EXPECT_EQ(library_loads(), 0);
}

TEST_F(ServiceEtl, ARefusedRenameIsACopyAndTheSourceGoes) {
  install(kInstalled);
  start_game();
  // Only this one move is refused; the copy and the delete after it go through, unlike in the
  // failure cases above.
  faults().fail_next("MoveFileExW", 17);  // ERROR_NOT_SAME_DEVICE
  auto path = capture_service_etl(platform(), folder(), 5);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(files_in(folder()).size(), 1u);
  EXPECT_TRUE(service_logs().empty());
  // The copy must also be a readable recording, not merely a file with the right name.
  EXPECT_TRUE(platform::sim::read_etl_recording(testing::read_host_file(*path)));
}

// The query has room for both names; the update is what the query read with only the
// ceiling raised and the log file name left out.
TEST(EtlEnlargementBlock, TheUpdateIsTheQueriedSessionWithALargerCeiling) {
  namespace tp = platform::trace_properties;
  const auto query = etl_session_query_block(u"PMService_ETL_32");
  ASSERT_EQ(query.size(), kEtlSessionBlockSize);
  const std::span<const std::uint8_t> asked(query);
  EXPECT_EQ(read_field<std::uint32_t>(asked, tp::kWnodeBufferSize), kEtlSessionBlockSize);
  // The session name starts at byte 120 and has room for 1024 UTF-16 units and a terminator, two
  // bytes each, so the log file name starts at 120 + 2050 = 2170.
  EXPECT_EQ(read_field<std::uint32_t>(asked, tp::kLoggerNameOffset), 120u);
  EXPECT_EQ(read_field<std::uint32_t>(asked, tp::kLogFileNameOffset), 120u + 2 * 1025);
  EXPECT_EQ(read_field<std::uint16_t>(asked, 120), u'P');
  // The name has 16 characters, so its last one is at index 15 and the terminator at index 16.
  EXPECT_EQ(read_field<std::uint16_t>(asked, 120 + 2 * 15), u'2');
  EXPECT_EQ(read_field<std::uint16_t>(asked, 120 + 2 * 16), 0u);
  // A name of 1100 characters is cut to 1024, the last at index 1023. The terminator at index 1024
  // keeps it from running into the log file name behind it.
  const auto cut = etl_session_query_block(std::u16string(1100, u'x'));
  EXPECT_EQ(read_field<std::uint16_t>(std::span<const std::uint8_t>(cut), 120 + 2 * 1023), u'x');
  EXPECT_EQ(read_field<std::uint16_t>(std::span<const std::uint8_t>(cut), 120 + 2 * 1024), 0u);

  struct Queried {
    std::uint32_t ceiling;
    std::uint32_t raised;
  };
  // A ceiling of 32 is raised to 1024, while 2048 is already higher and stays: the update never
  // lowers what the session has.
  for (const Queried& q : {Queried{32, 1024}, Queried{2048, 2048}}) {
    SCOPED_TRACE(q.ceiling);
    auto read = query;
    // Values that are not zero go into the other fields, so an update that drops one of them no
    // longer matches.
    write_field<std::uint32_t>(read, tp::kBufferSize, 64);
    write_field<std::uint32_t>(read, tp::kMinimumBuffers, 4);
    write_field<std::uint32_t>(read, tp::kMaximumBuffers, q.ceiling);
    write_field<std::uint32_t>(read, tp::kLogFileMode, 0x101);
    write_field<std::uint32_t>(read, tp::kFlushTimer, 5);
    const auto update = etl_buffer_enlargement_block(read);
    // Starts from the block as read and changes just two fields, so comparing whole blocks catches
    // a change to any other byte.
    auto expected = read;
    write_field<std::uint32_t>(expected, tp::kMaximumBuffers, q.raised);
    write_field<std::uint32_t>(expected, tp::kLogFileNameOffset, 0);
    EXPECT_EQ(update, expected);
  }
  // The largest 32-bit value has to be written unsigned; as a signed number it would come out as
  // -1.
  EXPECT_EQ(service_etl_session_name(4294967295u), "PMService_ETL_4294967295");
}

}  // namespace
}  // namespace kova::measure
