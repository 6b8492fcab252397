/*
 * Decides whether an identity just read is the one the request authorizes; its refusals share one
 * error code and closing text.
 */
#include "recording/process_source.h"

#include "recording/image_path.h"

namespace kova::audio {
namespace {

std::unexpected<EngineError> refused(const char* reason) {
  return engine_fail("source_not_authorized",
                     std::string(reason) + "；必须通过 PID、创建时间和完整路径校验；不默认录麦克风");
}

}  // namespace

EngineResult<void> check_process_source(const ProcessRecordingRequest& request, const ProcessIdentity& identity) {
  if (request.pid == 0) return refused("没有提供有效的目标进程 PID");
  if (!request.acknowledge_process_audio) return refused("未确认只录制所选进程音频");
  if (!request.no_microphone) return refused("录音请求未确认不录制麦克风");
  // An empty optional never equals a number, so a request without a creation time is refused here
  // too.
  if (request.expected_creation_time != identity.creation_time)
    return refused("目标进程创建时间已变化，请重新检测并选择游戏");
  // The length is tested before the comparison, so an overlong path is never normalized.
  const auto& path = request.expected_image_path;
  if (!path || path->empty() || path->size() > kMaxExpectedImagePathBytes ||
      !same_process_image_path(*path, identity.image_path))
    return refused("目标进程完整路径校验失败（进程可能已重启或系统返回了不同路径表示），请重新检测并选择游戏");
  return {};
}

}  // namespace kova::audio
