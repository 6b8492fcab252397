#pragma once
// The `app_update` command's actions over `UpdateState`: status, check, download,
// cancel, discard and install. A refusal before a task begins is the command's error;
// a task that ran answers the status, whose phase says how it ended.
#include <functional>
#include <stop_token>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "json/record.h"
#include "json/tagged_union.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "update/app_update_state.h"

namespace kova::update {

template <class Self>
struct UpdateAction {
  static auto json_record() { return json::record<Self>("UpdateRequest"); }
};
struct UpdateStatusAction : UpdateAction<UpdateStatusAction> {
  static constexpr std::string_view json_tag = "status";
};
struct UpdateCheckAction : UpdateAction<UpdateCheckAction> {
  static constexpr std::string_view json_tag = "check";
};
struct UpdateDownloadAction : UpdateAction<UpdateDownloadAction> {
  static constexpr std::string_view json_tag = "download";
};
struct UpdateCancelAction : UpdateAction<UpdateCancelAction> {
  static constexpr std::string_view json_tag = "cancel";
};
struct UpdateDiscardAction : UpdateAction<UpdateDiscardAction> {
  static constexpr std::string_view json_tag = "discard";
};
struct UpdateInstallAction : UpdateAction<UpdateInstallAction> {
  static constexpr std::string_view json_tag = "install";
};

using UpdateRequest = std::variant<UpdateStatusAction, UpdateCheckAction, UpdateDownloadAction, UpdateCancelAction,
                                   UpdateDiscardAction, UpdateInstallAction>;

// The request object; the failure is the reader's message.
Result<UpdateRequest> read_update_request(const json::Value& request);

struct AppUpdateContext {
  platform::HttpClient& http;
  platform::FileSystem& files;
  platform::Environment& environment;
  platform::Random& random;
  platform::Processes& processes;  // names the staged package
  // The configuration's "updater" entry; null when absent.
  const json::Value* updater_entry;
  // The operation gate's check for ordinary work.
  std::function<Result<void>()> check_gate;
  // The install and its hand-off; absent where this process cannot start an installer.
  std::function<Result<UpdateStatus>()> install;
  // The process's ending: a check or download under way ends as at a cancel.
  std::stop_token ending;
};

inline constexpr std::string_view kInstallBrokeDown = "更新安装任务意外结束，请检查当前程序状态。";

Result<UpdateStatus> run_app_update(const AppUpdateContext& context, UpdateState& state, const UpdateRequest& request);

}  // namespace kova::update

namespace kova::json {
template <>
struct TaggedUnion<update::UpdateRequest> {
  static constexpr std::string_view name = "UpdateRequest";
  static constexpr std::string_view tag = "action";
};
}  // namespace kova::json
