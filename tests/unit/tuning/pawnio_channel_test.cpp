// The PawnIO channel on the simulated driver: the exact message of every failure, what
// a written register reads afterwards, processor registers under a pin, and sessions
// that meet under the hardware write lock.
#include "tuning/intel_pawnio/channel.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "json/json.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "storage/sha256.h"
#include "support/hardware_drive/hardware_drive.h"
#include "support/sim_test.h"
#include "unit/tuning/pawnio_register_test.h"
#include "tuning/intel_pawnio/module_image.h"

namespace kova::tuning {
namespace {

constexpr std::uint32_t kPowerLimit = 0x610;
constexpr std::uint32_t kPowerUnit = 0x606;
constexpr std::uint32_t kTemperatureTarget = 0x1A2;
using testing::kDefaultPowerLimit;

class PawnIoChannelTest : public testing::SimTest {
 protected:
  platform::sim::SimDeviceIo& device() { return host().device_io(); }
  json::Value sim(const std::string& request) {
    auto answer = platform::sim::apply_pawnio_request(machine(), *json::parse(request));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer.value_or(json::Value());
  }
  // One stand-in step under a lock of its own test.
  json::Value step(const std::string& text) {
    testing::HardwareDrive drive{platform(), lock_,
                                 [](const std::string&) { return std::string("{}"); }};
    auto answer = testing::run_hardware_step(drive, *json::parse(text));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer.value_or(json::Value());
  }
  // The values and the error of one MSR session.
  std::string session(const std::string& operations, const std::string& cpu_set = "null") {
    return json::write_compact(step(R"({"msr":)" + operations + R"(,"cpu_set":)" + cpu_set + "}"));
  }
  static std::string failed(const std::string& values, const std::string& error) {
    return R"({"values":)" + values + R"(,"error":)" + json::write_compact(json::Value(error)) +
           "}";
  }
  HardwareWriteLock lock_;
};

TEST_F(PawnIoChannelTest, TheModuleIsTheFixedStandInTheDefaultMachineAccepts) {
  const auto image = pawnio_msr_module_image();
  ASSERT_EQ(image.size(), kPawnIoModuleSize);
  EXPECT_EQ(storage::sha256_upper_hex(
                std::string_view(reinterpret_cast<const char*>(image.data()), image.size())),
            kPawnIoModuleSha256);
  EXPECT_EQ(session(R"([{"read":1552},{"read":1542},{"read":418}])"),
            R"({"values":[430905493390312,658947,6553600],"error":null})");
}

TEST_F(PawnIoChannelTest, EveryFailureHasItsMessageAndLeavesNoHandleOpen) {
  const std::string open = "无法打开 PawnIO 设备: ";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* operations;
    std::string answer;
  };
  const std::string read_power_limit = R"([{"read":1552}])";
  const Case cases[] = {
      {"driver not running", [&] { sim(R"({"state":"stopped"})"); }, R"([{"read":1552}])",
       failed("[]", open + "系统找不到指定的文件。 (0x80070002)")},
      {"driver not installed", [&] { sim(R"({"state":"absent"})"); }, R"([{"read":1552}])",
       failed("[]", open + "系统找不到指定的文件。 (0x80070002)")},
      {"not elevated",
       [&] { machine().change_self([](platform::sim::SimProcess& p) { p.elevated = false; }); },
       R"([{"read":1552}])", failed("[]", open + "拒绝访问。 (0x80070005)")},
      {"open fails without a last error", [&] { faults().fail_next("PawnIoOpen", 0); },
       R"([{"read":1552}])", failed("[]", open + "操作成功完成。 (0x00000000)")},
      {"module refused", [&] { faults().fail_next("PawnIoLoad", 5); }, R"([{"read":1552}])",
       failed("[]", "PawnIO 模块加载失败: 拒绝访问。 (0x80070005)")},
      {"module of another digest",
       [&] {
         machine().mutate(platform::sim::MachineArea::drivers,
                          [](auto& s) { s.pawnio->module_sha256 = "00"; });
       },
       R"([{"read":1552}])", failed("[]", "PawnIO 模块加载失败: 0x80070241")},
      {"execute fails", [&] { faults().fail_next("PawnIoExecute", 31); }, R"([{"read":1552}])",
       failed("[]",
              "PawnIO 执行 ioctl_read_msr 失败: 连到系统上的设备没有发挥作用。 (0x8007001F)")},
      {"unknown register", [] {}, R"([{"read":1552},{"read":418},{"read":4660}])",
       failed("[430905493390312,6553600]",
              "PawnIO 执行 ioctl_read_msr 失败: 参数错误。 (0x80070057)")},
      {"a read of no value", [&] { faults().fail_next("PawnIoReturnedValues", 0); },
       R"([{"read":418}])", failed("[]", "PawnIO MSR 0x1A2 返回数量异常: 0")},
      {"a read of two values", [&] { faults().fail_next("PawnIoReturnedValues", 2); },
       R"([{"read":1552}])", failed("[]", "PawnIO MSR 0x610 返回数量异常: 2")},
      {"a write that returns a value", [&] { faults().fail_next("PawnIoReturnedValues", 1); },
       R"([{"write":[1552,1]}])", failed("[]", "PawnIO MSR 0x610 写入返回数量异常: 1")},
  };
  const platform::sim::MachineState start = machine().state();
  for (const Case& c : cases) {
    // Each case on the machine as it started.
    faults().clear();
    machine().mutate(platform::sim::MachineArea::drivers | platform::sim::MachineArea::services,
                     [&](platform::sim::MachineState& s) {
                       s.pawnio = start.pawnio;
                       s.services = start.services;
                     });
    machine().change_self([](platform::sim::SimProcess& p) { p.elevated = true; });
    c.arrange();
    EXPECT_EQ(session(c.operations), c.answer) << c.what;
    EXPECT_EQ(device().open_handle_count(), 0u) << c.what;
  }
}

TEST_F(PawnIoChannelTest, AWriteThatReportsAValueStillLandedAndAnIgnoredWriteDidNot) {
  faults().fail_next("PawnIoReturnedValues", 1);
  EXPECT_EQ(session(R"([{"write":[1552,7]}])"),
            failed("[]", "PawnIO MSR 0x610 写入返回数量异常: 1"));
  EXPECT_EQ(session(R"([{"read":1552}])"), R"({"values":[7],"error":null})");
  faults().fail_next("PawnIoWriteIgnored", 1);
  EXPECT_EQ(session(R"([{"write":[1552,9]},{"read":1552}])"),
            R"({"values":[null,7],"error":null})");
}

TEST_F(PawnIoChannelTest, AWrittenPowerLimitStaysForLaterProcessesUntilTheMachineReboots) {
  const std::uint64_t lowered = (kDefaultPowerLimit & ~0x7FFFull) | 0x320;  // PL1 100 W
  EXPECT_EQ(session(R"([{"write":[1552,)" + std::to_string(lowered) +
                    R"(]},{"read":1552},{"read":1542}])"),
            R"({"values":[null,)" + std::to_string(lowered) + R"(,658947],"error":null})");
  restart();
  EXPECT_EQ(session(R"([{"read":1552}])"),
            R"({"values":[)" + std::to_string(lowered) + R"(],"error":null})");
  machine().reboot();
  EXPECT_EQ(session(R"([{"read":1552}])"),
            R"({"values":[)" + std::to_string(kDefaultPowerLimit) + R"(],"error":null})");
}

TEST_F(PawnIoChannelTest, AProcessorsOwnRegisterIsSeenOnlyFromThatProcessor) {
  sim(R"({"msr":{"index":418,"value":5898240,"processor":3}})");
  // CPU Set 259 is logical processor 3 of the default machine.
  EXPECT_EQ(session(R"([{"read":418}])", "259"), R"({"values":[5898240],"error":null})");
  EXPECT_EQ(session(R"([{"read":418}])", "258"), R"({"values":[6553600],"error":null})");
  EXPECT_EQ(session(R"([{"read":418}])"), R"({"values":[6553600],"error":null})");
  // A package register reads the same everywhere; the pin goes with the session.
  EXPECT_EQ(session(R"([{"read":1552}])", "259"), R"({"values":[430905493390312],"error":null})");
  EXPECT_FALSE(platform().cpu_sets.current_thread_group_affinity().value().mask == 0b1000);
}

TEST_F(PawnIoChannelTest, RacingSessionsOpenTheirHandlesOneAfterTheOther) {
  std::latch start(2);
  const auto race = [&](std::uint64_t value) {
    start.arrive_and_wait();
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(session(R"([{"write":[1552,)" + std::to_string(value) + R"(]},{"read":1552}])"),
                R"({"values":[null,)" + std::to_string(value) + R"(],"error":null})");
  };
  std::thread first(race, 1);
  std::thread second(race, 2);
  first.join();
  second.join();
  EXPECT_EQ(device().most_open_handles(), 1u);
  EXPECT_EQ(device().open_handle_count(), 0u);
}

TEST_F(PawnIoChannelTest, TheDriverChecksEveryExecuteRequest) {
  auto msr = open_pawnio_msr_session(platform().device_io);
  ASSERT_TRUE(msr) << msr.error().message;
  std::uint64_t one[1] = {};
  const std::uint64_t power_limit[] = {kPowerLimit};
  const std::uint64_t wide_index[] = {std::uint64_t{1} << 32 | kPowerUnit};
  const std::uint64_t temperature[] = {kTemperatureTarget, 0};
  struct Case {
    const char* name;
    std::span<const std::uint64_t> arguments;
    std::span<std::uint64_t> results;
    std::string error;
  };
  const Case cases[] = {
      {"ioctl_read_msr", power_limit, {}, "传递给系统调用的数据区域太小。 (0x8007007A)"},
      {"ioctl_read_msr", wide_index, one, "参数错误。 (0x80070057)"},
      {"ioctl_read_msr", temperature, one, "参数错误。 (0x80070057)"},
      {"ioctl_write_msr", power_limit, {}, "参数错误。 (0x80070057)"},
      {"ioctl_read_pci", power_limit, one, "找不到指定的程序。 (0x8007007F)"},
  };
  for (const Case& c : cases) {
    auto count = execute_pawnio_function(*msr, c.name, c.arguments, c.results);
    ASSERT_FALSE(count) << c.name;
    EXPECT_EQ(count.error().message, std::string("PawnIO 执行 ") + c.name + " 失败: " + c.error);
  }
  // A handle without the module runs nothing.
  auto bare = open_pawnio_device(platform().device_io);
  ASSERT_TRUE(bare);
  EXPECT_EQ(pawnio_read_msr(*bare, kPowerLimit).error().message,
            "PawnIO 执行 ioctl_read_msr 失败: 函数不正确。 (0x80070001)");
  EXPECT_EQ(device().open_handle_count(), 2u);
}

}  // namespace
}  // namespace kova::tuning
