#include "update/component_uninstall.h"

#include "update/component_cleanup.h"
#include "update/component_folder.h"

namespace kova::update {

Result<void> uninstall_component(const ComponentUninstallContext& context, LivePlayerState& live_player) {
  auto gate = context.take_gate();
  if (!gate) return std::unexpected(gate.error());
  GateHold hold(std::move(*gate));
  // Held to the end: a host start waits for it.
  LockedHost host(live_player);
  if (live_player.stopping.load()) return fail("主程序正在退出，暂不能卸载组件");
  auto running = reap_live_player_host(host);
  if (!running) return std::unexpected(running.error());
  if (*running) return fail("组件正在运行，请先关闭组件后再卸载；未强杀组件");
  auto local = app_local_data_dir(context.environment);
  if (!local) return std::unexpected(local.error());
  auto install_folder = component_install_dir(context.environment);
  if (!install_folder) return std::unexpected(install_folder.error());
  const ComponentRemoval removal{context.files, context.directories, context.random, context.writer_identity};
  return remove_component_install(removal, *local, *install_folder);
}

}  // namespace kova::update
