#pragma once
// The bodies of the preset, binding and route-profile commands: each checks what it
// must in a fixed order, calls one operation of the engine document store while it
// holds the "store" slot, and answers the document as JSON or the failure as text.
//
// Check letters, each answering at once when it fails:
//   U  the request's id parsed as a UUID ("预设 UUID 无效：...");
//   D  (writes only) the stored reason the store is unusable: "音频数据目录不可用：<why>";
//   S  the "store" slot locked, held until the answer;
//   R  no store in the slot: "音频数据目录不可用";
//   L  (bindings save, before anything else) the game library's ids;
//   X  (export) the document's bytes as UTF-8 text.
// `StoreT` is the engine's store; a stand-in with the same operations serves tests.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/text.h"
#include "documents/bindings.h"
#include "documents/preset.h"
#include "documents/route_profiles.h"
#include "engine/engine_error.h"
#include "ipc/audio_records.h"
#include "ipc/audio_slot.h"
#include "ipc/audio_state.h"
#include "json/value.h"
#include "route/auto_binding.h"

namespace kova::ipc {

inline constexpr const char* kPresetUuidLabel = "预设";

// What the store commands reach of the audio state.
template <class StoreT>
struct StoreCommandState {
  AudioSlot<std::optional<StoreT>>& store;
  const std::optional<std::string>& store_error;
};

enum class StoreAccess { read, write };

// D (writes only), S and R, then `call` on the store with the slot held.
template <class StoreT, class Call>
Result<json::Value> run_store_command(StoreCommandState<StoreT> state, StoreAccess access, Call&& call) {
  if (access == StoreAccess::write && state.store_error) return fail("音频数据目录不可用：" + *state.store_error);
  auto slot = lock_audio_slot(state.store);
  if (!slot) return std::unexpected(slot.error());
  std::optional<StoreT>& store = **slot;
  if (!store) return fail("音频数据目录不可用");
  return std::forward<Call>(call)(*store);
}

// The store's answer: its JSON form, or the engine error as code: message.
template <class T, class Encode>
Result<json::Value> store_answer(audio::EngineResult<T> result, Encode&& encode) {
  if (!result) return fail(format_prefixed_error(result.error()));
  return std::forward<Encode>(encode)(*result);
}

json::Value preset_list_json(const std::vector<audio::Preset>& presets);
// X: the exported document as text, or "预设导出编码失败：" and why it is no UTF-8.
Result<json::Value> exported_preset_text(const std::string& bytes);
// G: the managed route does not exist, so saving its profiles is always refused.
Result<json::Value> route_profile_save_refusal();

template <class StoreT>
Result<json::Value> route_profile_list_body(StoreCommandState<StoreT> state) {
  return run_store_command(state, StoreAccess::read, [](StoreT& store) {
    return store_answer(store.load_route_profiles(), audio::route_profiles_json);
  });
}

template <class StoreT>
Result<json::Value> preset_list_body(StoreCommandState<StoreT> state) {
  return run_store_command(state, StoreAccess::read,
                           [](StoreT& store) { return store_answer(store.list_presets(), preset_list_json); });
}

template <class StoreT>
Result<json::Value> preset_load_body(StoreCommandState<StoreT> state, const PresetLoadRequest& request) {
  auto id = parse_labeled_uuid(kPresetUuidLabel, request.id);
  if (!id) return std::unexpected(id.error());
  return run_store_command(state, StoreAccess::read,
                           [&](StoreT& store) { return store_answer(store.load_preset(*id), audio::preset_json); });
}

template <class StoreT>
Result<json::Value> preset_save_body(StoreCommandState<StoreT> state, PresetSaveRequest request) {
  return run_store_command(state, StoreAccess::write, [&](StoreT& store) {
    return store_answer(store.save_preset(std::move(request.preset), request.expected_revision), audio::preset_json);
  });
}

template <class StoreT>
Result<json::Value> preset_delete_body(StoreCommandState<StoreT> state, const PresetDeleteRequest& request) {
  auto id = parse_labeled_uuid(kPresetUuidLabel, request.id);
  if (!id) return std::unexpected(id.error());
  return run_store_command(state, StoreAccess::write, [&](StoreT& store) -> Result<json::Value> {
    auto deleted = store.delete_preset(*id, request.expected_revision);
    if (!deleted) return fail(format_prefixed_error(deleted.error()));
    return json::Value(nullptr);
  });
}

template <class StoreT>
Result<json::Value> preset_export_body(StoreCommandState<StoreT> state, const PresetLoadRequest& request) {
  auto id = parse_labeled_uuid(kPresetUuidLabel, request.id);
  if (!id) return std::unexpected(id.error());
  return run_store_command(state, StoreAccess::read, [&](StoreT& store) -> Result<json::Value> {
    auto bytes = store.export_preset(*id);
    if (!bytes) return fail(format_prefixed_error(bytes.error()));
    return exported_preset_text(*bytes);
  });
}

template <class StoreT>
Result<json::Value> preset_import_body(StoreCommandState<StoreT> state, PresetImportRequest request) {
  return run_store_command(state, StoreAccess::write, [&](StoreT& store) {
    const std::string_view bytes(reinterpret_cast<const char*>(request.bytes.data()), request.bytes.size());
    return store_answer(store.import_preset(bytes, std::move(request.name)), audio::preset_json);
  });
}

template <class StoreT>
Result<json::Value> bindings_load_body(StoreCommandState<StoreT> state) {
  return run_store_command(state, StoreAccess::read,
                           [](StoreT& store) { return store_answer(store.load_bindings(), audio::bindings_json); });
}

// `library_game_ids`: the game library's ids in library order, or its failure text.
// The library is read before the store is looked at: an unreadable library saves
// nothing, whatever the state of the data folder.
template <class StoreT>
Result<json::Value> bindings_save_body(StoreCommandState<StoreT> state, BindingsSaveRequest request,
                                       const Result<std::vector<std::string>>& library_game_ids) {
  if (!library_game_ids) return fail("读取游戏库失败，拒绝保存绑定：" + library_game_ids.error().message);
  return run_store_command(state, StoreAccess::write, [&](StoreT& store) {
    return store_answer(store.save_bindings(std::move(request.bindings), request.expected_revision, *library_game_ids),
                        audio::bindings_json);
  });
}

}  // namespace kova::ipc
