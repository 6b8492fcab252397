/*
 * Loads and saves the profile library and its pending-transaction record, and offers scheme
 * operations that take a GUID as text. Record reads share one template and keep a missing record
 * apart from a failed read. The library is stored together with a token, by which a later call can
 * tell whether a certain save is the one in the file. The scheme functions validate the GUID text
 * before they call the platform, and changes to a Library value stay in memory until
 * save_profile_library is called.
 */
#include "power_plan/profile_library.h"

#include <algorithm>

#include "core/text.h"
#include "power_plan/inventory_reader.h"
#include "power_plan/power_plan_records.h"
#include "power_plan/scheme_access.h"
#include "storage/json_document.h"
#include "storage/uuid.h"

namespace kova::power_plan {
namespace {

// Has three outcomes: an error, an empty optional that callers take as no record, and the record.
// Folding the first two together would make an unreadable library look like a new one.
template <class T>
Result<std::optional<T>> read_folder_record(const PowerPlanFolder& folder, const char* file) {
  auto path = power_plan_record_path(folder.environment, file);
  if (!path) return std::unexpected(std::move(path.error()));
  return read_power_plan_record<T>(folder.files, *path);
}

Result<std::optional<StoredLibrary>> read_stored_library(const PowerPlanFolder& folder) {
  return read_folder_record<StoredLibrary>(folder, kProfilesFile);
}

}  // namespace

Result<std::optional<Library>> load_profile_library_if_present(const PowerPlanFolder& folder) {
  auto stored = read_stored_library(folder);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<Library>{};
  // A library with schema 2, say, is an error and not an absent library; otherwise the caller
  // would start from an empty one and could save it over the stored profiles.
  if ((*stored)->library.schema != 1) return fail(kLibraryVersionUnsupported);
  return std::optional<Library>(std::move((*stored)->library));
}

// No stored library counts as an empty one, so callers need no special case for first use. Those
// that must know the difference use load_profile_library_if_present.
Result<Library> load_profile_library(const PowerPlanFolder& folder) {
  auto library = load_profile_library_if_present(folder);
  if (!library) return std::unexpected(std::move(library.error()));
  return std::move(*library).value_or(Library{});
}

Result<void> save_profile_library(const PowerPlanFolder& folder, const Library& library, const std::string& token) {
  auto path = power_plan_record_path(folder.environment, kProfilesFile);
  if (!path) return std::unexpected(std::move(path.error()));
  // Library and token go into one record, so the file cannot hold the token of one save beside the
  // profiles of another.
  return storage::write_json_atomic(folder.writer, *path, StoredLibrary{library, token});
}

// With no stored library the answer is false, not an error. The schema is not checked here, as
// only the token is compared.
Result<bool> library_token_matches(const PowerPlanFolder& folder, const std::string& token) {
  auto stored = read_stored_library(folder);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return *stored && (*stored)->token == token;
}

Result<std::optional<ProfilesPending>> read_profiles_pending(const PowerPlanFolder& folder) {
  return read_folder_record<ProfilesPending>(folder, kProfilesPendingFile);
}

// No pending transaction is expressed by the absence of the file: an empty optional removes the
// record, which read_profiles_pending then reports as empty.
Result<void> write_profiles_pending(const PowerPlanFolder& folder, const std::optional<ProfilesPending>& pending) {
  auto path = power_plan_record_path(folder.environment, kProfilesPendingFile);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!pending) return remove_record_file(folder.files, *path);
  return storage::write_json_atomic(folder.writer, *path, *pending);
}

Result<void> require_no_pending_transaction(const PowerPlanFolder& folder) {
  // Loaded only for its errors: an unreadable or unsupported library blocks a new transaction just
  // as a pending one does.
  auto library = load_profile_library(folder);
  if (!library) return std::unexpected(std::move(library.error()));
  auto pending = read_profiles_pending(folder);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (*pending) return fail(kLibraryPendingExists);
  return {};
}

Result<std::string> read_active_scheme_text(platform::PowerSchemes& power) {
  auto active = read_active_scheme(power);
  if (!active) return std::unexpected(std::move(active.error()));
  return std::move(active->guid);
}

Result<bool> library_scheme_exists(platform::PowerSchemes& power, const std::string& guid) {
  auto scheme = validate_scheme_guid(guid);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  return scheme_exists(power, *scheme);
}

Result<void> delete_library_scheme(platform::PowerSchemes& power, const std::string& guid) {
  auto scheme = validate_scheme_guid(guid);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  return delete_power_scheme(power, *scheme);
}

// Success means the scheme was set and then confirmed as active. If the confirmation fails, the
// switch may already have taken effect, so an error does not prove that the old scheme is still
// active.
Result<void> activate_library_scheme(platform::PowerSchemes& power, const std::string& guid) {
  auto scheme = validate_scheme_guid(guid);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  if (auto set = set_active_scheme(power, *scheme); !set) return set;
  return verify_active_scheme(power, *scheme);
}

// A snapshot is complete or it is an error: one unreadable setting, one missing AC or DC value or
// an empty result refuses it, so a profile never holds part of a scheme.
Result<std::vector<PlanValue>> snapshot_scheme_values(platform::PowerSchemes& power, const std::string& guid) {
  auto scheme = validate_scheme_guid(guid);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  auto inventory = read_scheme_values(power, *scheme);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  if (!inventory->errors.empty()) return fail(text::join(inventory->errors, "; "));
  std::vector<PlanValue> rows;
  rows.reserve(inventory->settings.size());
  for (const SettingEntry& entry : inventory->settings) {
    if (!entry.ac) return fail("AC 快照缺失");
    if (!entry.dc) return fail("DC 快照缺失");
    rows.push_back({entry.subgroup_guid, entry.guid, *entry.ac, *entry.dc});
  }
  if (rows.empty()) return fail("方案快照为空");
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::stable_sort(rows.begin(), rows.end(), [](const PlanValue& a, const PlanValue& b) {
    // Subgroup first, then setting: (b,1), (a,2), (a,1) become (a,1), (a,2), (b,1). The order thus
    // does not depend on how the settings were enumerated.
    if (a.subgroup != b.subgroup) return a.subgroup < b.subgroup;
    return a.setting < b.setting;
  });
  return rows;
}

// GUIDs are compared as plain text, so the caller must pass the spelling that the library stores.
Result<bool> library_contains_scheme(const PowerPlanFolder& folder, const std::string& guid) {
  auto library = load_profile_library(folder);
  if (!library) return std::unexpected(std::move(library.error()));
  return std::ranges::any_of(library->profiles, [&](const Profile& p) { return p.guid == guid; });
}

// Repeating the call is harmless: a scheme already in the library succeeds and its profile, kind
// and changes stay as they are. The values and the name are read before the profile is added, so a
// failure leaves the library unchanged. The caller has to save it.
Result<void> register_scheme_profile(const LibraryContext& context, Library& library, const std::string& guid,
                                     const std::string& kind, const std::vector<PowerPlanChange>& changes) {
  if (std::ranges::any_of(library.profiles, [&](const Profile& p) { return p.guid == guid; })) return {};
  auto values = snapshot_scheme_values(context.power, guid);
  if (!values) return std::unexpected(std::move(values.error()));
  auto scheme = validate_scheme_guid(guid);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  auto name = read_friendly_name(context.power, *scheme);
  if (!name) return fail(kSchemeNameMissing);
  library.profiles.push_back(
      {storage::new_uuid_v4(context.random), guid, std::move(*name), kind, std::move(*values), changes});
  return {};
}

// The result is the reason the scheme must be kept; an empty optional means the recommendation
// does not hold it.
std::optional<std::string> recommendation_references_scheme(const PowerPlanFolder& folder, const std::string& guid) {
  auto read = read_recommendation(folder);
  // A recommendation that cannot be read may name the scheme: it stays until it can.
  if (!read) return read.error().message;
  const auto& recommendation = *read;
  if (!recommendation) return std::nullopt;
  // Both ends count: the scheme the recommendation proposes and the one it started from.
  if (recommendation->candidate_guid == guid || recommendation->source_guid == guid) {
    return kReferencedByRecommendation;
  }
  return std::nullopt;
}

}  // namespace kova::power_plan
