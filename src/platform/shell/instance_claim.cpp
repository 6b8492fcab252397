#include "platform/shell/instance_claim.h"

#include <filesystem>

namespace kova::platform::shell {
namespace {

bool wants_single_instance(const Hooks& hooks) {
  for (const auto& plugin : hooks.plugins)
    if (plugin.kind == PluginKind::SingleInstance) return true;
  return false;
}

std::string current_folder() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> claim_single_instance(const Hooks& hooks, const AppConfig& config,
                                                              const std::vector<std::string>& args,
                                                              const InstanceSettings& settings) {
  if (!wants_single_instance(hooks)) return std::unique_ptr<SingleInstance>();
  if (config.identifier.empty()) return fail("single instance: the application has no identifier");
  if (settings.folder.empty()) return fail("single instance: no folder for the instance socket");
  const InstanceMessage ours{args, settings.working_folder.empty() ? current_folder() : settings.working_folder};
  auto claim = SingleInstance::claim(instance_socket_path(settings.folder, config.identifier), ours);
  if (!claim) return fail(claim.error());
  if (claim->handed_over) {
    settings.end_process(0);
    // Only reached when ending the process was replaced (tests).
    return fail("single instance: the running instance took over this start");
  }
  return std::move(claim->first);
}

void serve_second_starts(SingleInstance& instance, const std::shared_ptr<ShellCore>& core) {
  instance.start([core](InstanceMessage message) {
    core->deliver_second_instance(std::move(message.args), std::move(message.cwd));
  });
}

}  // namespace kova::platform::shell
