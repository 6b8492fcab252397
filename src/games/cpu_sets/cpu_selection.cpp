#include "games/cpu_sets/cpu_selection.h"

#include <algorithm>

#include "storage/data_folder.h"
#include "storage/json_document.h"

namespace kova::games {

Result<std::string> cpu_selection_path(GamesContext& context) {
  return storage::data_file_path(context.platform.environment, kCpuSelectionFileName);
}

CpuSelection load_cpu_selection(GamesContext& context) {
  auto path = cpu_selection_path(context);
  if (!path) return {};
  auto text = context.platform.files.read_file(*path);
  if (!text) return {};
  auto selection = json::decode_text<CpuSelection>(*text);
  if (!selection) return {};
  return std::move(*selection);
}

Result<CpuSelection> save_cpu_selection(GamesContext& context, std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  // An empty list clears the selection; it is below any machine's count.
  if (auto checked = check_cpu_plan(*topology, ids,
                                    {"选择中包含当前系统不存在的 CPU Set", "游戏核心至少选择 2 个逻辑处理器",
                                     "必须至少保留 1 个逻辑处理器给后台进程"});
      !checked) {
    return std::unexpected(checked.error());
  }
  CpuSelection selection{std::move(ids), unix_seconds(context.platform.clock)};
  auto path = cpu_selection_path(context);
  if (!path) return std::unexpected(path.error());
  if (auto written = storage::write_json_atomic(context.writer, *path, selection); !written) {
    return std::unexpected(written.error());
  }
  return selection;
}

}  // namespace kova::games
