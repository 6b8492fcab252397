#include "support/audio_drive/audio_drive.h"

#include <chrono>

#include "documents/document_io.h"
#include "engine/disk_budget.h"
#include "engine/engine_clock.h"
#include "engine/engine_folders.h"
#include "json/json.h"
#include "storage/sha256.h"
#include "support/audio_drive/derived_steps.h"
#include "support/audio_drive/dsp_steps.h"
#include "support/audio_drive/offline_steps.h"
#include "support/audio_drive/recording_steps.h"
#include "support/audio_drive/route_steps.h"
#include "support/audio_drive/semantic_job_steps.h"
#include "support/audio_drive/semantic_steps.h"
#include "support/audio_drive/session_steps.h"
#include "support/audio_drive/step_answers.h"
#include "support/audio_drive/storage_steps.h"
#include "support/audio_drive/store_steps.h"

namespace kova::testing {
namespace {

using json::Value;

Result<platform::FileRights> rights_member(const Value& step, const char* name) {
  const Value* list = step.find(name);
  if (!list || !list->is_array()) return fail(std::string("\"") + name + "\" 必须是权限列表");
  platform::FileRights out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string* right = list->at(i)->as_string();
    if (right && *right == "read") out.read = true;
    else if (right && *right == "write") out.write = true;
    else if (right && *right == "delete") out.remove = true;
    else return fail(std::string("\"") + name + "\" 只能列出 \"read\"、\"write\"、\"delete\"");
  }
  return out;
}

// The bytes a write step names: its "text", or "fill" {byte, count}.
Result<std::string> document_bytes(const Value& step) {
  if (const Value* text = step.find("text"); text && text->as_string()) return *text->as_string();
  const Value* fill = step.find("fill");
  const Value* byte = fill ? fill->find("byte") : nullptr;
  const Value* count = fill ? fill->find("count") : nullptr;
  if (!byte || !count || !byte->as_u64() || *byte->as_u64() > 255 || !count->as_u64())
    return fail("写入步骤需要 \"text\" 或 \"fill\" {byte, count}");
  return std::string(*count->as_u64(), static_cast<char>(*byte->as_u64()));
}

}  // namespace

AudioDrive::AudioDrive(platform::Platform& platform, std::function<std::string(const std::string&)> control)
    : platform_(platform), control_(std::move(control)), store_steps_(std::make_unique<StoreSteps>(platform)),
      route_steps_(std::make_unique<RouteSteps>(platform)), storage_steps_(std::make_unique<StorageSteps>(platform)) {}

AudioDrive::~AudioDrive() {
  for (const auto& [path, handle] : held_) (void)platform_.files.close(handle);
}

Result<Value> AudioDrive::run_other_program_step(const std::string& op, const Value& step) {
  platform::FileSystem& files = platform_.files;
  if (op == "sim") {
    const Value* request = step.find("request");
    if (!request) return fail("\"sim\" 步骤缺少 \"request\"");
    auto answer = json::parse(control_(json::write_compact(*request)));
    if (!answer) return std::unexpected(answer.error());
    return value_answer(std::move(*answer));
  }
  if (op == "hold") {
    auto path = text_member(step, "path");
    auto access = rights_member(step, "access");
    auto share = rights_member(step, "share");
    if (!path || !access || !share) return fail(!path ? path.error() : !access ? access.error() : share.error());
    auto handle = files.open_file(*path, *access, *share, platform::Disposition::open_existing);
    if (!handle) return error_answer(audio::engine_error_from_io(handle.error()));
    if (auto old = held_.find(*path); old != held_.end()) (void)files.close(old->second);
    held_[*path] = *handle;
    return value_answer(nullptr);
  }
  if (op == "release") {
    auto path = text_member(step, "path");
    if (!path) return std::unexpected(path.error());
    const auto it = held_.find(*path);
    if (it == held_.end()) return fail("没有持有 " + *path);
    (void)files.close(it->second);
    held_.erase(it);
    return value_answer(nullptr);
  }
  if (op == "put") {
    auto path = text_member(step, "path");
    auto text = text_member(step, "text");
    if (!path || !text) return fail(!path ? path.error() : text.error());
    if (auto written = files.write_whole(*path, *text); !written)
      return error_answer(audio::engine_error_from_io(written.error()));
    return value_answer(nullptr);
  }
  if (op == "wait") {
    const Value* seconds = step.find("seconds");
    if (!seconds || !seconds->as_f64() || *seconds->as_f64() < 0) return fail("\"wait\" 需要秒数");
    platform_.clock.sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(*seconds->as_f64() * 1e9)));
    return value_answer(nullptr);
  }
  return fail("未知的步骤: " + json::write_compact(step));
}

Result<Value> AudioDrive::run_step(const Value& step) {
  const Value* op_value = step.find("op");
  if (!op_value || !op_value->as_string()) return fail("步骤缺少 \"op\": " + json::write_compact(step));
  const std::string& op = *op_value->as_string();
  platform::FileSystem& files = platform_.files;
  const auto show_path = [](const audio::CheckedPath& p) { return Value(p.text()); };

  if (op == "resolve_audio_data_roots") {
    return answer_of(audio::resolve_audio_data_roots(platform_.environment, files), [](const audio::AudioDataRoots& r) {
      return Value::object({{"roaming", r.roaming.text()}, {"local", r.local.text()}});
    });
  }
  if (op == "engine_data_dir") {
    auto folder = text_member(step, "folder");
    if (!folder || (*folder != "roaming" && *folder != "local"))
      return fail("\"folder\" 必须是 \"roaming\" 或 \"local\"");
    const auto id = *folder == "roaming" ? platform::KnownFolder::RoamingAppData : platform::KnownFolder::LocalAppData;
    return answer_of(audio::engine_data_dir(platform_.environment, files, id), show_path);
  }
  if (op == "check_safe_path") {
    auto path = text_member(step, "path");
    if (!path) return std::unexpected(path.error());
    auto checked = audio::check_safe_path(files, *path);
    if (!checked) return error_answer(checked.error());
    return value_answer(nullptr);
  }
  if (op == "join_safe_entry") {
    auto base = text_member(step, "base");
    auto name = text_member(step, "name");
    if (!base || !name) return fail(!base ? base.error() : name.error());
    return answer_of(audio::join_safe_entry(files, *base, *name), show_path);
  }
  if (op == "check_disk_budget") {
    auto path = text_member(step, "path");
    const Value* required = step.find("required_bytes");
    if (!path || !required || !required->as_u64()) return fail("\"check_disk_budget\" 需要 path 和 required_bytes");
    return answer_of(audio::check_disk_budget(files, *path, *required->as_u64()), 0);
  }
  if (op == "read_document_bounded") {
    auto path = text_member(step, "path");
    if (!path) return std::unexpected(path.error());
    return answer_of(audio::read_document_bounded(files, *path), [](const std::string& bytes) {
      return Value::object({{"size", bytes.size()}, {"sha256", storage::sha256_upper_hex(bytes)}});
    });
  }
  if (op == "write_document_atomic") {
    auto path = text_member(step, "path");
    auto bytes = document_bytes(step);
    if (!path || !bytes) return fail(!path ? path.error() : bytes.error());
    return answer_of(audio::write_document_atomic(files, platform_.random, platform_.processes, *path, *bytes), 0);
  }
  if (op == "now_unix_ms") {
    return answer_of(audio::now_unix_ms(platform_.clock), [](std::uint64_t ms) { return Value(ms); });
  }
  if (auto dsp = run_dsp_step(op, step)) return std::move(*dsp);
  if (auto document = store_steps_->run(op, step)) return std::move(*document);
  if (auto device = run_device_step(platform_, played_, op, step)) return std::move(*device);
  if (auto offline = run_offline_step(platform_, op, step)) return std::move(*offline);
  if (auto derived = run_derived_step(platform_, op, step)) return std::move(*derived);
  if (auto semantic = run_semantic_step(platform_, op, step)) return std::move(*semantic);
  if (auto job = run_semantic_job_step(platform_, op, step)) return std::move(*job);
  if (auto recording = run_recording_step(platform_, control_, op, step)) return std::move(*recording);
  // Before the route steps, which take every other "record_" step as theirs.
  if (auto session = run_session_step(platform_, op, step)) return std::move(*session);
  if (auto route = route_steps_->run(op, step)) return std::move(*route);
  if (auto storage = storage_steps_->run(op, step)) return std::move(*storage);
  return run_other_program_step(op, step);
}

Result<Value> AudioDrive::run_script(const Value& script) {
  if (!script.is_array()) return fail("脚本必须是步骤数组");
  Value answers = Value::array();
  for (std::size_t i = 0; i < script.size(); ++i) {
    auto answer = run_step(*script.at(i));
    if (!answer) return std::unexpected(answer.error());
    answers.push_back(std::move(*answer));
  }
  return answers;
}

}  // namespace kova::testing
