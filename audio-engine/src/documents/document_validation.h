#pragma once
// The rules every engine document passes before the engine accepts or writes it:
// presets (schema, identity, name, times, rates, the kind's sub-records and their
// bounds), bindings and route profiles. Each validator stops at the first broken
// rule and returns that one error; nothing is clamped, repaired or defaulted.
#include <string>
#include <string_view>
#include <vector>

#include "documents/bindings.h"
#include "documents/preset.h"
#include "documents/route_profiles.h"
#include "engine/engine_error.h"

namespace kova::audio {

// A display name: 1 to 80 characters, no white space at either end, no control
// character (U+0000..U+001F, U+007F..U+009F).
bool is_display_name(std::string_view name);
// Some character is U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

EngineResult<void> validate_preset(const Preset& preset);
EngineResult<void> validate_basic_dsp(const BasicDsp& dsp,
                                      const std::vector<std::uint32_t>& supported_sample_rates);
EngineResult<void> validate_assisted_eq(const AssistedEq& assisted);
// More than 64 KiB is "document_size" before anything is read; then the reader's
// refusal as "invalid_json"; then `validate_preset`.
EngineResult<Preset> parse_preset_document(std::string_view bytes);

EngineResult<void> validate_bindings(const Bindings& bindings);
EngineResult<void> validate_route_profile_identity(const RouteProfile& profile);
EngineResult<void> validate_route_profiles(const RouteProfiles& profiles);

}  // namespace kova::audio
