// The JSON forms of the power-plan records: the catalogue's identities, snapshot
// rows, package rows, the library's envelope, the pending library transaction and
// the recommendation's nested measurements, each read or refused by its own rules.
#include "decode_rows.h"
#include "power_plan/power_plan_documents.h"
#include "power_plan/power_plan_package.h"
#include "power_plan/profile_library.h"
#include "power_plan/setting_catalogue.h"

namespace kova::power_plan {
namespace {

using testing::DecodeTable;
using testing::row;

// The written form shared by PlanValue and PackageEntry: subgroup, setting, ac, dc, in that order
// and without spaces. It is the whole expected record for the array ["s","g",1,2], and both input
// and output for the package row, so a change in field order or spacing breaks both types' rows.
const std::string kRow = R"({"subgroup":"s","setting":"g","ac":1,"dc":2})";

// Columns mark where reading stopped: after the offending number or key, or at the closing brace
// for a missing field. For "ac":-1 the number ends at column 37. An extra label is dropped from a
// PlanValue but refused in a PackageEntry, at column 51, before its value is read. ac takes
// 4294967295 and refuses 4294967296. A pending object may omit created, which then reads as null,
// yet an array may not: six elements are refused, while seven pass and leave delete_id null. That
// keeps created's three states apart: true, false and not recorded.
INSTANTIATE_TEST_SUITE_P(
    RecordForms, DecodeTable,
    ::testing::Values(
        row<Identity>(R"({"subgroup":"a","guid":"b"})", R"(OK {"subgroup":"a","guid":"b","symbol":null})"),
        row<Identity>(R"({"subgroup":"a","guid":"b","symbol":null,"note":1})",
                      R"(OK {"subgroup":"a","guid":"b","symbol":null})"),
        row<Identity>(R"({"guid":"b"})", "missing field `subgroup` at line 1 column 12"),
        row<PlanValue>(R"({"subgroup":"s","setting":"g","ac":4294967295,"dc":2,"label":"x"})",
                       R"(OK {"subgroup":"s","setting":"g","ac":4294967295,"dc":2})"),
        row<PlanValue>(R"({"subgroup":"s","setting":"g","ac":-1,"dc":2})",
                       "invalid value: integer `-1`, expected u32 at line 1 column 37"),
        row<PlanValue>(R"({"subgroup":"s","setting":"g","ac":1.5,"dc":2})",
                       "invalid type: floating point `1.5`, expected u32 at line 1 column 38"),
        row<PlanValue>(R"({"subgroup":"s","setting":"g","ac":4294967296,"dc":2})",
                       "invalid value: integer `4294967296`, expected u32 at line 1 column 45"),
        row<PlanValue>(R"(["s","g",1,2])", "OK " + kRow),
        row<PlanValue>(R"(["s","g",1])", "invalid length 3, expected struct PlanValue with 4 elements at line 1 column 11"),
        row<PackageEntry>(kRow, "OK " + kRow),
        row<PackageEntry>(R"({"subgroup":"s","setting":"g","ac":1,"dc":2,"label":"x"})",
                          "unknown field `label`, expected one of `subgroup`, `setting`, `ac`, `dc` at line 1 column 51"),
        row<StoredLibrary>(R"({"library":{"schema":1,"revision":0,"profiles":[]}})",
                           "missing field `token` at line 1 column 51"),
        row<StoredLibrary>(R"({"token":"a","token":"b","library":{"schema":1,"revision":0,"profiles":[]}})",
                           "duplicate field `token` at line 1 column 20"),
        row<StoredLibrary>(R"({"library":[],"token":"t"})",
                           "invalid length 0, expected struct Library with 3 elements at line 1 column 13"),
        row<ProfilesPending>(R"({"schema":1,"token":"t","return_guid":"r","return_values":[],"destination":"d",)"
                             R"("destination_values":[],"created":true})",
                             R"(OK {"schema":1,"token":"t","return_guid":"r","return_values":[],"destination":"d",)"
                             R"("destination_values":[],"created":true,"delete_id":null})"),
        row<ProfilesPending>(R"(["1","t","r",[],"d",[],true,null])",
                             R"(invalid type: string "1", expected u32 at line 1 column 4)"),
        // An earlier build's journal, without the mark.
        row<ProfilesPending>(R"({"schema":1,"token":"t","return_guid":"r","return_values":[],"destination":"d",)"
                             R"("destination_values":[]})",
                             R"(OK {"schema":1,"token":"t","return_guid":"r","return_values":[],"destination":"d",)"
                             R"("destination_values":[],"created":null,"delete_id":null})"),
        row<ProfilesPending>(R"([1,"t","r",[],"d",[]])",
                             "invalid length 6, expected struct Pending with 8 elements at line 1 column 21"),
        row<ProfilesPending>(R"([1,"t","r",[],"d",[],false])",
                             R"(OK {"schema":1,"token":"t","return_guid":"r","return_values":[],"destination":"d",)"
                             R"("destination_values":[],"created":false,"delete_id":null})")));

}  // namespace
}  // namespace kova::power_plan
