// Writes every PowerShell script the program sends or writes, with hostile adapter
// names and values filled in, to a folder for PowerShell's own parser
// (tests/scripts/powershell_scripts.ps1): `kova-powershell-scripts OUT_DIR`.
// OUT_DIR/manifest.json lists each file, how it reaches PowerShell ("command": the
// text after -Command; "file": a .ps1 the user saves and runs) and what it must
// address.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "games/probes/probe_child.h"
#include "json/json.h"
#include "power_plan/package_transfer.h"
#include "power_plan/power_plan_package.h"
#include "tuning/platform_inventory.h"
#include "tweaks/network/adapter_queries.h"
#include "tweaks/powershell.h"
#include "tweaks/system_tweaks.h"

namespace {

using kova::json::Value;

// Names an adapter may carry on a real PC, and names that try to leave their literal.
constexpr const char* kHostileNames[] = {
    "以太网 [主板]",
    "LAN *2",
    "Wi-Fi ?",
    "Tick`1",
    "ends with a backtick`",
    "Bob's \xE2\x80\x98LAN\xE2\x80\x99 \xE2\x80\x9Bx\xE2\x80\x9A",
    "x'; Remove-Item C:\\ -Recurse; '",
    "$(Stop-Computer -Force)",
    "a \"double\" @' here '@",
    "semi;colon & | > < # comment",
    "tab\there",
    "]",
};

// The inside of a (non-ASCII) setting id a hostile configuration could report.
constexpr const char* kHostileSettingIds[] = {
    "{AAAA0000-0000-0000-0000-000000000001}",
    "{x'}; Restart-Computer; '{",
    "\xE2\x80\x99); Stop-Computer #",
};

constexpr const char* kSamplePackage =
    R"({"format":"brumel-power-plan","schema":1,"name":"Balanced copy","description":"",)"
    R"("settings":[{"subgroup":"none","setting":"00000002-0000-4000-8000-000000000000","ac":0,"dc":1},)"
    R"({"subgroup":"54533251-82be-4824-96c1-47b60b740d00","setting":"00000001-0000-4000-8000-000000000000","ac":100,"dc":50}]})";

class Folder {
 public:
  explicit Folder(std::filesystem::path root) : root_(std::move(root)), manifest_(Value::array()) {}

  void add(const std::string& name, const std::string& how, const std::string& text,
           const std::vector<std::pair<std::string, std::string>>& expect = {}) {
    const std::string file = name + ".ps1";
    std::ofstream(root_ / file, std::ios::binary) << text;
    Value entry = Value::object({{"file", Value(file)}, {"how", Value(how)}});
    for (const auto& [key, value] : expect) entry.insert(key, Value(value));
    manifest_.push_back(std::move(entry));
  }
  void add_command(const std::string& name, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& expect = {}) {
    add(name, "command", args.back(), std::move(expect));
  }
  bool finish() {
    std::ofstream out(root_ / "manifest.json", std::ios::binary);
    out << kova::json::write_pretty(manifest_);
    return static_cast<bool>(out);
  }

 private:
  std::filesystem::path root_;
  Value manifest_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kova-powershell-scripts OUT_DIR\n";
    return 2;
  }
  namespace tw = kova::tweaks;
  const std::filesystem::path root(argv[1]);
  std::filesystem::create_directories(root);
  Folder folder(root);

  folder.add_command("netbios_query", tw::powershell_utf8_args(tw::kNetbiosQueryScript));
  folder.add_command("rss_query", tw::powershell_utf8_args(tw::kRssQueryScript));
  folder.add_command("moderation_query", tw::powershell_utf8_args(tw::kModerationQueryScript, true));
  folder.add_command("memory_compression_query", tw::powershell_utf8_args(tw::kMemoryCompressionQuery));
  folder.add_command("memory_compression_disable", tw::powershell_utf8_args(tw::kDisableCompression));
  folder.add_command("memory_compression_enable", tw::powershell_utf8_args(tw::kEnableCompression));
  folder.add("vbs_status_query", "command", kova::tuning::kVbsStatusQuery);
  folder.add("probe_child", "command", kova::games::probes::kProbeChildScript);

  int n = 0;
  for (const char* name : kHostileNames) {
    const std::string id = std::to_string(n++);
    const std::string value = std::string(name) + "'v";
    folder.add_command("rss_set_" + id, tw::powershell_utf8_args(tw::rss_queue_count_command(name, 4)),
                       {{"adapter", name}});
    folder.add_command("moderation_set_" + id,
                       tw::powershell_utf8_args(tw::nic_moderation_command(name, value), true),
                       {{"adapter", name}, {"value", value}});
  }
  n = 0;
  for (const char* setting : kHostileSettingIds)
    folder.add_command("netbios_set_" + std::to_string(n++),
                       tw::powershell_utf8_args(tw::netbios_option_script(setting, 2)),
                       {{"setting_id", setting}});

  auto package = kova::power_plan::parse_power_plan_package(kSamplePackage);
  if (!package) {
    std::cerr << package.error().message << "\n";
    return 1;
  }
  auto script = kova::power_plan::build_portable_copy_script(*package, "{381B4222-F694-41F0-9685-FF5BB260DF2E}");
  if (!script) {
    std::cerr << script.error().message << "\n";
    return 1;
  }
  folder.add("portable_copy", "file", *script,
             {{"source", "381b4222-f694-41f0-9685-ff5bb260df2e"}});
  return folder.finish() ? 0 : 1;
}
