#pragma once
// The profile library: "profiles.json" pins each known scheme GUID to a name, a kind
// and a full AC/DC snapshot, so that a scheme changed behind the system's back is
// noticed; "profiles-pending.json" journals an unfinished library transaction. Also
// the small scheme steps every library transaction is built from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/power.h"
#include "platform/random.h"
#include "power_plan/power_plan_change.h"
#include "power_plan/power_plan_documents.h"
#include "power_plan/power_plan_package.h"

namespace kova::power_plan {

inline constexpr const char* kProfilesFile = "profiles.json";
inline constexpr const char* kProfilesPendingFile = "profiles-pending.json";

inline constexpr const char* kLibraryVersionUnsupported = "方案库版本不支持";
inline constexpr const char* kLibraryPendingExists = "方案库存在待恢复事务";
inline constexpr const char* kSchemeNameMissing = "方案名称缺失";
inline constexpr const char* kReferencedByRecommendation = "该方案是当前校准推荐或恢复来源，不能删除";

struct Profile {
  std::string id;
  std::string guid;
  std::string name;
  std::string kind;  // "original", "calibrated", "custom" or "backup"
  std::vector<PlanValue> values;
  std::vector<PowerPlanChange> changes;

  bool operator==(const Profile&) const = default;
  static auto json_record() {
    using namespace json;
    using P = Profile;
    return record<P>("Profile", field("id", &P::id), field("guid", &P::guid), field("name", &P::name),
                     field("kind", &P::kind), field("values", &P::values), field("changes", &P::changes));
  }
};

struct Library {
  std::uint32_t schema = 1;
  std::uint64_t revision = 0;  // raised by exactly 1 by every committed change
  std::vector<Profile> profiles;

  bool operator==(const Library&) const = default;
  static auto json_record() {
    using namespace json;
    return record<Library>("Library", field("schema", &Library::schema), field("revision", &Library::revision),
                           field("profiles", &Library::profiles));
  }
};

// "profiles.json": the library and the token of the transaction that last wrote it.
struct StoredLibrary {
  Library library;
  std::string token;

  static auto json_record() {
    using namespace json;
    return record<StoredLibrary>("Stored", field("library", &StoredLibrary::library),
                                 field("token", &StoredLibrary::token));
  }
};

// "profiles-pending.json", written before a library transaction touches a scheme.
// The transaction committed exactly when "profiles.json" carries `token`.
struct ProfilesPending {
  std::uint32_t schema = 1;
  std::string token;
  std::string return_guid;
  std::vector<PlanValue> return_values;
  std::string destination;
  std::vector<PlanValue> destination_values;
  // True: a rollback deletes the destination, a copy this transaction made; false: it
  // never does. Absent (none) only in a journal of an earlier build, whose save wrote
  // no mark: its destination is taken for a copy only when the library was read and
  // does not list it.
  std::optional<bool> created;
  std::optional<std::string> delete_id;  // the entry a delete removes; an array may leave it out

  bool operator==(const ProfilesPending&) const = default;
  static auto json_record() {
    using namespace json;
    using P = ProfilesPending;
    return record<P>("Pending", field("schema", &P::schema), field("token", &P::token),
                     field("return_guid", &P::return_guid), field("return_values", &P::return_values),
                     field("destination", &P::destination), field("destination_values", &P::destination_values),
                     optional_field("created", &P::created), field_or("delete_id", &P::delete_id, std::nullopt));
  }
};

// What the library operations reach: the scheme functions, the folder, and the
// randomness behind ids and tokens.
struct LibraryContext {
  platform::PowerSchemes& power;
  PowerPlanFolder folder;
  platform::Random& random;
};

// No file is the empty library of revision 0; a schema other than 1 is refused.
Result<Library> load_profile_library(const PowerPlanFolder& folder);
// The same, none when there is no file.
Result<std::optional<Library>> load_profile_library_if_present(const PowerPlanFolder& folder);
Result<void> save_profile_library(const PowerPlanFolder& folder, const Library& library, const std::string& token);
// False without a file; the library's schema is not looked at.
Result<bool> library_token_matches(const PowerPlanFolder& folder, const std::string& token);
// The schema is left to the recovery.
Result<std::optional<ProfilesPending>> read_profiles_pending(const PowerPlanFolder& folder);
// A record is written whole; none removes the document.
Result<void> write_profiles_pending(const PowerPlanFolder& folder, const std::optional<ProfilesPending>& pending);
// "方案库存在待恢复事务" while a record exists.
Result<void> require_no_pending_transaction(const PowerPlanFolder& folder);

Result<std::string> read_active_scheme_text(platform::PowerSchemes& power);
Result<bool> library_scheme_exists(platform::PowerSchemes& power, const std::string& guid);
// A scheme already gone counts as deleted.
Result<void> delete_library_scheme(platform::PowerSchemes& power, const std::string& guid);
// Switches and reads the active scheme back.
Result<void> activate_library_scheme(platform::PowerSchemes& power, const std::string& guid);

// Every setting of the scheme with both values, sorted by subgroup then setting text
// (byte order, stable). Any unreadable part fails the whole snapshot: a partial one
// would later pass for a changed scheme, or hide a change.
Result<std::vector<PlanValue>> snapshot_scheme_values(platform::PowerSchemes& power, const std::string& guid);

Result<bool> library_contains_scheme(const PowerPlanFolder& folder, const std::string& guid);
// Appends an entry for the scheme unless one exists (which then stays as it is).
// Nothing is saved: the caller commits the library.
Result<void> register_scheme_profile(const LibraryContext& context, Library& library, const std::string& guid,
                                     const std::string& kind, const std::vector<PowerPlanChange>& changes);
// Why the scheme may not be deleted: it is the current recommendation's candidate or
// source. None when there is no readable recommendation.
std::optional<std::string> recommendation_references_scheme(const PowerPlanFolder& folder, const std::string& guid);

}  // namespace kova::power_plan
