#pragma once
// A machine whose adapter table a test lays out, and the PowerShell runs made on it.
#include <optional>
#include <string>
#include <vector>

#include "tweak_test_fixture.h"

namespace kova::testing {

struct AdapterSpec {
  std::string name;
  std::string guid;
  std::optional<std::string> rss_queues;  // "*NumRssQueues"
  std::optional<std::string> moderation;  // "*InterruptModeration"
  std::vector<std::optional<std::string>> moderation_valid = {"0", "1", "2"};
  std::uint32_t netbios = 0;
  bool ip_enabled = true;
};

class AdapterTest : public TweakTest {
 protected:
  void set_adapters(const std::vector<AdapterSpec>& specs) {
    machine().mutate([&](platform::sim::MachineState& s) {
      s.network_adapters.clear();
      for (const auto& spec : specs) {
        platform::sim::SimNetAdapter a;
        a.name = spec.name;
        a.interface_guid = spec.guid;
        a.interface_description = spec.name + " Controller";
        a.netbios_option = spec.netbios;
        a.ip_enabled = spec.ip_enabled;
        if (spec.rss_queues)
          a.advanced.push_back({"*NumRssQueues", {*spec.rss_queues}, {"1", "2", "4", "8"}});
        if (spec.moderation)
          a.advanced.push_back({"*InterruptModeration", {*spec.moderation}, spec.moderation_valid});
        s.network_adapters.push_back(std::move(a));
      }
    });
  }
  platform::sim::SimNetAdapter adapter(const std::string& name) {
    auto a = host().powershell().adapter(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(platform::sim::SimNetAdapter{});
  }
  std::string property(const std::string& name, const std::string& keyword) {
    for (const auto& p : adapter(name).advanced)
      if (p.keyword == keyword) return p.values.empty() ? "" : p.values[0];
    return "<none>";
  }
  // The scripts handed to PowerShell, in order (the last argument of each run).
  std::vector<std::string> scripts() {
    std::vector<std::string> out;
    for (const auto& run : host().system_programs().runs())
      if (run.program == kPowerShellPath) out.push_back(run.args.back());
    return out;
  }
  std::size_t scripts_containing(const std::string& part) {
    std::size_t n = 0;
    for (const auto& s : scripts())
      if (s.find(part) != std::string::npos) ++n;
    return n;
  }
  void answer_with(int exit_code, std::string out, std::string err = {}) {
    host().system_programs().install(kPowerShellPath,
                                     platform::sim::exits_with(exit_code, out, err));
  }
};

}  // namespace kova::testing
