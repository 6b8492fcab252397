/*
 * Maps the binding documents to and from JSON. The specialisations in `kova::json` pair each key
 * with a struct member, and the functions below hand the types to the shared encoder and decoders,
 * which find their layouts there. The specialisations must stay ahead of those functions, because
 * a template has to be specialised before its first use.
 */
#include "documents/bindings.h"

#include "engine/engine_json.h"
#include "json/json.h"

namespace kova::json {

// The string is the stored spelling; a new policy needs its own pair here.
template <>
struct Enum<audio::RevisionPolicy> {
  static constexpr std::pair<std::string_view, audio::RevisionPolicy> variants[] = {
      {"next_session_latest", audio::RevisionPolicy::next_session_latest}};
};

template <>
struct Record<audio::Binding> {
  static auto layout() {
    using B = audio::Binding;
    // The quoted names are the document's keys, so renaming one changes the format, while renaming
    // a member does not. Only the two route profiles and the output profile are declared optional.
    return strict_record<B>("Binding", field("preset_id", &B::preset_id),
                            field("enabled", &B::enabled), field("auto_apply", &B::auto_apply),
                            field("preset_revision_policy", &B::preset_revision_policy),
                            optional_field("route_profile_id", &B::route_profile_id),
                            optional_field("source_route_profile_id", &B::source_route_profile_id),
                            optional_field("output_profile_id", &B::output_profile_id),
                            field("conflict_priority", &B::conflict_priority));
  }
};

template <>
struct Record<audio::Bindings> {
  static auto layout() {
    using B = audio::Bindings;
    return strict_record<B>("Bindings", field("schema_version", &B::schema_version),
                            field("revision", &B::revision), field("bindings", &B::bindings));
  }
};

template <>
struct Record<audio::BindingsSaveRequest> {
  static auto layout() {
    using R = audio::BindingsSaveRequest;
    // `expected_revision` is only carried here; nothing in the decoding compares it with a stored
    // revision.
    return strict_record<R>("BindingsSaveRequest", field("bindings", &R::bindings),
                            field("expected_revision", &R::expected_revision));
  }
};

}  // namespace kova::json

namespace kova::audio {
json::Value bindings_json(const Bindings& bindings) { return json::encode(bindings); }
EngineResult<Bindings> bindings_from_json(const json::Value& value) {
  return decode_engine_record<Bindings>(value);
}

// Takes raw text, where `bindings_from_json` starts from a value already parsed.
EngineResult<Bindings> bindings_from_text(std::string_view text) {
  return decode_engine_document<Bindings>(text);
}

EngineResult<BindingsSaveRequest> bindings_save_request_from_json(const json::Value& value) {
  return decode_engine_record<BindingsSaveRequest>(value);
}

}  // namespace kova::audio
