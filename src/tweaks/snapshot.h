#pragma once
// One snapshot: the state a tweak had before a change, one JSON file per snapshot.
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace kova::tweaks {

enum class SnapshotKind : std::uint8_t { ApplyOriginal, PreDefaultReset };

inline constexpr std::uint32_t kSnapshotSchemaVersion = 2;

struct Snapshot {
  std::uint32_t schema_version = kSnapshotSchemaVersion;
  std::string app_version;
  SnapshotKind kind = SnapshotKind::ApplyOriginal;
  std::string id;
  std::string tweak_id;
  std::uint64_t timestamp = 0;  // Unix seconds
  // Ranks records of one second: above every order the folder held when it was
  // written, and not below the precise time (100-ns units since 1601). Files written
  // before it have none and rank by their seconds and the folder's order.
  std::optional<std::uint64_t> order;
  json::Value original_value;
  // An unfinished record holds the values from before a change that may be half made;
  // a finished one of a tweak that reads as off holds nothing the system still
  // depends on. Written false; only an "ApplyOriginal" record's mark is consulted.
  // Records of an earlier version carried true here once their apply read back; files
  // written before any mark have none and are taken as unfinished.
  std::optional<bool> finished;
  // True once an off or a revert made the record unfinished again through a rewrite:
  // a finished sibling left by then (its removal lost to a power cut) counts no more.
  bool reopened = false;
  // Not in the file: the record's zero-byte "finished" sibling was there when the
  // folder was read. The sibling is how an apply marks its record finished now.
  bool finished_mark = false;

  static auto json_record() {
    using namespace json;
    return record<Snapshot>("Snapshot", field_or("schema_version", &Snapshot::schema_version, 0u),
                            field_or("app_version", &Snapshot::app_version, ""),
                            field_or("kind", &Snapshot::kind, SnapshotKind::ApplyOriginal),
                            field("id", &Snapshot::id), field("tweak_id", &Snapshot::tweak_id),
                            field("timestamp", &Snapshot::timestamp), optional_field("order", &Snapshot::order),
                            field("original_value", &Snapshot::original_value),
                            optional_field("finished", &Snapshot::finished),
                            field_or("reopened", &Snapshot::reopened, false));
  }
  bool is_finished() const { return finished.value_or(false) || (finished_mark && !reopened); }
};

// One row of the listing shown to the user: the snapshot and whether it can be used.
struct SnapshotListEntry {
  std::uint32_t schema_version = 0;
  std::string app_version;
  SnapshotKind kind = SnapshotKind::ApplyOriginal;
  std::string id;
  std::string tweak_id;
  std::uint64_t timestamp = 0;
  json::Value original_value;
  bool valid = false;
  std::optional<std::string> validation_error;
  // A finished "ApplyOriginal" record of a tweak that reads as off: older than the
  // present setting, which changed outside Kova since, so it is no revert.
  bool stale = false;

  static auto json_record() {
    using namespace json;
    return record<SnapshotListEntry>(
        "SnapshotListEntry", field("schema_version", &SnapshotListEntry::schema_version),
        field("app_version", &SnapshotListEntry::app_version), field("kind", &SnapshotListEntry::kind),
        field("id", &SnapshotListEntry::id), field("tweak_id", &SnapshotListEntry::tweak_id),
        field("timestamp", &SnapshotListEntry::timestamp),
        field("original_value", &SnapshotListEntry::original_value), field("valid", &SnapshotListEntry::valid),
        optional_field("validation_error", &SnapshotListEntry::validation_error),
        field_or("stale", &SnapshotListEntry::stale, false));
  }
};

// A snapshot file that cannot be read (not JSON, cut short, empty, not UTF-8, not a
// snapshot record). It is never restored and never removed by the store, so that the
// user learns the record of the original values is damaged.
struct UnreadableSnapshot {
  std::string id;  // the file name without ".json"
  // From the name the store gives its files (tweak id, seconds, random part); empty
  // and 0 for a file named otherwise.
  std::string tweak_id;
  std::uint64_t timestamp = 0;
  std::string reason;  // the read or JSON error
};

// Timestamps above this are Unix milliseconds written by older versions.
inline constexpr std::uint64_t kMillisecondTimestampFloor = 10'000'000'000ULL;
inline std::uint64_t normalise_timestamp(std::uint64_t t) { return t > kMillisecondTimestampFloor ? t / 1000 : t; }

}  // namespace kova::tweaks

template <>
struct kova::json::Enum<kova::tweaks::SnapshotKind> {
  static constexpr std::pair<std::string_view, kova::tweaks::SnapshotKind> variants[] = {
      {"ApplyOriginal", kova::tweaks::SnapshotKind::ApplyOriginal},
      {"PreDefaultReset", kova::tweaks::SnapshotKind::PreDefaultReset}};
};
