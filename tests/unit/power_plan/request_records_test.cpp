// The power-plan command's argument and the profile operations it carries, read
// from their JSON forms: input to record (written back compactly) or the reader's
// exact message.
#include <gtest/gtest.h>

#include "decode_rows.h"
#include "power_plan/power_plan_request.h"
#include "power_plan/profile_action.h"

namespace kova::power_plan {
namespace {

using testing::DecodeTable;
using testing::row;
using testing::value_row;

// The single body behind the DecodeTable rows, including those instantiated in
// record_forms_test.cpp: gtest joins patterns and instantiations by fixture, so a second copy
// there would run the rows twice. A row carries its own decode function, its text and the expected
// outcome. The comparison is exact, so wording, column, field order and spacing are all part of
// the contract. Success is "OK " followed by the compact record, with defaults written out;
// failure is the bare message. The instantiation prefixes must stay distinct, because they make up
// the test names.
TEST_P(DecodeTable, GivesTheRecordOrTheReadersMessage) {
  EXPECT_EQ(GetParam().decode(GetParam().text), GetParam().outcome);
}

// The operation names in the order the reader lists them when it meets an unknown one. That order
// is part of the message, so adding, renaming or moving an operation means changing this text too.
// Matching is case-sensitive: "List" is refused with this list, at column 19, where the name's
// closing quote stands.
const std::string kTwelve =
    "`list`, `inspect`, `export`, `export_script`, `compare`, `preview_import`, `import`, `enable_ultimate`, "
    "`save`, `switch`, `delete`, `recover`";

// The operation tag may stand anywhere in an object but must come first in an array. Faults in the
// other fields are reported at the end of the whole text, as they are judged once the tag is
// known: the revision 1.0 is refused at column 81, the closing brace. Array lengths leave out the
// tag, so ["import","d","s","n",3] has length 4. Positions cannot be skipped: a save without
// overwrite_id needs null there, or the revision 1 lands in a string's place. list ignores a stray
// id in an object but refuses an extra array element. expected_active is optional for save and
// required for switch.
INSTANTIATE_TEST_SUITE_P(
    ProfileActions, DecodeTable,
    ::testing::Values(
        row<ProfileAction>(R"({"operation":"list","id":"x"})", R"(OK {"operation":"list"})"),
        row<ProfileAction>(R"(["recover"])", R"(OK {"operation":"recover"})"),
        row<ProfileAction>(R"(["list",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"),
        row<ProfileAction>(R"({"operation":"List"})",
                           "unknown variant `List`, expected one of " + kTwelve + " at line 1 column 19"),
        row<ProfileAction>(R"({"operation":1})",
                           "invalid type: integer `1`, expected variant identifier at line 1 column 14"),
        row<ProfileAction>(R"({"id":"a"})", "missing field `operation` at line 1 column 10"),
        row<ProfileAction>("[]", "missing field `operation` at line 1 column 2"),
        row<ProfileAction>(R"({"operation":"list","operation":"list"})",
                           "duplicate field `operation` at line 1 column 31"),
        row<ProfileAction>(R"("list")",
                           R"(invalid type: string "list", expected internally tagged enum ProfileAction at line 1 column 6)"),
        row<ProfileAction>("null", "invalid type: null, expected internally tagged enum ProfileAction at line 1 column 4"),
        row<ProfileAction>(R"({"id":"p1","operation":"inspect"})", R"(OK {"operation":"inspect","id":"p1"})"),
        row<ProfileAction>(R"({"operation":"inspect","id":"p1","name":"x"})",
                           "unknown field `name`, expected `id` at line 1 column 44"),
        row<ProfileAction>(R"({"operation":"export_script"})", "missing field `id` at line 1 column 29"),
        row<ProfileAction>(R"(["compare",["a","b"]])", R"(OK {"operation":"compare","ids":["a","b"]})"),
        row<ProfileAction>(R"(["export"])",
                           "invalid length 0, expected struct variant ProfileAction::Export with 1 element at line 1 "
                           "column 10"),
        row<ProfileAction>(R"({"operation":"preview_import","document":"{}"})",
                           R"(OK {"operation":"preview_import","document":"{}","ultimate":false})"),
        row<ProfileAction>(R"({"operation":"import","document":"d","source_guid":"s","name":"n","revision":3,"activate":true})",
                           R"(OK {"operation":"import","document":"d","source_guid":"s","name":"n","revision":3,)"
                           R"("activate":true,"ultimate":false})"),
        row<ProfileAction>(R"({"operation":"import","document":"d","name":"n","revision":3,"activate":true})",
                           "missing field `source_guid` at line 1 column 77"),
        row<ProfileAction>(R"(["import","d","s","n",3])",
                           "invalid length 4, expected struct variant ProfileAction::Import with 6 elements at line "
                           "1 column 24"),
        row<ProfileAction>(R"({"operation":"save","source_guid":"s","name":"n","revision":18446744073709551615,"activate":false})",
                           R"(OK {"operation":"save","source_guid":"s","name":"n","overwrite_id":null,)"
                           R"("revision":18446744073709551615,"activate":false,"edits":[],"expected_active":null})"),
        row<ProfileAction>(R"({"operation":"save","source_guid":"s","name":"n","revision":1.0,"activate":false})",
                           "invalid type: floating point `1.0`, expected u64 at line 1 column 81"),
        row<ProfileAction>(R"({"operation":"save","source_guid":"s","name":"n","revision":1})",
                           "missing field `activate` at line 1 column 62"),
        row<ProfileAction>(R"(["save","s","n",null,1,true])",
                           R"(OK {"operation":"save","source_guid":"s","name":"n","overwrite_id":null,"revision":1,)"
                           R"("activate":true,"edits":[],"expected_active":null})"),
        row<ProfileAction>(R"(["save","s","n",1,true])",
                           "invalid type: integer `1`, expected a string at line 1 column 23"),
        row<ProfileAction>(R"(["save","s","n","o",1,true,[["k","dc",5,6]],"g"])",
                           R"(OK {"operation":"save","source_guid":"s","name":"n","overwrite_id":"o","revision":1,)"
                           R"("activate":true,"edits":[{"key":"k","supply":"dc","expected":5,"value":6}],)"
                           R"("expected_active":"g"})"),
        row<ProfileAction>(R"({"operation":"switch","id":"a","revision":1})",
                           "missing field `expected_active` at line 1 column 44"),
        row<ProfileAction>(R"({"operation":"delete","id":"a","revision":1,"expected_active":"g"})",
                           R"(OK {"operation":"delete","id":"a","revision":1,"expected_active":"g"})")));

// expected_ac is a second name for expected, so giving both counts as a duplicate of expected,
// noticed at column 37 where the second key ends. The record is written back under expected
// whichever name came in. supply defaults to ac when an object omits it, but an array has to spell
// it out: ["k","ac",5] is one element short of four. Unknown fields are refused at their key,
// before the value is read. Values cover the full u32 range, so 4294967295 passes while 4294967296
// and -1 do not.
INSTANTIATE_TEST_SUITE_P(
    Edits, DecodeTable,
    ::testing::Values(
        row<Edit>(R"({"key":"k","expected_ac":5,"value":6})", R"(OK {"key":"k","supply":"ac","expected":5,"value":6})"),
        row<Edit>(R"({"key":"k","supply":"dc","expected":5,"value":6})",
                  R"(OK {"key":"k","supply":"dc","expected":5,"value":6})"),
        row<Edit>(R"({"key":"k","expected":5,"expected_ac":5,"value":6})",
                  "duplicate field `expected` at line 1 column 37"),
        row<Edit>(R"({"key":"k","expected":5,"value":6,"note":1})",
                  "unknown field `note`, expected one of `key`, `supply`, `expected`, `expected_ac`, `value` at line 1 "
                  "column 40"),
        row<Edit>(R"({"key":"k","supply":"both","expected":5,"value":6})",
                  "unknown variant `both`, expected `ac` or `dc` at line 1 column 26"),
        row<Edit>(R"({"key":"k","expected":5,"value":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 34"),
        row<Edit>(R"({"key":"k","expected":5,"value":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 42"),
        row<Edit>(R"({"key":"k","expected":5,"value":4294967295})",
                  R"(OK {"key":"k","supply":"ac","expected":5,"value":4294967295})"),
        row<Edit>(R"(["k","ac",5])", "invalid length 3, expected struct Edit with 4 elements at line 1 column 12")));

// The request ignores unknown fields, whereas its nested edits refuse them, even supply, which
// Edit accepts. Omitted fields are written out as null or [], but an explicit null for edits is an
// error. An array must reach profile: three elements are refused, four pass and the three setting
// fields become null. The action is a name or a one-key map such as {"restore":null}. The same
// wrong action, 1, gives two messages: from text "expected value" with a position, from a parsed
// value a type error without one. The subgroup "none" stays a string and is not turned into null.
INSTANTIATE_TEST_SUITE_P(
    Requests, DecodeTable,
    ::testing::Values(
        row<PowerPlanRequest>(R"({"action":"status"})",
                              R"(OK {"action":"status","source_guid":null,"edits":[],"profile":null,)"
                              R"("setting_subgroup":null,"setting_guid":null,"setting_hidden":null})"),
        row<PowerPlanRequest>(R"({"action":"status","extra":1})",
                              R"(OK {"action":"status","source_guid":null,"edits":[],"profile":null,)"
                              R"("setting_subgroup":null,"setting_guid":null,"setting_hidden":null})"),
        row<PowerPlanRequest>(R"({"action":"Status"})",
                              "unknown variant `Status`, expected one of `status`, `inspect_settings`, "
                              "`manage_profiles`, `save_custom`, `start_calibration`, `cancel_calibration`, "
                              "`apply_recommendation`, `restore`, `set_setting_visibility` at line 1 column 18"),
        row<PowerPlanRequest>(R"({"action":{"restore":null}})",
                              R"(OK {"action":"restore","source_guid":null,"edits":[],"profile":null,)"
                              R"("setting_subgroup":null,"setting_guid":null,"setting_hidden":null})"),
        // Read from text, as serde_json reads a unit enum from text.
        row<PowerPlanRequest>(R"({"action":1})", "expected value at line 1 column 11"),
        // Read from a value already parsed, as a command's arguments arrive.
        value_row<PowerPlanRequest>(R"({"action":1})", "invalid type: integer `1`, expected string or map"),
        value_row<PowerPlanRequest>(R"({"action":"status"})",
                                    R"(OK {"action":"status","source_guid":null,"edits":[],"profile":null,)"
                                    R"("setting_subgroup":null,"setting_guid":null,"setting_hidden":null})"),
        value_row<PowerPlanRequest>(R"(["status",null,[],null,null,null,null,null])",
                                    "invalid length 8, expected fewer elements in array"),
        row<PowerPlanRequest>(R"({"action":"save_custom","edits":null})",
                              "invalid type: null, expected a sequence at line 1 column 36"),
        row<PowerPlanRequest>(R"({"edits":[]})", "missing field `action` at line 1 column 12"),
        row<PowerPlanRequest>(R"({"action":"status","action":"restore"})",
                              "duplicate field `action` at line 1 column 27"),
        row<PowerPlanRequest>(
            R"({"action":"set_setting_visibility","setting_subgroup":"none","setting_guid":"g","setting_hidden":true})",
            R"(OK {"action":"set_setting_visibility","source_guid":null,"edits":[],"profile":null,)"
            R"("setting_subgroup":"none","setting_guid":"g","setting_hidden":true})"),
        row<PowerPlanRequest>(R"({"action":"manage_profiles","profile":{"operation":"list"}})",
                              R"(OK {"action":"manage_profiles","source_guid":null,"edits":[],)"
                              R"("profile":{"operation":"list"},"setting_subgroup":null,"setting_guid":null,)"
                              R"("setting_hidden":null})"),
        row<PowerPlanRequest>(R"(["status",null,[],null])",
                              R"(OK {"action":"status","source_guid":null,"edits":[],"profile":null,)"
                              R"("setting_subgroup":null,"setting_guid":null,"setting_hidden":null})"),
        row<PowerPlanRequest>(R"(["status",null,[]])",
                              "invalid length 3, expected struct PowerPlanRequest with 7 elements at line 1 column 18"),
        row<PowerPlanRequest>(R"({"action":"save_custom","edits":[{"key":"epp","expected_ac":5,"value":6,"supply":"ac"}]})",
                              "unknown field `supply`, expected one of `key`, `expected_ac`, `value` at line 1 column "
                              "80"),
        row<PowerPlanRequest>(R"({"action":"save_custom","edits":[["epp",5,4294967295]]})",
                              R"(OK {"action":"save_custom","source_guid":null,)"
                              R"("edits":[{"key":"epp","expected_ac":5,"value":4294967295}],"profile":null,)"
                              R"("setting_subgroup":null,"setting_guid":null,"setting_hidden":null})"),
        row<PowerPlanRequest>(R"({"action":"save_custom","edits":[["epp",5]]})",
                              "invalid length 2, expected struct CustomEdit with 3 elements at line 1 column 42")));

}  // namespace
}  // namespace kova::power_plan
