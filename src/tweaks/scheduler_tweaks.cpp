#include "tweaks/scheduler_tweaks.h"

#include "tweaks/hidden_program.h"
#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {
namespace {

constexpr RegistrySpot kSeparation{RegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl",
                                   "Win32PrioritySeparation"};
constexpr std::uint32_t kSeparationApplied = 38;
constexpr std::uint32_t kSeparationWindows = 2;

class Win32PriorityHigh final : public Tweak {
 public:
  explicit Win32PriorityHigh(platform::Registry& registry) : registry_(registry) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("win32_priority_high"); }

  Result<TweakProbe> probe() override {
    const std::uint32_t n = read_dword(registry_, kSeparation).value_or(kSeparationWindows);
    json::Value values = json::Value::map({{kSeparation.name, n}});
    return TweakProbe{values, values, n == kSeparationApplied};
  }
  Result<void> apply() override { return write_dword(registry_, kSeparation, kSeparationApplied); }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }
  Result<bool> verify_applied() override {
    auto n = read_dword(registry_, kSeparation);
    if (!n) return fail("无法读回 Win32PrioritySeparation");
    return *n == kSeparationApplied;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    return write_dword(registry_, kSeparation, snapshot_number(original, kSeparation.name).value_or(kSeparationWindows));
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!snapshot_number(original, kSeparation.name)) return fail("Win32 优先级快照缺少 Win32PrioritySeparation");
    return {};
  }
  bool restores_in_one_write() const override { return true; }
  // Machines ship with different separations; only a snapshot knows this one's.
  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition().id); }

 private:
  platform::Registry& registry_;
};

constexpr RegistrySpot kFthEnabled{RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\FTH", "Enabled"};

class FthOff final : public Tweak {
 public:
  FthOff(platform::Registry& registry, platform::SystemPrograms& programs) : registry_(registry), programs_(programs) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("fth_off"); }

  Result<TweakProbe> probe() override {
    const std::uint32_t n = read_dword(registry_, kFthEnabled).value_or(1);
    json::Value values = json::Value::map({{kFthEnabled.name, n}});
    return TweakProbe{values, values, n == 0};
  }
  // The service's own clean-up drops the mitigations already recorded for programs;
  // whether it runs does not decide the tweak, the registry value does.
  Result<void> apply() override {
    (void)run_hidden_program(programs_, "rundll32.exe", {"fthsvc.dll,FthSysprepSpecialize"});
    return write_dword(registry_, kFthEnabled, 0);
  }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }
  Result<bool> verify_applied() override {
    auto n = read_dword(registry_, kFthEnabled);
    if (!n) return fail("无法读回 FTH Enabled");
    return *n == 0;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    if (auto n = snapshot_number(original, kFthEnabled.name)) return write_dword(registry_, kFthEnabled, *n);
    return {};
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!snapshot_number(original, kFthEnabled.name)) return fail("FTH 快照缺少 Enabled");
    return {};
  }
  bool restores_in_one_write() const override { return true; }
  bool supports_default_reset() const override { return true; }
  Result<void> reset_to_default() override { return write_dword(registry_, kFthEnabled, 1); }

 private:
  platform::Registry& registry_;
  platform::SystemPrograms& programs_;
};

}  // namespace

std::unique_ptr<Tweak> make_win32_priority_high(platform::Registry& r) { return std::make_unique<Win32PriorityHigh>(r); }
std::unique_ptr<Tweak> make_fth_off(platform::Registry& r, platform::SystemPrograms& p) {
  return std::make_unique<FthOff>(r, p);
}

}  // namespace kova::tweaks
