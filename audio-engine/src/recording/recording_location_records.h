#pragma once
// The JSON layout of the recording location setting, for the readers of the records
// that hold one (the storage document, the location change request). Heavy: include
// from .cpp files only.
#include "json/record.h"
#include "json/tagged_union.h"
#include "recording/recording_location.h"

namespace kova::json {

template <>
struct Record<audio::CustomLocation> {
  static auto layout() {
    using L = audio::CustomLocation;
    return strict_record<L>("variant RecordingLocation::Custom", field("root", &L::root));
  }
};
template <>
struct TaggedUnion<audio::RecordingLocation> {
  static constexpr std::string_view name = "RecordingLocation", tag = "kind";
};

}  // namespace kova::json
