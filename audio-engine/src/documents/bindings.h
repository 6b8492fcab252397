#pragma once
// The bindings document: for each bound game of the game library (keyed by its id,
// in byte order) the preset the route applies while it runs, whether that is in force
// and automatic, the route profiles it applies under and its priority among games
// that run together. Read strictly; a game id given twice keeps its later entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "documents/uuid_text.h"
#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::audio {

enum class RevisionPolicy { next_session_latest };

struct Binding {
  Uuid preset_id;
  bool enabled = false;
  bool auto_apply = false;
  RevisionPolicy preset_revision_policy = RevisionPolicy::next_session_latest;
  std::optional<Uuid> route_profile_id;
  std::optional<Uuid> source_route_profile_id;
  std::optional<Uuid> output_profile_id;
  std::uint8_t conflict_priority = 0;
  bool operator==(const Binding&) const = default;
};

struct Bindings {
  std::uint32_t schema_version = 1;
  std::uint64_t revision = 0;
  std::map<std::string, Binding> bindings;
  bool operator==(const Bindings&) const = default;
};

struct BindingsSaveRequest {
  Bindings bindings;
  std::uint64_t expected_revision = 0;
};

json::Value bindings_json(const Bindings& bindings);
EngineResult<Bindings> bindings_from_json(const json::Value& value);
EngineResult<Bindings> bindings_from_text(std::string_view text);
EngineResult<BindingsSaveRequest> bindings_save_request_from_json(const json::Value& value);

}  // namespace kova::audio
