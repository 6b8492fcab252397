/*
 * Decides which local separation component may run and reports its state. A consent document under
 * the engine root names the component folder; that folder's manifest then selects one of two
 * kinds, each with its own revision and list of files that must exist. Configuring verifies first,
 * writes the consent second and answers through the status query, which loads and verifies again
 * from disk, as no result is kept between calls. Verification here compares manifest text and file
 * presence; the checkpoint hashes are only reported. The last functions convert progress and
 * availability from or to JSON.
 */
#include "offline/semantic_model.h"

#include <array>
#include <string_view>

#include "documents/document_io.h"
#include "engine/checked_path.h"
#include "engine/engine_json.h"
#include "json/json.h"
#include "offline/semantic_pins.h"
#include "offline/separation_result.h"
#include "platform/win_path.h"

namespace kova::json {

template <>
struct Record<kova::audio::RuntimeConfig> {
  static auto layout() {
    using kova::audio::RuntimeConfig;
    // These three keys are the ones configure_semantic_runtime writes by hand, so a key renamed or
    // added here has to change there as well, or a freshly written consent no longer loads.
    return strict_record<RuntimeConfig>("RuntimeConfig", field("schema_version", &RuntimeConfig::schema_version),
                                        field("directory", &RuntimeConfig::directory),
                                        field("trusted_local_research", &RuntimeConfig::trusted_local_research));
  }
};

template <>
struct Record<kova::audio::ModelProgress> {
  static auto layout() {
    using kova::audio::ModelProgress;
    // A worker document with nothing but a stage is enough: {"stage": "x"} decodes to 0 of 0
    // chunks and no error.
    return record<ModelProgress>("ModelProgress", field("stage", &ModelProgress::stage),
                                 field_or("completed_chunks", &ModelProgress::completed_chunks, 0u),
                                 field_or("total_chunks", &ModelProgress::total_chunks, 0u),
                                 optional_field("error", &ModelProgress::error));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

namespace win_path = platform::win_path;

// The consent file is looked up under the engine root, the manifest inside the component folder.
constexpr std::string_view kConsentFile = "semantic-runtime.json";
constexpr std::string_view kManifestFile = "runtime.json";
constexpr const char* kTooLarge = "模型描述文件过大";
constexpr const char* kAudioSepRevisionMismatch = "AudioSep 组件版本不匹配";
constexpr const char* kNoTrustedDependency = "缺少可信本地依赖目录";
constexpr const char* kRevisionMismatch = "模型组件版本不匹配，请准备固定版本组件";
constexpr const char* kAudioSepIncomplete = "AudioSep 本地组件不完整";
constexpr const char* kClapSepIncomplete = "本地分离组件不完整，请先运行组件准备脚本";
constexpr const char* kNoConsent = "尚未确认本地模型组件来源";
constexpr const char* kConsentUnticked = "需要明确确认信任本地研究组件";
// A prefix, not a whole message: semantic_model_status appends the text of the load error to it.
constexpr const char* kUnavailable = "离线语义模型不可用：";
constexpr const char* kClapSepReason = "CLAPSep 本地组件已配置；运行时复核哈希，效果与定位仍需验收";
constexpr const char* kAudioSepReason = "AudioSep 脚步参考提取已配置；仅离线，枪声/环境未独立分离";

// A member that is absent or not a string never matches.
bool member_is(const json::Value& object, std::string_view key, std::string_view expected) {
  const json::Value* v = object.find(key);
  return v && v->as_string() && *v->as_string() == expected;
}

// Every required file in order: the path rule (its error as it is), then a plain file.
EngineResult<void> require_files(platform::FileSystem& files, const std::vector<std::string>& paths,
                                 const char* incomplete) {
  // The first failing path ends the loop, so the order of the list decides which error the user
  // sees.
  for (const std::string& path : paths) {
    auto checked = check_safe_path(files, path);
    if (!checked) return std::unexpected(checked.error());
    auto info = files.metadata(checked->text());
    // A failed lookup and a directory of that name give the same error; the text comes from the
    // caller, as each kind has its own.
    if (!info || info->is_directory) return engine_fail("model_missing", incomplete);
  }
  return {};
}

// "dependency_runtime": an absolute path that names no share, device or verbatim path
// (none of them begins with two separators, whichever the slashes).
std::optional<std::string> trusted_dependency(const json::Value& manifest) {
  const json::Value* v = manifest.find("dependency_runtime");
  if (!v || !v->as_string()) return std::nullopt;
  const std::string& text = *v->as_string();
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // "C:\deps" passes, "deps" is not absolute, and both "\\host\share" and "//host/share" fall to
  // the separator test. The size test keeps index 1 within the text.
  if (!win_path::is_absolute(win_path::parse(text)) || (text.size() >= 2 && separator(text[0]) && separator(text[1])))
    return std::nullopt;
  return text;
}

// Returns the path of the Python interpreter. For this kind it lies in the separate dependency
// directory named by the manifest, while the model code and checkpoint lie in the component
// folder. The revision is compared before any path is looked at, so a wrong revision is reported
// ahead of missing files.
EngineResult<std::string> verify_audiosep(platform::FileSystem& files, const std::string& folder,
                                          const json::Value& manifest) {
  if (!member_is(manifest, "revision", kAudioSepRevision))
    return std::unexpected(component_mismatch_error(true));
  const auto dependency = trusted_dependency(manifest);
  if (!dependency) return engine_fail("model_manifest", kNoTrustedDependency);
  const std::vector<std::string> required = {win_path::join(*dependency, ".venv/Scripts/python.exe"),
                                             win_path::join(*dependency, "text-model.json"),
                                             win_path::join(folder, "author/models/resunet.py"),
                                             win_path::join(folder, "checkpoint/audiosep_base_4M_steps.ckpt")};
  if (auto present = require_files(files, required, kAudioSepIncomplete); !present)
    return std::unexpected(present.error());
  // The interpreter has to stay first in the list, because the first entry is the result.
  return required.front();
}

// This kind carries its interpreter in its own folder, so the manifest is not needed here; the
// caller has already matched engine and revision.
EngineResult<std::string> verify_clapsep(platform::FileSystem& files, const std::string& folder) {
  std::vector<std::string> required = {
      win_path::join(win_path::join(win_path::join(folder, ".venv"), "Scripts"), "python.exe")};
  for (const char* name : {"text-model.json", "model/CLAPSep.py", "model/CLAPSep_decoder.py", "model/best_model.ckpt",
                           "model/music_audioset_epoch_15_esc_90.14.pt"})
    required.push_back(win_path::join(folder, name));
  if (auto present = require_files(files, required, kClapSepIncomplete); !present)
    return std::unexpected(present.error());
  return required.front();
}

// Starts from the available state with no directory; semantic_model_status fills in the directory
// on success, or clears the flag and replaces the reason on failure.
SemanticModelAvailability kind_availability(bool audiosep) {
  return SemanticModelAvailability{
      .available = true,
      .directory = std::nullopt,
      .engine = std::string(audiosep ? kAudioSepModelId : kClapSepModelId),
      .reason = audiosep ? kAudioSepReason : kClapSepReason,
      .model_sha256 = std::string(audiosep ? kAudioSepCheckpointSha256 : kClapSepCheckpointSha256),
      .realtime_available = false,
  };
}

}  // namespace

EngineResult<json::Value> read_semantic_runtime_file(platform::FileSystem& files, std::string path) {
  auto checked = check_safe_path(files, std::move(path));
  if (!checked) return std::unexpected(checked.error());
  auto info = files.metadata(checked->text());
  if (!info) return engine_fail(engine_error_from_io(info.error()));
  // Refuses an oversized file before reading it. A size equal to the limit still goes on to the
  // bounded read.
  if (info->size > kDocumentSizeLimit) return engine_fail("model_manifest", kTooLarge);
  auto text = read_document_bounded(files, checked->text());
  if (!text) {
    // It grew past the limit since its size was read.
    if (text.error().code == "document_size") return engine_fail("model_manifest", kTooLarge);
    return std::unexpected(text.error());
  }
  auto value = json::parse(*text);
  if (!value) return engine_fail(engine_error_from_json(value.error()));
  return std::move(*value);
}

// A manifest without an engine string counts as not this kind, so it ends in the general mismatch
// error during verification.
bool names_audiosep_kind(const json::Value& manifest) { return member_is(manifest, "engine", kAudioSepModelId); }

EngineError component_mismatch_error(bool audiosep) {
  return EngineError{audiosep ? kAudioSepRevisionMismatch : kRevisionMismatch, "model_manifest"};
}

// Returns the interpreter path of whichever kind the manifest names. AudioSep is chosen by engine
// alone and its revision is tested in verify_audiosep, which gives it a message of its own.
// CLAPSep must match engine and revision here; an unknown engine and a wrong CLAPSep revision
// therefore share the last error.
EngineResult<std::string> verify_semantic_component(platform::FileSystem& files, const std::string& folder) {
  auto checked = check_safe_path(files, folder);
  if (!checked) return std::unexpected(checked.error());
  auto manifest_path = join_safe_entry(files, *checked, kManifestFile);
  if (!manifest_path) return std::unexpected(manifest_path.error());
  auto manifest = read_semantic_runtime_file(files, manifest_path->text());
  if (!manifest) return std::unexpected(manifest.error());
  if (names_audiosep_kind(*manifest)) return verify_audiosep(files, folder, *manifest);
  if (member_is(*manifest, "engine", kClapSepModelId) && member_is(*manifest, "revision", kClapSepRevision))
    return verify_clapsep(files, folder);
  return std::unexpected(component_mismatch_error(false));
}

EngineResult<std::string> load_semantic_runtime(platform::FileSystem& files, const std::string& engine_root) {
  auto path = join_safe_entry(files, engine_root, kConsentFile);
  if (!path) return std::unexpected(path.error());
  auto value = read_semantic_runtime_file(files, path->text());
  if (!value) return std::unexpected(value.error());
  auto config = decode_engine_record<RuntimeConfig>(*value);
  if (!config) return std::unexpected(config.error());
  // Tested before the component folder is touched: a schema_version of 2, or a false flag, gives
  // "model_consent" whatever state the component is in.
  if (config->schema_version != 1 || !config->trusted_local_research) return engine_fail("model_consent", kNoConsent);
  // Repeated on every load, so a component whose files went missing after consent stops loading.
  // The interpreter path is dropped, since callers get the folder.
  if (auto component = verify_semantic_component(files, config->directory); !component)
    return std::unexpected(component.error());
  return config->directory;
}

EngineResult<SemanticModelAvailability> configure_semantic_runtime(platform::FileSystem& files,
                                                                   platform::Random& random,
                                                                   platform::Processes& processes,
                                                                   const std::string& engine_root,
                                                                   const std::string& folder, bool trusted) {
  if (!trusted) return engine_fail("model_consent", kConsentUnticked);
  // Verification comes before the write, so a folder that fails it leaves any earlier consent
  // document as it was.
  if (auto component = verify_semantic_component(files, folder); !component) return std::unexpected(component.error());
  auto path = join_safe_entry(files, engine_root, kConsentFile);
  if (!path) return std::unexpected(path.error());
  // The folder is stored as JSON text, so a path that cannot be serialised is refused before the
  // document is built.
  if (auto ok = check_path_serialisable(folder); !ok) return std::unexpected(ok.error());
  const std::string bytes = json::write_pretty(json::Value::object(
      {{"schema_version", 1u}, {"directory", folder}, {"trusted_local_research", true}}));
  if (auto written = write_document_atomic(files, random, processes, path->text(), bytes); !written)
    return std::unexpected(written.error());
  // Success here means that the consent was written; the status is read afresh and can still say
  // unavailable if the load fails.
  return semantic_model_status(files, engine_root);
}

// Has no error result: a failed load becomes available = false with the cause in the reason. With
// the consent flag false, for example, the reason is kUnavailable followed by kNoConsent, and
// engine and hash are those of CLAPSep because the kind is not known.
SemanticModelAvailability semantic_model_status(platform::FileSystem& files, const std::string& engine_root) {
  auto directory = load_semantic_runtime(files, engine_root);
  if (!directory) {
    SemanticModelAvailability out = kind_availability(false);
    out.available = false;
    out.reason = kUnavailable + directory.error().message;
    return out;
  }
  // A manifest that cannot be read now reports the CLAPSep kind.
  bool audiosep = false;
  // The load returned just the folder, so the manifest is read a second time to learn the kind.
  if (auto manifest_path = join_safe_entry(files, *directory, kManifestFile)) {
    auto manifest = read_semantic_runtime_file(files, manifest_path->text());
    audiosep = manifest && names_audiosep_kind(*manifest);
  }
  SemanticModelAvailability out = kind_availability(audiosep);
  out.directory = *directory;
  return out;
}

EngineResult<ModelProgress> decode_model_progress(const json::Value& value) {
  return decode_engine_record<ModelProgress>(value);
}

// The directory key is written even when there is no directory, so readers find the same six keys
// in both states.
json::Value encode_semantic_model_availability(const SemanticModelAvailability& a) {
  return json::Value::object({{"available", a.available},
                              {"directory", a.directory ? json::Value(*a.directory) : json::Value()},
                              {"engine", a.engine},
                              {"model_sha256", a.model_sha256},
                              {"realtime_available", a.realtime_available},
                              {"reason", a.reason}});
}

// As with the directory above, the error key is present whether or not there is an error.
json::Value encode_semantic_progress(const ModelProgress& p) {
  return json::Value::object({{"completed_chunks", p.completed_chunks},
                              {"error", p.error ? json::Value(*p.error) : json::Value()},
                              {"stage", p.stage},
                              {"total_chunks", p.total_chunks}});
}

}  // namespace kova::audio
