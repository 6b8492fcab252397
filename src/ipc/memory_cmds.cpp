#include "ipc/memory_cmds.h"

#include <exception>
#include <string>

#include "games/memory/system_cache_cleanup.h"

namespace kova::ipc {

std::vector<app::CommandSpec> memory_commands(app::ProcessServices& services) {
  return {{"memory_optimizer_system_cache_cleanup", app::CommandMode::Async,
           [&services](app::CommandInputs& in) -> Result<json::Value> {
             auto level = in.required<games::memory::SystemCacheCleanupLevel>("level");
             if (!level) return std::unexpected(level.error());
             // A run that ends abnormally still answers with the command's own prefix.
             try {
               auto context = games::games_context(services.platform, services.writer, services.games_state);
               auto report = games::memory::memory_optimizer_system_cache_cleanup(context, *level);
               if (!report) return std::unexpected(report.error());
               return json::encode(*report);
             } catch (const std::exception& e) {
               return fail(std::string("系统缓存实验任务失败: ") + e.what());
             }
           }}};
}

}  // namespace kova::ipc
