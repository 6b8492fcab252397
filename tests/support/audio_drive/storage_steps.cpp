/*
 * Runs two kinds of storage steps: those that get their folders from the step itself, and those
 * that work on the state held in `storage_`. A successful load fills that state, and the second
 * kind goes through `run_on_state`, which refuses to work without it. The service bundles are put
 * together from the platform on each call, so `storage_` is the only state carried from one step
 * to the next. Missing members fail the step, while engine refusals are answered as "error".
 */
#include "support/audio_drive/storage_steps.h"

#include "json/json.h"
#include "library/preview_cache.h"
#include "library/recording_delete.h"
#include "library/recording_migration.h"
#include "recording/recording_location.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

// Gives a step failure, not an "error" answer, when the member is absent or does not read as an
// unsigned integer.
Result<std::uint64_t> u64_of(const Value& step, const char* name) {
  const Value* v = step.find(name);
  if (!v || !v->as_u64()) return fail(std::string("步骤缺少整数 \"") + name + "\"");
  return *v->as_u64();
}

Value strings_json(const std::vector<std::string>& texts) {
  Value list = Value::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

}  // namespace

StorageSteps::StorageSteps(platform::Platform& platform) : platform_(platform) {}
// Defined here because the header only forward-declares `RecordingStorage`, and the unique_ptr
// needs the complete type to delete it.
StorageSteps::~StorageSteps() = default;

std::optional<Result<Value>> StorageSteps::run(const std::string& op, const Value& step) {
  audio::CopyServices services{platform_.files, platform_.directories, platform_.random, platform_.processes};
  audio::LibraryServices library{platform_.files, platform_.directories};
  if (op == "load_recording_storage_config") {
    auto config_dir = text_member(step, "config_dir");
    auto installation_dir = text_member(step, "installation_dir");
    if (!config_dir || !installation_dir)
      return fail(!config_dir ? config_dir.error() : installation_dir.error());
    auto loaded = audio::load_recording_storage_config(platform_.files, *config_dir, *installation_dir);
    if (!loaded) return error_answer(loaded.error());
    // Reached only after a successful load, so a failed one leaves the earlier state in place. A
    // later success replaces the state whole, which is how a script plays a restart.
    storage_ = std::make_unique<audio::RecordingStorage>(std::move(*loaded));
    return value_answer(audio::recording_storage_info_json(audio::describe_recording_storage(services, *storage_)));
  }
  if (op == "migrate_recordings" || op == "copy_recordings_to_root") {
    auto target = text_member(step, "target");
    if (!target) return fail(target.error());
    // Migration takes a list of roots and the copy step a single "root"; only "target" is common
    // to both, so it is read beforehand.
    if (op == "migrate_recordings") {
      auto roots = paths_member(step, "roots");
      if (!roots) return fail(roots.error());
      return answer_of(audio::migrate_recordings(services, *roots, *target), audio::migration_report_json);
    }
    auto root = text_member(step, "root");
    if (!root) return fail(root.error());
    audio::CopyCounters counters;
    auto copied = audio::copy_recordings_to_root(services, *root, counters, *target);
    return answer_of(copied, [&] {
      return Value::object({{"copied", counters.copied},
                            {"already_present", counters.already_present},
                            {"skipped_partial", counters.skipped_partial}});
    });
  }
  if (op == "delete_tool_recording") {
    auto roots = paths_member(step, "roots");
    auto id_text = text_member(step, "id");
    auto started = u64_of(step, "started_unix_ms");
    // All three members are read before the check, and the first missing one in the order roots,
    // id, start time gives the message.
    if (!roots || !id_text || !started)
      return fail(!roots ? roots.error() : !id_text ? id_text.error() : started.error());
    // An unparsable id is the nil id: refused, after the confirmation, as invalid.
    const audio::Uuid id = audio::parse_uuid(*id_text).value_or(audio::Uuid{});
    // An absent "confirmed" is passed on as false, so the engine's own answer to an unconfirmed
    // delete can be tested.
    return answer_of(audio::delete_tool_recording(library, *roots, id, *started, flag_member(step, "confirmed")),
                     audio::recording_delete_result_json);
  }
  if (op == "prepare_preview_file") {
    auto base = text_member(step, "base");
    auto key = text_member(step, "key");
    auto size = u64_of(step, "size");
    if (!base || !key || !size) return fail(!base ? base.error() : !key ? key.error() : size.error());
    return answer_of(audio::prepare_preview_file(library, platform_.random, *base, *key, *size),
                     [](const std::string& path) { return Value(path); });
  }
  // These four need a loaded state. The names are matched before handing over, so an unknown step
  // still yields nullopt instead of the demand to load first.
  if (op == "set_recording_storage" || op == "describe_recording_storage" || op == "current_recording_root" ||
      op == "library_roots")
    return run_on_state(op, step);
  return std::nullopt;
}

Result<Value> StorageSteps::run_on_state(const std::string& op, const Value& step) {
  // This is a fault in the script's order, so the step fails instead of giving an answer the
  // script could expect.
  if (!storage_) return fail("先运行 \"load_recording_storage_config\"");
  audio::CopyServices services{platform_.files, platform_.directories, platform_.random, platform_.processes};
  if (op == "describe_recording_storage")
    return value_answer(audio::recording_storage_info_json(audio::describe_recording_storage(services, *storage_)));
  if (op == "current_recording_root")
    return answer_of(audio::current_recording_root(services, *storage_),
                     [](const std::string& root) { return Value(root); });
  if (op == "library_roots") return value_answer(strings_json(audio::library_roots(*storage_)));
  // What remains is "set_recording_storage"; a name newly routed here needs its own branch above,
  // or it would be taken for this one.
  const Value* location_value = step.find("location");
  if (!location_value) return fail("\"set_recording_storage\" 需要 location");
  auto location = audio::recording_location_from_json(*location_value);
  // A location the reader refuses is an engine error and is answered, unlike a missing "location",
  // which fails the step.
  if (!location) return error_answer(location.error());
  auto expected = u64_of(step, "expected_revision");
  if (!expected) return fail(expected.error());
  // The expected revision goes along with the new location, and the state is passed itself, so
  // later steps see what this call leaves in it.
  return answer_of(audio::set_recording_storage(services, *storage_, std::move(*location), *expected,
                                                flag_member(step, "copy_existing")),
                   audio::storage_set_result_json);
}

}  // namespace kova::testing
