/*
 * Builds the command rows that join a command's name to the store body that answers it. Two
 * builders cover the rows whose body needs just the store, or a decoded request and the store; the
 * two save rows for bindings and route profiles are written out because they need something else.
 * Where a row has a request, it is decoded before the state is looked up, so a malformed request
 * is answered first. The rows hold no audio data of their own: they find the shared state again on
 * every call.
 */
#include "ipc/audio_cmds.h"

#include "app/command_inputs.h"
#include "games/library/game_library.h"
#include "ipc/audio_store_bodies.h"

namespace kova::ipc {

// The presets keep the order they come in, and an empty list gives an empty array, not null.
json::Value preset_list_json(const std::vector<audio::Preset>& presets) {
  json::Value out = json::Value::array();
  for (const audio::Preset& preset : presets) out.push_back(audio::preset_json(preset));
  return out;
}

// A JSON string carries Unicode text, so bytes that are not UTF-8 are refused here instead of
// being altered on the way out.
Result<json::Value> exported_preset_text(const std::string& bytes) {
  if (!text::is_valid_utf8(bytes)) return fail("预设导出编码失败：invalid utf-8 sequence");
  return json::Value(bytes);
}

Result<json::Value> route_profile_save_refusal() {
  auto refused = audio::managed_route_unavailable(false, false);
  if (!refused) return fail(format_prefixed_error(refused.error()));
  // Never reached: the managed route is not available in this system.
  return fail("managed_route_unavailable");
}

namespace {

// The managed audio state and its store as the bodies take them.
Result<std::shared_ptr<AudioState>> audio_state_of(app::CommandInputs& in) { return in.state<AudioState>("state"); }

StoreCommandState<audio::Store> store_state_of(AudioState& state) { return {state.store, state.store_error}; }

// A failed library load comes back as an error, so it can be told apart from a library with no
// games.
Result<std::vector<std::string>> library_game_ids(app::ProcessServices& services) {
  auto context = games::games_context(services.platform, services.writer, services.games_state);
  auto games = games::load_game_library(context);
  if (!games) return std::unexpected(games.error());
  std::vector<std::string> ids;
  ids.reserve(games->size());
  for (const games::GameEntry& game : *games) ids.push_back(game.id);
  return ids;
}

// A row that reads nothing but the state.
app::CommandSpec store_row(std::string_view name,
                           Result<json::Value> (*body)(StoreCommandState<audio::Store>)) {
  // The body is a plain function pointer captured by value, so the row stays valid after this
  // function returns.
  return {name, app::CommandMode::Async, [body](app::CommandInputs& in) -> Result<json::Value> {
            auto state = audio_state_of(in);
            if (!state) return std::unexpected(state.error());
            return body(store_state_of(**state));
          }};
}

// A row that reads its "request" first, then the state.
template <class Request>
app::CommandSpec request_row(std::string_view name,
                             Result<json::Value> (*body)(StoreCommandState<audio::Store>, Request)) {
  // Request is deduced from the body's signature. A body that takes a const reference would deduce
  // a reference type, so the qualifiers are stripped before decoding.
  return {name, app::CommandMode::Async, [body](app::CommandInputs& in) -> Result<json::Value> {
            auto request = audio_request<std::remove_cvref_t<Request>>(in);
            if (!request) return std::unexpected(request.error());
            auto state = audio_state_of(in);
            if (!state) return std::unexpected(state.error());
            return body(store_state_of(**state), std::move(*request));
          }};
}

}  // namespace

// The bindings row keeps a reference to `services`, which must therefore outlive the returned
// rows.
std::vector<app::CommandSpec> audio_store_commands(app::ProcessServices& services) {
  using S = audio::Store;
  return {
      store_row("audio_preset_list", &preset_list_body<S>),
      request_row("audio_preset_load", &preset_load_body<S>),
      request_row("audio_preset_save", &preset_save_body<S>),
      request_row("audio_preset_delete", &preset_delete_body<S>),
      request_row("audio_preset_export", &preset_export_body<S>),
      request_row("audio_preset_import", &preset_import_body<S>),
      store_row("audio_bindings_load", &bindings_load_body<S>),
      {"audio_bindings_save", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<BindingsSaveRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto state = audio_state_of(in);
         if (!state) return std::unexpected(state.error());
         // The library is read only after the request and the state are accepted. Its result is
         // passed on unopened, so the body decides what a failed read means.
         return bindings_save_body(store_state_of(**state), std::move(*request), library_game_ids(services));
       }},
      store_row("audio_route_profile_list", &route_profile_list_body<S>),
      {"audio_route_profile_save", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         // Decoded although the answer is a refusal either way: a malformed request still gets its
         // own error.
         auto request = audio_request<RouteProfileSaveRequest>(in);
         if (!request) return std::unexpected(request.error());
         return route_profile_save_refusal();
       }},
  };
}

}  // namespace kova::ipc
