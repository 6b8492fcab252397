/*
 * Decides whether this start becomes the running instance, hands itself over or gives up, and
 * later connects the held instance to the shell core. claim_single_instance turns each outcome of
 * SingleInstance::claim into an instance, an error or an end of the process. serve_second_starts
 * comes afterwards, once there is a core to receive messages.
 */
#include "platform/shell/instance_claim.h"

#include <filesystem>

#include "platform/shell/start_line.h"

namespace kova::platform::shell {
namespace {

bool wants_single_instance(const Hooks& hooks) {
  for (const auto& plugin : hooks.plugins)
    if (plugin.kind == PluginKind::SingleInstance) return true;
  return false;
}

std::string current_folder() {
  // The error_code overload reports a failure, such as a deleted folder, without throwing; the
  // message then carries an empty folder.
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

}  // namespace

std::string instance_still_ending_text(std::chrono::milliseconds waited) {
  // Adding 999 ms before the truncating cast rounds up: 1500 ms becomes 2499 and reads as 2
  // seconds, while 2000 ms stays 2.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited + std::chrono::milliseconds(999));
  return "正在运行的 Kova 仍在退出，等待 " + std::to_string(seconds.count()) +
         " 秒后仍未结束，本次没有启动新的 Kova。请等它结束后再打开 Kova。";
}

std::string instance_not_answering_text(std::chrono::milliseconds waited) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited + std::chrono::milliseconds(999));
  return "正在运行的 Kova 没有响应，等待 " + std::to_string(seconds.count()) +
         " 秒后它既没有接手本次启动，也没有结束，本次没有启动新的 Kova。请在任务管理器中结束 kova.exe 后再打开 Kova。";
}

Result<std::unique_ptr<SingleInstance>> claim_single_instance(const Hooks& hooks, const AppConfig& config,
                                                              const std::vector<std::string>& args,
                                                              const InstanceSettings& settings) {
  // A null pointer counts as success here, so callers must test the pointer as well as the result.
  if (!wants_single_instance(hooks)) return std::unique_ptr<SingleInstance>();
  if (config.identifier.empty()) return fail("single instance: the application has no identifier");
  if (settings.folder.empty()) return fail("single instance: no folder for the instance socket");
  const InstanceMessage ours{args, settings.working_folder.empty() ? current_folder() : settings.working_folder};
  ClaimTiming timing;
  timing.listen_wait = settings.end_wait;
  timing.waiting = [] { write_start_line("已有 Kova 正在退出或暂未应答，等待它结束后再启动…"); };
  auto claim = SingleInstance::claim(instance_socket_path(settings.folder, config.identifier), ours, timing);
  if (!claim) return fail(claim.error());
  // Neither flag comes with an instance to return, so both must be handled before `first` is moved
  // out below.
  if (claim->holder_still_ending || claim->holder_not_answering) {
    const std::string text = claim->holder_still_ending ? instance_still_ending_text(settings.end_wait)
                                                        : instance_not_answering_text(settings.end_wait);
    if (settings.notice)
      settings.notice(text);
    else
      write_start_line(text);
    // `end_process` is called unchecked, unlike `notice`, so it must be set whenever the plugin is
    // present.
    settings.end_process(kInstanceStillEndingExitCode);
    // Only reached when ending the process was replaced (tests).
    return fail("single instance: " + text);
  }
  if (claim->handed_over) {
    settings.end_process(0);
    // Only reached when ending the process was replaced (tests).
    return fail("single instance: the running instance took over this start");
  }
  return std::move(claim->first);
}

void serve_second_starts(SingleInstance& instance, const std::shared_ptr<ShellCore>& core) {
  // Both callbacks share ownership of the core, so it outlives its other owners while the instance
  // keeps them. When the second one returns true, the start is told of the ending and its message
  // is not delivered.
  instance.start(
      [core](InstanceMessage message) {
        core->deliver_second_instance(std::move(message.args), std::move(message.cwd));
      },
      [core] { return core->ending_for_second_starts(); });
}

}  // namespace kova::platform::shell
