#include "support/hardware_drive/hardware_drive.h"

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "games/cpu_sets/cpu_set_reader.h"
#include "json/json.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/smbios/smbios_inventory.h"

namespace kova::testing {
namespace {

struct MsrRead {
  std::uint32_t index = 0;
};
struct MsrWrite {
  std::uint32_t index = 0;
  std::uint64_t value = 0;
};
using MsrOperation = std::variant<MsrRead, MsrWrite>;

std::optional<std::uint32_t> msr_index(const json::Value* v) {
  if (!v || !v->as_u64() || *v->as_u64() > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(*v->as_u64());
}

Result<std::vector<MsrOperation>> read_operations(const json::Value& list) {
  if (!list.is_array()) return fail("\"msr\" 必须是操作数组");
  std::vector<MsrOperation> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json::Value& op = *list.at(i);
    if (auto index = msr_index(op.find("read"))) {
      out.push_back(MsrRead{*index});
      continue;
    }
    const json::Value* write = op.find("write");
    if (write && write->is_array() && write->size() == 2 && msr_index(write->at(0)) &&
        write->at(1)->as_u64()) {
      out.push_back(MsrWrite{*msr_index(write->at(0)), *write->at(1)->as_u64()});
      continue;
    }
    return fail("MSR 操作应为 {\"read\": I} 或 {\"write\": [I, V]}");
  }
  return out;
}

// The calling thread runs on the CPU Set's processor until the pin goes.
class ThreadPin {
 public:
  static Result<ThreadPin> on(platform::Platform& p, std::uint32_t cpu_set) {
    auto topology = games::read_cpu_set_topology(p.cpu_sets);
    if (!topology) return std::unexpected(topology.error());
    for (const auto& set : topology->cpu_sets) {
      if (set.id != cpu_set) continue;
      auto previous = p.cpu_sets.set_current_thread_group_affinity(
          platform::GroupAffinity{std::uint64_t{1} << set.logical_processor_index, set.group});
      if (!previous)
        return fail("SetThreadGroupAffinity 失败: " +
                    platform::win32_hresult_text(previous.error()));
      return ThreadPin(p, *previous);
    }
    return fail("没有 CPU Set " + std::to_string(cpu_set));
  }
  ThreadPin(ThreadPin&& other) noexcept : platform_(other.platform_), previous_(other.previous_) {
    other.platform_ = nullptr;
  }
  ThreadPin(const ThreadPin&) = delete;
  ~ThreadPin() {
    if (platform_) (void)platform_->cpu_sets.set_current_thread_group_affinity(previous_);
  }

 private:
  ThreadPin(platform::Platform& p, platform::GroupAffinity previous)
      : platform_(&p), previous_(previous) {}
  platform::Platform* platform_;
  platform::GroupAffinity previous_;
};

json::Value run_msr_session(HardwareDrive& drive, const std::vector<MsrOperation>& operations,
                            std::optional<std::uint32_t> cpu_set) {
  json::Value values = json::Value::array();
  const auto answer = [&](std::optional<std::string> error) {
    return json::Value::object({{"values", std::move(values)},
                                {"error", error ? json::Value(*error) : json::Value(nullptr)}});
  };
  const std::lock_guard held(drive.lock.mutex);
  std::optional<ThreadPin> pin;
  if (cpu_set) {
    auto pinned = ThreadPin::on(drive.platform, *cpu_set);
    if (!pinned) return answer(pinned.error().message);
    pin.emplace(std::move(*pinned));
  }
  // The handle closes before the pin and the lock go, on every path.
  auto msr = tuning::open_pawnio_msr_session(drive.platform.device_io);
  if (!msr) return answer(msr.error().message);
  for (const MsrOperation& op : operations) {
    if (const auto* read = std::get_if<MsrRead>(&op)) {
      auto value = tuning::pawnio_read_msr(*msr, read->index);
      if (!value) return answer(value.error().message);
      values.push_back(*value);
    } else {
      const auto& write = std::get<MsrWrite>(op);
      if (auto written = tuning::pawnio_write_msr(*msr, write.index, write.value); !written)
        return answer(written.error().message);
      values.push_back(nullptr);
    }
  }
  return answer(std::nullopt);
}

json::Value smbios_answer(platform::Firmware& firmware) {
  auto inventory = tuning::read_smbios_inventory(firmware);
  if (!inventory) return json::Value::object({{"error", inventory.error().message}});
  json::Value devices = json::Value::array();
  for (const auto& d : inventory->memory_devices)
    devices.push_back(tuning::smbios_memory_device_json(d));
  return json::Value::object({{"firmware", tuning::smbios_identity_json(*inventory)},
                              {"total_device_slots", inventory->memory_device_slots},
                              {"devices", std::move(devices)}});
}

}  // namespace

Result<json::Value> run_hardware_step(HardwareDrive& drive, const json::Value& step) {
  if (const json::Value* msr = step.find("msr")) {
    auto operations = read_operations(*msr);
    if (!operations) return std::unexpected(operations.error());
    std::optional<std::uint32_t> cpu_set;
    if (const json::Value* id = step.find("cpu_set"); id && !id->is_null()) {
      cpu_set = msr_index(id);
      if (!cpu_set) return fail("\"cpu_set\" 必须是 CPU Set 编号");
    }
    return run_msr_session(drive, *operations, cpu_set);
  }
  if (const json::Value* smbios = step.find("smbios"); smbios && smbios->as_bool() == true)
    return smbios_answer(drive.platform.firmware);
  if (const json::Value* request = step.find("sim")) {
    auto answer = json::parse(drive.control(json::write_compact(*request)));
    if (!answer) return std::unexpected(answer.error());
    return std::move(*answer);
  }
  return fail("未知的步骤: " + json::write_compact(step));
}

Result<json::Value> run_hardware_script(HardwareDrive& drive, const json::Value& script) {
  if (!script.is_array()) return fail("脚本必须是步骤数组");
  json::Value answers = json::Value::array();
  for (std::size_t i = 0; i < script.size(); ++i) {
    auto answer = run_hardware_step(drive, *script.at(i));
    if (!answer) return std::unexpected(answer.error());
    answers.push_back(std::move(*answer));
  }
  return answers;
}

}  // namespace kova::testing
