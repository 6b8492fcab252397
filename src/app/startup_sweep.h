#pragma once
// The last start-up step: what writers that have ended left behind (temporaries,
// probe files, staged downloads, the staging folders of recording copies, the component
// install's staging and backup folders) in every folder this program writes into,
// the folders the user picked that a save was writing into among them.
#include "core/result.h"
#include "platform/platform.h"

namespace kova::app {

// A folder a crashed save was writing into that the sweep could not reach: the start-up
// log's tag, and the standard error line (then "<folder>: <reason>").
inline constexpr const char* kPickedSaveFolderUnreachedTag = "picked_save_folder_unreached";
inline constexpr const char* kPickedSaveFolderUnreachedLine = "所选文件夹暂时无法访问，其中的保存临时文件留待下次启动清理: ";

// Sweeps every folder it can resolve; a folder that cannot be resolved has nothing of
// ours in it, except the data folder, whose absence is reported. The first failure is
// the answer, after every folder was swept.
Result<void> sweep_ended_writers(platform::Platform& platform);

}  // namespace kova::app
