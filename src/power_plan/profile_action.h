/*
 * Turns a JSON request into one alternative of the ProfileAction variant. The tag is matched with
 * an alternative's json_tag, and its json_record, where it has one, lists the members to read; the
 * structs without one consist of the tag alone. Code that receives the variant picks the operation
 * by type, so no operation name has to be compared again. The edits inside a save are read through
 * a record specialization of their own.
 */
#pragma once
// The profile operation a power-plan request names, read from its JSON form: an
// object whose "operation" names the operation beside the operation's own members,
// or an array of the name followed by the members in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "json/tagged_union.h"
#include "power_plan/edit_validation.h"

namespace kova::json {
// "expected_ac" is an older name of "expected".
template <>
struct Record<power_plan::Edit> {
  // C++ requires this specialization to be declared before anything instantiates the record for
  // Edit, so it stands ahead of ProfileSave, whose edits need it.
  static auto layout() {
    using E = power_plan::Edit;
    // An edit without "supply" is an AC edit; key, expected and value have no fallback.
    return strict_record<E>("Edit", field("key", &E::key), field_or("supply", &E::supply, power_plan::Supply::ac),
                            aliased(field("expected", &E::expected), "expected_ac"), field("value", &E::value));
  }
};
}  // namespace kova::json

namespace kova::power_plan {

// A refused operation's message names its record as "variant ProfileAction::<Name>",
// the form the page has always been shown for these actions.
struct ProfileList {
  static constexpr std::string_view json_tag = "list";
  // std::variant compares with == only if its alternatives do, so an alternative added to
  // ProfileAction needs this too.
  bool operator==(const ProfileList&) const = default;
};

// The id is that of a profile in the library, not a scheme GUID; the run looks the profile up and
// takes the GUID from it.
struct ProfileInspect {
  static constexpr std::string_view json_tag = "inspect";
  std::string id;
  bool operator==(const ProfileInspect&) const = default;
  // The array form has no member names, so the order of the fields is part of the format:
  // ["inspect", "p1"] puts "p1" into id. Reordering fields in a record with several of them would
  // change what existing arrays mean.
  static auto json_record() {
    return json::strict_record<ProfileInspect>("variant ProfileAction::Inspect", json::field("id", &ProfileInspect::id));
  }
};

struct ProfileExport {
  static constexpr std::string_view json_tag = "export";
  std::string id;
  bool operator==(const ProfileExport&) const = default;
  static auto json_record() {
    return json::strict_record<ProfileExport>("variant ProfileAction::Export", json::field("id", &ProfileExport::id));
  }
};

// Has the same member as ProfileExport but is a type of its own, because the variant tells
// operations apart by type.
struct ProfileExportScript {
  static constexpr std::string_view json_tag = "export_script";
  std::string id;
  bool operator==(const ProfileExportScript&) const = default;
  static auto json_record() {
    return json::strict_record<ProfileExportScript>("variant ProfileAction::ExportScript",
                                                    json::field("id", &ProfileExportScript::id));
  }
};

struct ProfileCompare {
  static constexpr std::string_view json_tag = "compare";
  // Passed on to the comparison in the order received; no count is set here.
  std::vector<std::string> ids;
  bool operator==(const ProfileCompare&) const = default;
  static auto json_record() {
    return json::strict_record<ProfileCompare>("variant ProfileAction::Compare", json::field("ids", &ProfileCompare::ids));
  }
};

struct ProfilePreviewImport {
  static constexpr std::string_view json_tag = "preview_import";
  std::string document;
  // Chooses what the package is matched against: the Ultimate Performance scheme if true, the
  // active scheme if false. The same default stands in the record, and the two must agree for a
  // value built in code to equal one read from JSON.
  bool ultimate = false;
  bool operator==(const ProfilePreviewImport&) const = default;
  static auto json_record() {
    using P = ProfilePreviewImport;
    return json::strict_record<P>("variant ProfileAction::PreviewImport", json::field("document", &P::document),
                                  json::field_or("ultimate", &P::ultimate, false));
  }
};

// Carries the whole document again, since the preview keeps nothing for the import. source_guid is
// the scheme the preview reported, which lets the run notice that the source has changed in
// between.
struct ProfileImport {
  static constexpr std::string_view json_tag = "import";
  std::string document;
  std::string source_guid;
  std::string name;
  std::uint64_t revision = 0;
  bool activate = false;
  bool ultimate = false;
  bool operator==(const ProfileImport&) const = default;
  static auto json_record() {
    using P = ProfileImport;
    return json::strict_record<P>("variant ProfileAction::Import", json::field("document", &P::document),
                                  json::field("source_guid", &P::source_guid), json::field("name", &P::name),
                                  json::field("revision", &P::revision), json::field("activate", &P::activate),
                                  json::field_or("ultimate", &P::ultimate, false));
  }
};

struct ProfileEnableUltimate {
  static constexpr std::string_view json_tag = "enable_ultimate";
  bool operator==(const ProfileEnableUltimate&) const = default;
};

struct ProfileSave {
  static constexpr std::string_view json_tag = "save";
  std::string source_guid;
  std::string name;
  // An array must carry it (null for none); an object may leave it out.
  std::optional<std::string> overwrite_id;
  std::uint64_t revision = 0;
  bool activate = false;
  // An empty list is valid and saves the source scheme's settings without edits.
  std::vector<Edit> edits;
  // None: the source scheme is expected to be active.
  std::optional<std::string> expected_active;
  bool operator==(const ProfileSave&) const = default;
  static auto json_record() {
    using P = ProfileSave;
    return json::strict_record<P>(
        "variant ProfileAction::Save", json::field("source_guid", &P::source_guid), json::field("name", &P::name),
        json::optional_field("overwrite_id", &P::overwrite_id), json::field("revision", &P::revision),
        json::field("activate", &P::activate), json::field_or("edits", &P::edits, {}),
        json::field_or("expected_active", &P::expected_active, std::nullopt));
  }
};

// The members of "switch" and "delete".
template <class Self>
auto library_step_record(std::string_view name) {
  // Self must have members with exactly these three names, or the template does not compile. The
  // name is passed in so that a refusal still tells the two operations apart.
  return json::strict_record<Self>(name, json::field("id", &Self::id), json::field("revision", &Self::revision),
                                   json::field("expected_active", &Self::expected_active));
}

struct ProfileSwitch {
  static constexpr std::string_view json_tag = "switch";
  std::string id;
  std::uint64_t revision = 0;
  // Required here, whereas a save may leave it out and fall back to its source scheme.
  std::string expected_active;
  bool operator==(const ProfileSwitch&) const = default;
  static auto json_record() { return library_step_record<ProfileSwitch>("variant ProfileAction::Switch"); }
};

struct ProfileDelete {
  static constexpr std::string_view json_tag = "delete";
  std::string id;
  std::uint64_t revision = 0;
  std::string expected_active;
  bool operator==(const ProfileDelete&) const = default;
  static auto json_record() { return library_step_record<ProfileDelete>("variant ProfileAction::Delete"); }
};

// Takes no id: the recovery call is given the library context alone, so the request cannot choose
// what is recovered.
struct ProfileRecover {
  static constexpr std::string_view json_tag = "recover";
  bool operator==(const ProfileRecover&) const = default;
};

using ProfileAction = std::variant<ProfileList, ProfileInspect, ProfileExport, ProfileExportScript, ProfileCompare,
                                   ProfilePreviewImport, ProfileImport, ProfileEnableUltimate, ProfileSave,
                                   ProfileSwitch, ProfileDelete, ProfileRecover>;

}  // namespace kova::power_plan

namespace kova::json {
template <>
struct TaggedUnion<power_plan::ProfileAction> {
  static constexpr std::string_view name = "ProfileAction";
  // In the object form the tag sits beside the operation's own members, so no alternative may have
  // a member with this name.
  static constexpr std::string_view tag = "operation";
};
}  // namespace kova::json
