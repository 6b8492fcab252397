#include "tweaks/services/service_tweaks.h"

#include <array>
#include <string>

#include "tweaks/services/service_control.h"
#include "tweaks/tweak_definitions.h"

namespace kova::tweaks {
namespace {

namespace svc = platform::svc;

constexpr std::array<ServiceTweakDescriptor, 7> kDescriptors{{
    {"WSearch",
     "仅适合不依赖索引搜索的用户。禁用后文件、邮件与其他内容的索引和依赖索引的搜索受影响；不是关闭"
     "所有搜索入口。优先考虑缩小索引范围。",
     "windows_search_off"},
    {"MapsBroker",
     "仅适合不使用离线地图的用户。禁用后应用无法访问下载的地图；恢复服务不代表被删除的地图数据可以"
     "恢复。本项不删除地图。",
     "offline_maps_off"},
    {"Spooler",
     "仅适合完全不需要打印的用户。禁用后无法正常打印或使用依赖打印服务的打印机，包括虚拟打印；先完"
     "成打印任务。本项不清空打印队列。",
     "print_spooler_off"},
    {"XboxGipSvc",
     "仅适合不使用 Xbox 配件的用户。禁用会影响已连接 Xbox "
     "配件的管理；不要在使用手柄或其他配件时应用，不能保证所有设备不受影响。",
     "xbox_accessory_off"},
    {"XblAuthManager",
     "仅适合不使用 Xbox Live "
     "身份验证的用户。禁用会影响身份验证和授权，依赖它的游戏或应用可能无法登录或正常运行。",
     "xbox_auth_off"},
    {"XboxNetApiSvc",
     "仅适合不使用 Xbox Live 联机功能的用户。禁用会影响使用 Windows.Networking.XboxLive "
     "接口的游戏或应用，不应作为通用降延迟设置。",
     "xbox_network_off"},
    {"XblGameSave",
     "仅适合不需要 Xbox Live "
     "云存档的用户。禁用后相关存档无法上传或下载；先确认同步完成。恢复服务不保证期间产生的存档冲突"
     "自动解决，本项不删除存档。",
     "xbox_save_off"},
}};

std::string start_type_text(std::uint32_t start_type) {
  switch (start_type) {
    case svc::kAutoStart:
      return "自动";
    case svc::kDemandStart:
      return "手动";
    case svc::kDisabled:
      return "禁用";
    default:
      return "未知";
  }
}

std::string status_text(const ServiceState& s) {
  return "启动类型：" + start_type_text(s.start_type) +
         (s.delayed_auto_start ? "（延迟启动）" : "") + "；服务" +
         (s.state == svc::kRunning ? "正在运行" : "已停止");
}

bool disabled_and_stopped(const ServiceState& s) {
  return s.start_type == svc::kDisabled && s.state == svc::kStopped;
}

// One service set to disabled and stopped. `descriptor` is null for `sysmain_off`,
// which reports an absent service as an error and carries no caveat.
class ServiceDisableTweak final : public Tweak {
 public:
  ServiceDisableTweak(platform::Platform& platform, std::string_view service, std::string_view id,
                      const ServiceTweakDescriptor* descriptor, std::stop_token ending)
      : platform_(platform),
        ending_(std::move(ending)),
        service_(service),
        definition_(*find_tweak_definition(id)),
        descriptor_(descriptor) {}

  const TweakDefinition& definition() const override { return definition_; }

  Result<TweakProbe> probe() override {
    auto handle = open(false);
    if (!handle) return fail(handle.error());
    if (!*handle) {
      if (!descriptor_) return fail(absent_message());
      json::Value current =
          json::Value::map({{"supported", false},
                            {"action_hint", "本机未安装此服务，不适用；不会安装或创建替代服务。"},
                            {"status_text", "未安装 · 不适用"}});
      add_descriptor(current);
      return TweakProbe{json::Value(), std::move(current), false};
    }
    auto state = read_service_state(**handle);
    if (!state) return fail(state.error());
    handle->reset();
    const auto valid = validate_service_state(*state);
    json::Value current = json::Value::map(
        {{"service", serialize_service_state(*state)},
         {"supported", valid.has_value()},
         {"action_hint", valid ? json::Value() : json::Value(valid.error().message)},
         {"status_text", status_text(*state)}});
    add_descriptor(current);
    return TweakProbe{serialize_service_state(*state), std::move(current),
                      disabled_and_stopped(*state)};
  }

  Result<void> apply() override {
    return fail(descriptor_ ? "服务设置必须通过已持久化完整快照的单项事务应用"
                            : "SysMain 必须通过已持久化完整快照的单项事务应用");
  }

  std::expected<void, TweakApplyFailure> apply_with_snapshot(
      const json::Value& original_value) override {
    auto snapshot = parse_service_snapshot(original_value, service_);
    if (!snapshot) return std::unexpected(TweakApplyFailure{snapshot.error().message, false});
    auto handle = open_present(true);
    if (!handle) return std::unexpected(TweakApplyFailure{handle.error().message, false});
    return apply_service_disable(*handle, *snapshot);
  }

  Result<bool> verify_applied() override {
    auto handle = open_present(false);
    if (!handle) return fail(handle.error());
    auto state = read_service_state(*handle);
    if (!state) return fail(state.error());
    return disabled_and_stopped(*state);
  }

  Result<void> restore_snapshot(const json::Value& original_value) override {
    auto snapshot = parse_service_snapshot(original_value, service_);
    if (!snapshot) return fail(snapshot.error());
    auto handle = open_present(true);
    if (!handle) return fail(handle.error());
    return restore_service_state(*handle, *snapshot);
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    auto snapshot = parse_service_snapshot(original_value, service_);
    if (!snapshot) return fail(snapshot.error());
    return {};
  }

  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition_.id); }

 private:
  Result<std::optional<ServiceHandle>> open(bool writable) {
    return open_service(platform_.services, platform_.clock, std::string(service_), writable, ending_);
  }
  Result<ServiceHandle> open_present(bool writable) {
    auto handle = open(writable);
    if (!handle) return fail(handle.error());
    if (!*handle) return fail(absent_message());
    return std::move(**handle);
  }
  std::string absent_message() const {
    if (!descriptor_) return "本机未安装 SysMain 服务";
    return "本机未安装 " + std::string(service_) + " 服务，未执行修改";
  }
  void add_descriptor(json::Value& current) const {
    if (!descriptor_) return;
    current.push("service_name", descriptor_->service);
    current.push("feature_tradeoff", descriptor_->caveat);
  }

  platform::Platform& platform_;
  std::stop_token ending_;
  std::string_view service_;
  const TweakDefinition& definition_;
  const ServiceTweakDescriptor* descriptor_;
};

}  // namespace

std::span<const ServiceTweakDescriptor> service_tweak_descriptors() { return kDescriptors; }

std::unique_ptr<Tweak> make_sysmain_off(platform::Platform& platform, std::stop_token ending) {
  return std::make_unique<ServiceDisableTweak>(platform, "SysMain", "sysmain_off", nullptr, std::move(ending));
}

std::unique_ptr<Tweak> make_service_tweak(platform::Platform& platform, const ServiceTweakDescriptor& descriptor,
                                          std::stop_token ending) {
  return std::make_unique<ServiceDisableTweak>(platform, descriptor.service, descriptor.tweak_id, &descriptor,
                                               std::move(ending));
}

}  // namespace kova::tweaks
