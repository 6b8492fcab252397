#include "tweaks/power/usb_selective_suspend.h"

#include <optional>

#include "core/text.h"
#include "tweaks/hidden_program.h"
#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {
namespace {

std::optional<std::uint32_t> parse_hex32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

class UsbSelectiveSuspend final : public Tweak {
 public:
  explicit UsbSelectiveSuspend(platform::Platform& platform)
      : platform_(platform), definition_(*find_tweak_definition("usb_selective_suspend")) {}

  const TweakDefinition& definition() const override { return definition_; }

  Result<TweakProbe> probe() override {
    auto values = read_usb_selective_suspend(platform_.system_programs);
    if (!values) return fail(values.error());
    json::Value recorded = json::Value::map({{"ac_value", values->ac}, {"dc_value", values->dc}});
    return TweakProbe{recorded, recorded, values->ac == 0 && values->dc == 0};
  }

  Result<void> apply() override {
    return write_usb_selective_suspend(platform_.system_programs, {0, 0});
  }

  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }

  Result<bool> verify_applied() override {
    auto values = read_usb_selective_suspend(platform_.system_programs);
    if (!values) return fail(values.error());
    return values->ac == 0 && values->dc == 0;
  }

  Result<void> restore_snapshot(const json::Value& original_value) override {
    auto values = recorded(original_value);
    if (!values) return fail(values.error());
    return write_usb_selective_suspend(platform_.system_programs, *values);
  }

  Result<void> validate_snapshot(const json::Value& original_value) override {
    auto values = recorded(original_value);
    if (!values) return fail(values.error());
    return {};
  }

  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition_.id); }

 private:
  // A missing or unusable DC index takes the AC one.
  static Result<AcDcValues> recorded(const json::Value& snapshot) {
    const json::Value* ac_value = snapshot.find("ac_value");
    const auto ac = ac_value ? ac_value->as_u64() : std::nullopt;
    if (!ac) return fail("USB 选择性暂停快照缺少 ac_value");
    const json::Value* dc_value = snapshot.find("dc_value");
    const auto dc = (dc_value ? dc_value->as_u64() : std::nullopt).value_or(*ac);
    if (*ac > 1 || dc > 1) return fail("USB 选择性暂停快照值必须为 0 或 1");
    return AcDcValues{static_cast<std::uint32_t>(*ac), static_cast<std::uint32_t>(dc)};
  }

  platform::Platform& platform_;
  const TweakDefinition& definition_;
};

}  // namespace

std::vector<std::uint32_t> powercfg_numbers(std::string_view output) {
  std::vector<std::uint32_t> numbers;
  const std::string text = text::sanitize_utf8(output);
  std::string_view rest = text;
  while (true) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    line = text::trim_unicode_space(line);
    const auto last = line.rfind("0x");
    const std::string_view digits =
        text::trim_unicode_space(last == std::string_view::npos ? line : line.substr(last + 2));
    if (auto n = parse_hex32(digits)) numbers.push_back(*n);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return numbers;
}

Result<AcDcValues> read_usb_selective_suspend(platform::SystemPrograms& programs) {
  auto outcome = run_system_program(
      programs, "powercfg", {"/query", kActiveSchemeAlias, kUsbSubgroup, kUsbSelectiveSuspend});
  if (!outcome) return fail(outcome.error());
  if (outcome->exit_code != 0)
    return fail("powercfg /query 失败，退出码 " + std::to_string(outcome->exit_code));
  const auto numbers = powercfg_numbers(outcome->stdout_data);
  if (numbers.size() != 2)
    return fail("无法从 powercfg 回读交流/直流 USB 选择性暂停状态（解析到 " +
                std::to_string(numbers.size()) + " 个状态值）");
  return AcDcValues{numbers[0], numbers[1]};
}

Result<void> write_usb_selective_suspend(platform::SystemPrograms& programs, AcDcValues values) {
  return write_active_scheme_value(programs, kUsbSubgroup, kUsbSelectiveSuspend, values);
}

std::unique_ptr<Tweak> make_usb_selective_suspend(platform::Platform& platform) {
  return std::make_unique<UsbSelectiveSuspend>(platform);
}

}  // namespace kova::tweaks
