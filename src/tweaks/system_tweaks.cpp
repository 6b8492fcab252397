/*
 * Turns four Windows settings on and off behind the common Tweak interface, three through registry
 * values and one through PowerShell commands. A probe reads the live setting and yields both the
 * on/off answer and a JSON record; that same record later comes back to validate_snapshot and
 * restore_snapshot, so the keys a probe writes must stay the keys its restore reads. The
 * transaction code validates a record before it applies or restores, then reads the setting back.
 * The objects cache no setting: they hold only references, and each read goes to the system again.
 */
#include "tweaks/system_tweaks.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "tweaks/hidden_program.h"
#include "tweaks/powershell.h"
#include "tweaks/tweak_definitions.h"
#include "tweaks/tweak_values.h"

namespace kova::tweaks {
namespace {

// What the four share: inside a transaction the apply is the plain one, whose failure
// may follow a first write and so needs the rollback; each goes back to the Windows
// default without a snapshot.
class SystemTweak : public Tweak {
 public:
  // The lookup result is dereferenced unchecked, so the id passed by a subclass must have an entry
  // in the definition table.
  explicit SystemTweak(std::string_view id) : definition_(*find_tweak_definition(id)) {}
  const TweakDefinition& definition() const final { return definition_; }
  // The recorded values are ignored because apply writes fixed targets; on failure the transaction
  // itself hands the record to restore_snapshot.
  std::expected<void, TweakApplyFailure> apply_with_snapshot(const json::Value&) final {
    return with_rollback(apply());
  }
  // disable_tweak takes this route only when it finds no restorable record and its caller has
  // allowed the reset.
  bool supports_default_reset() const final { return true; }

 private:
  const TweakDefinition& definition_;
};

// ---- disable_bg_apps -------------------------------------------------------------

constexpr RegistrySpot kBackgroundApps{RegistryRoot::LocalMachine,
                                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications",
                                       "GlobalUserDisabled"};

// The setting is one DWORD, where exactly 1 counts as on.
class DisableBackgroundApps final : public SystemTweak {
 public:
  explicit DisableBackgroundApps(platform::Registry& registry) : SystemTweak("disable_bg_apps"), registry_(registry) {}

  Result<TweakProbe> probe() override {
    // An absent value counts as 0, which is off. The record then holds 0 as well, so a later
    // restore writes an explicit 0 instead of removing the value.
    const std::uint32_t n = read_dword(registry_, kBackgroundApps).value_or(0);
    json::Value values = json::Value::map({{kBackgroundApps.name, n}});
    return TweakProbe{values, values, n == 1};
  }
  Result<void> apply() override { return write_dword(registry_, kBackgroundApps, 1); }
  // Unlike probe, this does not replace a missing value with 0: after a write that should have
  // created it, having nothing to read is an error of its own. The apply transaction rolls back in
  // either case.
  Result<bool> verify_applied() override {
    auto n = read_dword(registry_, kBackgroundApps);
    if (!n) return fail("无法读回 GlobalUserDisabled");
    return *n == 1;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    // A record without the number writes nothing and still succeeds, so callers must run
    // validate_snapshot first, which refuses such a record.
    if (auto n = snapshot_number(original, kBackgroundApps.name)) return write_dword(registry_, kBackgroundApps, *n);
    return {};
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!snapshot_number(original, kBackgroundApps.name)) return fail("后台应用快照缺少 GlobalUserDisabled");
    return {};
  }
  // begin_restore passes the negation of this as `durably`: a single write cannot be left half
  // made, so reopening the record need not ask for the flushed write.
  bool restores_in_one_write() const override { return true; }
  Result<void> reset_to_default() override { return delete_value(registry_, kBackgroundApps); }

 private:
  platform::Registry& registry_;
};

// ---- presentation_mode -----------------------------------------------------------

constexpr const char* kGameConfigStore = "System\\GameConfigStore";
constexpr const char* kFseName = "GameDVR_FSEBehaviorMode";
constexpr const char* kHonorName = "GameDVR_HonorUserFSEBehaviorMode";

// Two values form one setting, on only when the first is 2 and the second is 1. Restoring takes
// two writes, so this class does not make the one-write claim the other three make.
class PresentationMode final : public SystemTweak {
 public:
  explicit PresentationMode(platform::Registry& registry) : SystemTweak("presentation_mode"), registry_(registry) {}

  Result<TweakProbe> probe() override {
    const auto fse = read_dword(registry_, spot(kFseName));
    const auto honor = read_dword(registry_, spot(kHonorName));
    const json::Value fse_json = dword_json(fse);
    const json::Value honor_json = dword_json(honor);
    // Absent values are kept apart from 0 here, so that a restore can remove what was not there
    // before. Only the first map names the root, which restore_snapshot and validate_snapshot
    // check.
    return TweakProbe{json::Value::map({{"fse", fse_json}, {"honor", honor_json}, {"root", "hkcu"}}),
                      json::Value::map({{"fse", fse_json}, {"honor", honor_json}}), fse == 2u && honor == 1u};
  }
  Result<void> apply() override {
    // If the second write fails, the first value is already changed; apply_with_snapshot reports
    // such a failure as needing a rollback.
    if (auto w = write_dword(registry_, spot(kFseName), 2); !w) return w;
    return write_dword(registry_, spot(kHonorName), 1);
  }
  Result<bool> verify_applied() override { return applied_by_probe(); }
  // The values live under HKCU only; a snapshot of an older version that named no
  // root recorded those same HKCU values.
  Result<void> restore_snapshot(const json::Value& original) override {
    // The root is checked before either value is touched, so a record naming another one changes
    // nothing.
    if (const json::Value* root = original.find("root"); root && root->as_string() && *root->as_string() != "hkcu")
      return fail("演示模式快照包含未知注册表根: " + *root->as_string());
    for (auto [key, name] : {std::pair{"fse", kFseName}, std::pair{"honor", kHonorName}}) {
      // A key that yields no number means deletion. With 0 under "fse" and no number under
      // "honor", the first value is written as 0 and the second is deleted.
      auto n = snapshot_number(original, key);
      if (auto w = n ? write_dword(registry_, spot(name), *n) : delete_value(registry_, spot(name)); !w) return w;
    }
    return {};
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!original.is_object()) return fail("演示模式快照必须是对象");
    // Only the presence of both keys is required, not a number, since a key without one is a
    // legitimate record of an absent value.
    if (!original.find("fse") || !original.find("honor")) return fail("演示模式快照缺少 fse/honor");
    if (const json::Value* root = original.find("root"); root && !(root->as_string() && *root->as_string() == "hkcu"))
      return fail("演示模式快照包含未知注册表根");
    return {};
  }
  Result<void> reset_to_default() override {
    // A failure here returns before the second deletion; disable_tweak then puts back the state it
    // probed before the reset.
    if (auto w = delete_value(registry_, spot(kFseName)); !w) return w;
    return delete_value(registry_, spot(kHonorName));
  }

 private:
  static RegistrySpot spot(const char* name) { return {RegistryRoot::CurrentUser, kGameConfigStore, name}; }
  platform::Registry& registry_;
};

// ---- audio_enhance_off -----------------------------------------------------------

constexpr RegistrySpot kResponsiveness{RegistryRoot::LocalMachine,
                                       "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
                                       "SystemResponsiveness"};
// Windows reserves 20 % for low-priority work; 10 is the lowest value it honours.
constexpr std::uint32_t kResponsivenessWindows = 20;
constexpr std::uint32_t kResponsivenessApplied = 10;

class AudioEnhanceOff final : public SystemTweak {
 public:
  explicit AudioEnhanceOff(platform::Registry& registry) : SystemTweak("audio_enhance_off"), registry_(registry) {}

  Result<TweakProbe> probe() override {
    // An absent value reads as the Windows default of 20, so the tweak is off and 20 is what gets
    // recorded. Anything up to 10 counts as on: 10 and 0 do, 11 does not.
    const std::uint32_t n = read_dword(registry_, kResponsiveness).value_or(kResponsivenessWindows);
    json::Value values = json::Value::map({{kResponsiveness.name, n}});
    return TweakProbe{values, values, n <= kResponsivenessApplied};
  }
  Result<void> apply() override { return write_dword(registry_, kResponsiveness, kResponsivenessApplied); }
  Result<bool> verify_applied() override {
    auto n = read_dword(registry_, kResponsiveness);
    // A value that cannot be read gives false rather than an error, which the apply transaction
    // also answers with a rollback.
    return n && *n <= kResponsivenessApplied;
  }
  Result<void> restore_snapshot(const json::Value& original) override {
    return write_dword(registry_, kResponsiveness,
                       snapshot_number(original, kResponsiveness.name).value_or(kResponsivenessWindows));
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!snapshot_number(original, kResponsiveness.name))
      return fail("音频资源预留快照缺少 SystemResponsiveness；旧格式不能精确回滚");
    return {};
  }
  bool restores_in_one_write() const override { return true; }
  Result<void> reset_to_default() override { return write_dword(registry_, kResponsiveness, kResponsivenessWindows); }

 private:
  platform::Registry& registry_;
};

// ---- memory_compression_off ------------------------------------------------------


std::string trimmed(std::string_view s) {
  s = text::trim_end(s);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  // The copy lets the result outlive the temporary string that callers pass in as a view.
  return std::string(s);
}

// The state is reached only through child processes, and its record is a bare boolean telling
// whether compression is on, the opposite of whether the tweak is on.
class MemoryCompressionOff final : public SystemTweak {
 public:
  explicit MemoryCompressionOff(platform::SystemPrograms& programs)
      : SystemTweak("memory_compression_off"), programs_(programs) {}

  // Only a clear "True" or "False" says what the memory manager does; a query that
  // failed says nothing, and must not pass for compression being off.
  Result<TweakProbe> probe() override {
    auto outcome = powershell(kMemoryCompressionQuery);
    if (!outcome) return fail("PowerShell 查询失败: " + platform::os_error_text(outcome.error()));
    // The exit code is judged before the output, so text printed by a failed query is never parsed
    // as an answer.
    if (outcome->exit_code != 0) {
      const std::string err = trimmed(text::sanitize_utf8(outcome->stderr_data));
      return fail("内存压缩状态未知: Get-MMAgent 退出码 " + std::to_string(outcome->exit_code) +
                  (err.empty() ? "" : ": " + err));
    }
    const std::string out = trimmed(text::sanitize_utf8(outcome->stdout_data));
    bool on = false;
    if (text::equal_ignoring_ascii_case(out, "true")) on = true;
    else if (!text::equal_ignoring_ascii_case(out, "false")) return fail("内存压缩状态未知: 无法识别 Get-MMAgent 输出 \"" + out + "\"");
    // Output "True" records true and reports the tweak as off; "False" records false and reports
    // it as on.
    return TweakProbe{json::Value(on), json::Value(on), !on};
  }
  Result<void> apply() override { return run(kDisableCompression, "Disable-MMAgent"); }
  Result<bool> verify_applied() override { return applied_by_probe(); }
  Result<void> restore_snapshot(const json::Value& original) override {
    auto on = original.as_bool();
    if (!on) return fail("无效的原始值");
    // The command line doubles as the label, so a failure names exactly what was run.
    const char* command = *on ? kEnableCompression : kDisableCompression;
    return run(command, command);
  }
  Result<void> validate_snapshot(const json::Value& original) override {
    if (!original.as_bool()) return fail("内存压缩快照必须是布尔值");
    return {};
  }
  bool restores_in_one_write() const override { return true; }
  Result<void> reset_to_default() override { return run(kEnableCompression, kEnableCompression); }

 private:
  platform::SysResult<platform::ChildOutcome> powershell(const char* command) {
    return start_system_program(programs_, kPowerShell, powershell_utf8_args(command));
  }
  // `label` names the command in the failure text.
  Result<void> run(const char* command, const std::string& label) {
    auto outcome = powershell(command);
    if (!outcome) return fail("PowerShell 执行失败: " + platform::os_error_text(outcome.error()));
    // The exit code below is consulted only once the run is known to have finished.
    if (auto unfinished = unfinished_run_text("PowerShell", *outcome, kPowerShellTimeLimit))
      return fail(label + " 失败: " + *unfinished);
    if (outcome->exit_code != 0) return fail(label + " 失败: " + text::sanitize_utf8(outcome->stderr_data));
    return {};
  }
  platform::SystemPrograms& programs_;
};

}  // namespace

// Each factory's tweak keeps a reference to its argument, which must therefore outlive the
// returned object.
std::unique_ptr<Tweak> make_disable_bg_apps(platform::Registry& r) { return std::make_unique<DisableBackgroundApps>(r); }
std::unique_ptr<Tweak> make_presentation_mode(platform::Registry& r) { return std::make_unique<PresentationMode>(r); }
std::unique_ptr<Tweak> make_audio_enhance_off(platform::Registry& r) { return std::make_unique<AudioEnhanceOff>(r); }
std::unique_ptr<Tweak> make_memory_compression_off(platform::SystemPrograms& p) {
  return std::make_unique<MemoryCompressionOff>(p);
}

}  // namespace kova::tweaks
