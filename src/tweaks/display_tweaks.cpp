#include "tweaks/display_tweaks.h"

#include <array>

#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {
namespace {

constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;
constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
constexpr const char* kGraphicsDrivers = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";

// ---- visual_effects_perf --------------------------------------------------------

struct DwordSetting {
  RegistrySpot spot;
  std::uint32_t applied;
  std::uint32_t when_absent;
};
struct TextSetting {
  RegistrySpot spot;
  const char* applied;
  const char* when_absent;
};

constexpr std::array<DwordSetting, 4> kVisualDwords{{
    {{kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VisualEffects", "VisualFXSetting"}, 3, 0},
    {{kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "TaskbarAnimations"}, 0, 1},
    {{kUser, "SOFTWARE\\Microsoft\\Windows\\DWM", "EnableAeroPeek"}, 0, 1},
    {{kUser, "SOFTWARE\\Microsoft\\Windows\\DWM", "AlwaysHibernateThumbnails"}, 0, 1},
}};
constexpr std::array<TextSetting, 2> kVisualTexts{{
    {{kUser, "Control Panel\\Desktop\\WindowMetrics", "MinAnimate"}, "0", "1"},
    {{kUser, "Control Panel\\Desktop", "DragFullWindows"}, "0", "1"},
}};

class VisualEffectsPerf final : public Tweak {
 public:
  explicit VisualEffectsPerf(platform::Registry& registry) : registry_(registry) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("visual_effects_perf"); }

  Result<TweakProbe> probe() override {
    json::Value values = json::Value::map();
    for (const auto& d : kVisualDwords) values.push(d.spot.name, read_dword(registry_, d.spot).value_or(d.when_absent));
    for (const auto& t : kVisualTexts) values.push(t.spot.name, read_text(registry_, t.spot).value_or(t.when_absent));
    const bool applied = snapshot_number(values, kVisualDwords[0].spot.name) == kVisualDwords[0].applied;
    return TweakProbe{values, values, applied};
  }
  Result<void> apply() override {
    for (const auto& d : kVisualDwords)
      if (auto w = write_dword(registry_, d.spot, d.applied); !w) return w;
    for (const auto& t : kVisualTexts)
      if (auto w = write_text(registry_, t.spot, t.applied); !w) return w;
    return {};
  }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }
  // The choice "VisualFXSetting" decides the look; the other five follow it.
  Result<bool> verify_applied() override {
    auto fx = read_dword(registry_, kVisualDwords[0].spot);
    if (!fx) return fail("无法读回 VisualFXSetting");
    return *fx == kVisualDwords[0].applied;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    for (const auto& d : kVisualDwords)
      if (auto n = snapshot_number(original, d.spot.name))
        if (auto w = write_dword(registry_, d.spot, *n); !w) return w;
    for (const auto& t : kVisualTexts) {
      const json::Value* v = original.find(t.spot.name);
      if (v && v->as_string())
        if (auto w = write_text(registry_, t.spot, *v->as_string()); !w) return w;
    }
    return {};
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    for (const auto& d : kVisualDwords)
      if (!snapshot_number(original, d.spot.name)) return fail(std::string("视觉特效快照缺少 ") + d.spot.name);
    for (const auto& t : kVisualTexts) {
      const json::Value* v = original.find(t.spot.name);
      if (!v || !v->is_string()) return fail(std::string("视觉特效快照缺少 ") + t.spot.name);
    }
    return {};
  }
  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition().id); }

 private:
  platform::Registry& registry_;
};

// ---- mpo_off ---------------------------------------------------------------------

constexpr std::array<DwordSetting, 2> kMpoValues{{
    {{kMachine, "SOFTWARE\\Microsoft\\Windows\\Dwm", "OverlayTestMode"}, 5, 0},
    {{kMachine, kGraphicsDrivers, "DisableOverlays"}, 1, 0},
}};

class MpoOff final : public Tweak {
 public:
  explicit MpoOff(platform::Registry& registry) : registry_(registry) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("mpo_off"); }

  Result<TweakProbe> probe() override {
    json::Value values = json::Value::map();
    bool applied = true;
    for (const auto& d : kMpoValues) {
      const std::uint32_t n = read_dword(registry_, d.spot).value_or(d.when_absent);
      values.push(d.spot.name, n);
      applied = applied && n == d.applied;
    }
    return TweakProbe{values, values, applied};
  }
  Result<void> apply() override {
    for (const auto& d : kMpoValues)
      if (auto w = write_dword(registry_, d.spot, d.applied); !w) return w;
    return {};
  }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }
  Result<bool> verify_applied() override {
    bool applied = true;
    for (const auto& d : kMpoValues) {
      auto n = read_dword(registry_, d.spot);
      if (!n) return fail(std::string("无法读回 ") + d.spot.name);
      applied = applied && *n == d.applied;
    }
    return applied;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    for (const auto& d : kMpoValues)
      if (auto n = snapshot_number(original, d.spot.name))
        if (auto w = write_dword(registry_, d.spot, *n); !w) return w;
    return {};
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    for (const auto& d : kMpoValues)
      if (!snapshot_number(original, d.spot.name)) return fail(std::string("MPO 快照缺少 ") + d.spot.name);
    return {};
  }
  bool supports_default_reset() const override { return true; }
  // Windows has neither value unless someone set it.
  Result<void> reset_to_default() override {
    for (const auto& d : kMpoValues)
      if (auto w = delete_value(registry_, d.spot); !w) return w;
    return {};
  }

 private:
  platform::Registry& registry_;
};

// ---- hags_detect -----------------------------------------------------------------

constexpr RegistrySpot kHwSchMode{kMachine, kGraphicsDrivers, "HwSchMode"};

class HagsDetect final : public Tweak {
 public:
  explicit HagsDetect(platform::Registry& registry) : registry_(registry) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("hags_detect"); }

  Result<TweakProbe> probe() override {
    const auto mode = read_dword(registry_, kHwSchMode);
    const json::Value number = dword_json(mode);
    const char* status = mode == 2u ? "已显式启用" : mode == 1u ? "已显式禁用" : "系统默认/无法从注册表确认";
    return TweakProbe{number,
                      json::Value::map({{"action_hint", "请在 Windows 图形设置中手动修改"},
                                        {"registry_value", number},
                                        {"status_text", status}}),
                      mode == 2u};
  }
  Result<void> apply() override { return fail(kReadOnlyApply); }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return std::unexpected(TweakApplyFailure{kReadOnlyApply, true});
  }
  Result<bool> verify_applied() override { return applied_by_probe(); }
  Result<void> restore_snapshot(const json::Value&) override { return fail("HAGS 是只读检测项,不支持回滚"); }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (original.is_null()) return fail(std::string(definition().id) + " 快照内容为空");
    return {};
  }
  bool supports_default_reset() const override { return false; }
  Result<void> reset_to_default() override { return refuse_default_reset(definition().id); }

 private:
  static constexpr const char* kReadOnlyApply = "HAGS 是只读检测项,请在系统设置中手动修改";
  platform::Registry& registry_;
};

// ---- game_dvr_capture_off --------------------------------------------------------

constexpr std::array<RegistrySpot, 4> kCaptureValues{{
    {kUser, "System\\GameConfigStore", "GameDVR_Enabled"},
    {kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "AppCaptureEnabled"},
    {kUser, "SOFTWARE\\Microsoft\\GameBar", "ShowStartupPanel"},
    {kUser, "SOFTWARE\\Microsoft\\GameBar", "UseNexusForGameBarEnabled"},
}};
// Capture is on unless a value says 0.
constexpr std::uint32_t kCaptureWhenAbsent = 1;

class GameDvrCaptureOff final : public Tweak {
 public:
  explicit GameDvrCaptureOff(platform::Registry& registry) : registry_(registry) {}
  const TweakDefinition& definition() const override { return *find_tweak_definition("game_dvr_capture_off"); }

  // The snapshot records an absent value as null, so that a revert removes it again.
  Result<TweakProbe> probe() override {
    json::Value recorded = json::Value::map();
    json::Value shown = json::Value::map();
    for (const auto& spot : kCaptureValues) {
      const auto n = read_dword(registry_, spot);
      recorded.push(spot.name, dword_json(n));
      shown.push(spot.name, n.value_or(kCaptureWhenAbsent));
    }
    const bool applied = snapshot_number(shown, kCaptureValues[0].name) == 0u &&
                         snapshot_number(shown, kCaptureValues[1].name) == 0u;
    return TweakProbe{recorded, shown, applied};
  }
  Result<void> apply() override {
    for (const auto& spot : kCaptureValues)
      if (auto w = write_dword(registry_, spot, 0); !w) return w;
    return {};
  }
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) override {
    return with_rollback(apply());
  }
  // Recording and capture are what the tweak turns off; the Game Bar values only
  // keep its panel quiet.
  Result<bool> verify_applied() override {
    bool applied = true;
    for (std::size_t i = 0; i < 2; ++i) {
      auto n = read_dword(registry_, kCaptureValues[i]);
      if (!n) return fail(std::string("无法读回 ") + kCaptureValues[i].name);
      applied = applied && *n == 0;
    }
    return applied;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    for (const auto& spot : kCaptureValues) {
      auto n = snapshot_number(original, spot.name);
      if (auto w = n ? write_dword(registry_, spot, *n) : delete_value(registry_, spot); !w) return w;
    }
    return {};
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!original.is_object()) return fail(std::string("GameDVR 快照缺少 ") + kCaptureValues[0].name);
    for (const auto& spot : kCaptureValues) {
      const json::Value* v = original.find(spot.name);
      if (!v) return fail(std::string("GameDVR 快照缺少 ") + spot.name);
      if (!v->is_null() && !v->as_u64()) return fail(std::string("GameDVR 快照字段 ") + spot.name + " 类型无效");
    }
    return {};
  }
  bool supports_default_reset() const override { return true; }
  Result<void> reset_to_default() override {
    for (const auto& spot : kCaptureValues)
      if (auto w = delete_value(registry_, spot); !w) return w;
    return {};
  }

 private:
  platform::Registry& registry_;
};

}  // namespace

std::unique_ptr<Tweak> make_visual_effects_perf(platform::Registry& r) { return std::make_unique<VisualEffectsPerf>(r); }
std::unique_ptr<Tweak> make_mpo_off(platform::Registry& r) { return std::make_unique<MpoOff>(r); }
std::unique_ptr<Tweak> make_hags_detect(platform::Registry& r) { return std::make_unique<HagsDetect>(r); }
std::unique_ptr<Tweak> make_game_dvr_capture_off(platform::Registry& r) { return std::make_unique<GameDvrCaptureOff>(r); }

}  // namespace kova::tweaks
