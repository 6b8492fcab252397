// "power_plan" through the command table on the default simulated machine: what the
// decoder refuses, the argument checks of each action, the prefixes of tasks that end
// abnormally, and the profile library driven end to end as the page drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "json/json.h"
#include "platform/sim/machine/fault_plan.h"
#include "power_plan/inventory_reader.h"
#include "power_plan/library_transactions.h"
#include "power_plan/power_plan_records.h"
#include "power_plan/power_plan_state.h"
#include "power_plan/profile_actions.h"
#include "power_plan/scheme_access.h"
#include "power_plan/status_view.h"
#include "power_plan/ultimate_scheme.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

using power_plan::Library;
using power_plan::PowerPlanStatus;
using power_plan::Profile;

// Kept in lower case because the tests compare these GUIDs as text with what the command and the
// power API answer. Balanced is the active scheme when a test starts.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kHighPerformance = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr const char* kProcessor = "54533251-82be-4824-96c1-47b60b740d00";

// Encodes text as a JSON string. It serves for expected refusals, which are answered in that form,
// and for putting a whole package document inside a request.
std::string quoted(const std::string& text) { return json::to_compact(json::Value(text)); }

class PowerPlanCommandTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    // The fixture keeps its own pointer to the state the command uses, so a test can read the last
    // recorded outcome without sending another request.
    states_.manage(state_, "kova::power_plan::PowerPlanState");
  }
  // `request` is pasted in as raw JSON, so the decoding tests can send an object that lacks
  // members or has wrong ones.
  RecordingReply::Answer call(const std::string& request) {
    return invoke("power_plan", R"({"request":)" + request + "}");
  }
  RecordingReply::Answer profile(const std::string& operation) {
    return call(R"({"action":"manage_profiles","profile":)" + operation + "}");
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed decode
  // the caller gets a default status and the test goes on, already marked as failed.
  PowerPlanStatus status_of(const RecordingReply::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    auto status = json::decode_text<PowerPlanStatus>(answer.json);
    EXPECT_TRUE(status) << status.error().message;
    return status ? *status : PowerPlanStatus{};
  }
  power_plan::PowerPlanFolder folder() { return {platform().files, platform().environment, services_->writer}; }
  // Loads the stored library anew at each call, so a test compares what was written and not what a
  // reply claimed.
  Library library() { return *power_plan::load_profile_library(folder()); }
  std::string active() { return *power_plan::read_active_scheme_text(platform().power); }
  std::string record_path(const char* file) {
    return *power_plan::power_plan_record_path(platform().environment, file);
  }
  platform::sim::SimPowerSchemes& sim_power() { return host().power(); }
  // An editable setting of the scheme and the save operation that moves it to its minimum.
  power_plan::SettingEntry editable_of(const std::string& scheme) {
    auto inventory = power_plan::read_setting_inventory(platform().power, *power_plan::validate_scheme_guid(scheme),
                                                        power_plan::unknown_cpu_topology);
    // The key is needed to name the setting in an edit and the AC value to fill in `expected`. The
    // minimum must differ from the AC value, or a written copy would look the same as an untouched
    // one.
    auto entry = std::ranges::find_if(inventory->settings, [](const power_plan::SettingEntry& e) {
      return e.editable && e.key && e.ac && e.minimum && *e.ac != *e.minimum;
    });
    EXPECT_NE(entry, inventory->settings.end());
    return *entry;
  }
  // `edits` is a raw JSON array, and `more` is raw text put before the closing brace, so it must
  // begin with a comma, as `,"overwrite_id":"..."` does. The expected active scheme is fixed to
  // Balanced, so this fits only while Balanced is active.
  std::string save(const std::string& source, const std::string& name, std::uint64_t revision,
                   const std::string& edits, const std::string& more = "") {
    return R"({"operation":"save","source_guid":")" + source + R"(","name":")" + name +
           R"(","revision":)" + std::to_string(revision) + R"(,"activate":false,"edits":)" + edits +
           R"(,"expected_active":")" + kBalanced + "\"" + more + "}";
  }
  // `expected` is the value the caller believes the source scheme holds now, and `value` is the
  // one to write. The entry must have a key.
  std::string edit(const power_plan::SettingEntry& entry, std::uint32_t expected, std::uint32_t value) {
    return R"([{"key":")" + *entry.key + R"(","supply":"ac","expected":)" + std::to_string(expected) +
           R"(,"value":)" + std::to_string(value) + "}]";
  }
  // The name must be present in the library. The result refers into the library passed in, so with
  // a temporary such as `library()` it has to be copied in the same statement, as the callers do.
  const Profile& named(const Library& library, const std::string& name) {
    return *std::ranges::find(library.profiles, name, &Profile::name);
  }

  std::shared_ptr<power_plan::PowerPlanState> state_ = std::make_shared<power_plan::PowerPlanState>();
};

TEST_F(PowerPlanCommandTest, RequestsAreDecodedWholeAndEachActionChecksItsArgumentsInOrder) {
  const std::string decoding = "invalid args `request` for command `power_plan`: ";
  struct Case {
    std::string request;
    std::string answer;  // a message, or the start of a decoding message
  };
  // Some pairs differ by little. A null `edits` fails in the decoder, while an absent one gets as
  // far as the check for the source scheme. A null `profile` counts as an absent one. The unknown
  // member sent with restore is ignored. Each of the visibility requests leaves out one other
  // argument.
  const Case cases[] = {
      {"{}", decoding + "missing field `action`"},
      {R"({"action":"Status"})", decoding + "unknown variant `Status`"},
      {R"({"action":"save_custom","edits":null})", decoding + "invalid type: null"},
      {R"({"action":"save_custom"})", "缺少编辑时的源方案身份"},
      {R"({"action":"manage_profiles"})", "缺少类型化方案操作"},
      {R"({"action":"manage_profiles","profile":null})", "缺少类型化方案操作"},
      {R"({"action":"set_setting_visibility","setting_guid":"x","setting_hidden":true})", "缺少设置子组"},
      {R"({"action":"set_setting_visibility","setting_subgroup":"none","setting_hidden":true})", "缺少设置 GUID"},
      {R"({"action":"set_setting_visibility","setting_subgroup":"none","setting_guid":"x"})", "缺少隐藏状态"},
      {R"({"action":"start_calibration"})", power_plan::kCalibrationClosed},
      {R"({"action":"cancel_calibration"})", "当前没有正在运行的电源计划校准"},
      {R"({"action":"restore","unexpected":1})", "当前没有待恢复的电源计划推荐"},
      {R"({"action":"apply_recommendation"})", "当前没有可应用的电源计划推荐"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto answer = call(c.request);
    EXPECT_FALSE(answer.ok);
    // Drops the closing quote of the encoded text, so an expected message also matches as the
    // start of a longer one: for `ab` the encoded form has four characters and the first three are
    // compared. This lets the variant case leave out the list of known names.
    EXPECT_TRUE(answer.json.starts_with(quoted(c.answer).substr(0, quoted(c.answer).size() - 1))) << answer.json;
  }
  // Both ends of the reply are compared as text, which fixes the key order there. No listing has
  // run yet, so `profiles` is null; the same action answers with profiles in the Ultimate
  // Performance test, after a listing.
  const auto status = call(R"({"action":"status"})");
  ASSERT_TRUE(status.ok);
  EXPECT_TRUE(status.json.starts_with(R"({"schema":6,"phase":"idle","progress_percent":0,"progress_detail":"",)"
                                      R"("active_guid":")" + std::string(kBalanced)))
      << status.json;
  EXPECT_TRUE(status.json.ends_with(R"("message":"等待开始响应校准","inventory":null,"custom":null,"profiles":null})"))
      << status.json;
}

TEST_F(PowerPlanCommandTest, ATaskThatEndsAbnormallyAnswersItsActionsPrefixAndFreesTheLock) {
  // The order of the last two matters: restore uses the recommendation file written in the round
  // for apply.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"action":"inspect_settings"})", "电源设置读取失败: "},
      {R"({"action":"manage_profiles","profile":{"operation":"list"}})", "方案管理任务失败: "},
      {R"({"action":"save_custom","source_guid":")" + std::string(kBalanced) +
           R"(","edits":[{"key":"min_cores","expected_ac":10,"value":40}]})",
       "自定义方案任务失败: "},
      {R"({"action":"apply_recommendation"})", "应用电源计划任务失败: "},
      {R"({"action":"restore"})", "恢复电源计划任务失败: "},
  };
  for (const auto& [request, prefix] : cases) {
    SCOPED_TRACE(request);
    if (request.find("apply_recommendation") != std::string::npos) {
      // Apply and restore reach the active scheme only with a recommendation to act on.
      power_plan::PowerPlanRecommendation nothing_recorded;
      // The two GUIDs are enough to get past the refusal for a missing recommendation and on to
      // the call that throws.
      nothing_recorded.candidate_guid = kHighPerformance;
      nothing_recorded.source_guid = kBalanced;
      write_host_file(record_path(power_plan::kRecommendationFile),
                      power_plan::write_recommendation_json(nothing_recorded));
    }
    // The hook is armed in each round and never cleared. The list case reaches this call too, yet
    // the listing after the loop succeeds, so a hook is used up once it has fired.
    sim_power().before_call("PowerGetActiveScheme", 0, [] { throw std::runtime_error("simulated fault"); });
    EXPECT_EQ(call(request).json, quoted(prefix + "simulated fault"));
  }
  EXPECT_TRUE(profile(R"({"operation":"list"})").ok) << "the transaction lock was released";
}

// A change quotes the library revision it is based on, and a successful one moves it on. The first
// listing gives 1, saving Quiet makes it 2, saving Loud 3 and overwriting Quiet 4. A step that
// quotes 3 after that is stale.
TEST_F(PowerPlanCommandTest, TheLibraryIsListedSavedOverwrittenSwitchedAndGuardedThroughTheCommand) {
  PowerPlanStatus listed = status_of(profile(R"({"operation":"list"})"));
  ASSERT_TRUE(listed.profiles);
  EXPECT_EQ(listed.profiles->revision, 1u);
  EXPECT_TRUE(power_plan::library_token_matches(folder(), "").value());
  const Library stock = library();
  EXPECT_EQ(stock.profiles.size(), listed.profiles->profiles.size());
  EXPECT_FALSE(state_->snapshot().last_status) << "a listing records no outcome";
  status_of(profile(R"({"operation":"list"})"));
  EXPECT_EQ(library(), stock) << "a second listing changes nothing";

  const power_plan::SettingEntry target = editable_of(kBalanced);
  PowerPlanStatus saved = status_of(profile(save(kBalanced, "Quiet", 1, edit(target, *target.ac, *target.minimum))));
  EXPECT_EQ(saved.message, power_plan::kLibraryUpdated);
  EXPECT_EQ(state_->snapshot().last_status->message, power_plan::kLibraryUpdated);
  const Profile quiet = named(library(), "Quiet");
  EXPECT_EQ(quiet.kind, "custom");
  // Both schemes are read from the simulated power API: the copy holds the minimum, while the
  // source keeps its old value.
  EXPECT_EQ(sim_power().value(quiet.guid, target.subgroup_guid, target.guid)->ac, *target.minimum);
  EXPECT_EQ(sim_power().value(kBalanced, target.subgroup_guid, target.guid)->ac, *target.ac);
  EXPECT_EQ(active(), kBalanced) << "saved as an inactive copy";
  status_of(profile(save(kBalanced, "Loud", 2, "[]")));

  // The source is now Quiet's own scheme, so the edit expects the minimum written before and puts
  // Balanced's value back.
  status_of(profile(save(quiet.guid, "Quiet", 3, edit(target, *target.minimum, *target.ac),
                         R"(,"overwrite_id":")" + quiet.id + "\"")));
  const Library after = library();
  // The library was the stock entries, Quiet, Loud. The overwrite takes Quiet from its place and
  // appends two entries, which gives stock, Loud, backup, Quiet: three more than the stock. The
  // backup keeps the old scheme, and the new entry gets another scheme under the old id.
  ASSERT_EQ(after.profiles.size(), stock.profiles.size() + 3);
  const auto tail = std::vector<Profile>(after.profiles.end() - 3, after.profiles.end());
  EXPECT_EQ(tail[0].name, "Loud");
  EXPECT_EQ(tail[1].name, "Quiet · 覆盖前备份 4");
  EXPECT_EQ(tail[1].kind, "backup");
  EXPECT_EQ(tail[1].guid, quiet.guid);
  EXPECT_EQ(tail[2].id, quiet.id) << "the new entry keeps the overwritten id";
  EXPECT_NE(tail[2].guid, quiet.guid);

  const std::string loud = tail[0].id;
  // Takes the revision and the expected active scheme as arguments, so a test can make one of them
  // wrong and leave the other right.
  auto step = [&](const char* operation, const std::string& id, std::uint64_t revision, const std::string& expected) {
    return profile(std::string(R"({"operation":")") + operation + R"(","id":")" + id +
                   R"(","revision":)" + std::to_string(revision) + R"(,"expected_active":")" + expected + "\"}");
  };
  // The same GUID in capitals. The switch below refuses it although Balanced is active, so the
  // expected scheme is compared as text, with case.
  std::string upper = kBalanced;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const auto before = state_->snapshot().last_status;
  EXPECT_EQ(step("switch", loud, 3, kBalanced).json, quoted(power_plan::kLibraryRevisionChanged));
  EXPECT_EQ(step("switch", loud, 4, upper).json, quoted(power_plan::kActiveSwitchedOutside));
  // Serializing compares the whole of the two statuses, so a refusal that altered any written
  // field would show.
  EXPECT_EQ(power_plan::serialize_power_plan_status(*state_->snapshot().last_status),
            power_plan::serialize_power_plan_status(*before))
      << "a refusal records no outcome";
  EXPECT_EQ(library(), after);

  const PowerPlanStatus switched = status_of(step("switch", loud, 4, kBalanced));
  EXPECT_EQ(active(), tail[0].guid);
  ASSERT_TRUE(switched.custom) << "an active saved custom profile shows as the custom plan";
  EXPECT_TRUE(switched.custom->active);
  EXPECT_EQ(switched.message, power_plan::kLibraryProfileActive);
  // Loud is active since the switch, so its own GUID is the right expected value and the refusal
  // comes from the rule about the active scheme.
  EXPECT_EQ(step("delete", loud, 5, tail[0].guid).json, quoted(power_plan::kActiveNotDeletable));

  // Writes a library with one entry directly, past the command, with the default revision, which
  // the step quotes as 0. The entry is the backup, whose scheme is not active, so the refusal for
  // an active scheme cannot come before the one for the last entry.
  Library last;
  last.profiles = {named(after, "Quiet · 覆盖前备份 4")};
  ASSERT_TRUE(power_plan::save_profile_library(folder(), last, ""));
  EXPECT_EQ(step("delete", last.profiles[0].id, 0, tail[0].guid).json, quoted(power_plan::kKeepOneScheme));
  // The backup's GUID is Quiet's first one, so this shows that the refused delete left the scheme
  // in place.
  EXPECT_TRUE(power_plan::library_scheme_exists(platform().power, quiet.guid).value());
}

TEST_F(PowerPlanCommandTest, AnExportedPackageIsPreviewedAndImportedAndComparedAfterAnOutsideChange) {
  status_of(profile(R"({"operation":"list"})"));
  const Library listed = library();
  const Profile high = named(listed, "High performance");
  const Profile balanced = *std::ranges::find(listed.profiles, std::string(kBalanced), &Profile::guid);
  const PowerPlanStatus exported = status_of(profile(R"({"operation":"export","id":")" + high.id + "\"}"));
  ASSERT_TRUE(exported.profiles && exported.profiles->transfer);
  // Refers into `exported`, which lives to the end of the test. A plain export fills in the
  // document alone; the script comes with export_script, and the source and differences with a
  // preview.
  const power_plan::PackageTransfer& transfer = *exported.profiles->transfer;
  ASSERT_TRUE(transfer.document);
  EXPECT_FALSE(transfer.script);
  EXPECT_FALSE(transfer.source_guid);
  EXPECT_TRUE(transfer.differences.empty());
  const PowerPlanStatus scripted = status_of(profile(R"({"operation":"export_script","id":")" + high.id + "\"}"));
  EXPECT_TRUE(scripted.profiles->transfer->script);

  // The package is JSON itself but travels as a string member, so it has to be escaped once more.
  const std::string document = quoted(power_plan::write_power_plan_package(*transfer.document));
  const PowerPlanStatus preview =
      status_of(profile(R"({"operation":"preview_import","document":)" + document + "}"));
  const power_plan::PackageTransfer& previewed = *preview.profiles->transfer;
  EXPECT_EQ(previewed.source_guid, kBalanced) << "the active scheme is the target";
  // The message after `<<` is evaluated only when the check fails, so `front()` is not called on
  // an empty list.
  EXPECT_TRUE(previewed.issues.empty()) << previewed.issues.front();
  EXPECT_FALSE(previewed.differences.empty()) << "High performance differs from Balanced";
  EXPECT_EQ(library().revision, 1u) << "a preview writes nothing";

  // The import names High performance as its source while Balanced is active, and is refused. That
  // leaves the revision at 1, so the next import can quote 1 again.
  EXPECT_EQ(profile(R"({"operation":"import","document":)" + document + R"(,"source_guid":")" + kHighPerformance +
                    R"(","name":"Imported","revision":1,"activate":false})")
                .json,
            quoted(power_plan::kImportSourceChanged));
  status_of(profile(R"({"operation":"import","document":)" + document + R"(,"source_guid":")" + kBalanced +
                    R"(","name":"Imported","revision":1,"activate":false})"));
  const Profile imported = named(library(), "Imported");
  EXPECT_EQ(imported.kind, "custom");
  EXPECT_NE(imported.values, balanced.values) << "the differences were written into the copy";
  // The values recorded in the library are the ones read back from the new scheme.
  EXPECT_EQ(*power_plan::snapshot_scheme_values(platform().power, imported.guid), imported.values);
  EXPECT_EQ(active(), kBalanced);

  constexpr const char* kMinCores = "0cc5b647-c1df-4637-891a-dec35c318583";
  const auto recorded = *std::ranges::find(balanced.values, std::string(kMinCores), &power_plan::PlanValue::setting);
  // Changes the machine but not the library: if the recorded AC value were 10, the scheme would
  // now hold 17 and the library still 10. The DC value stays as it was.
  sim_power().outside_set_value(kBalanced, kProcessor, kMinCores, {recorded.ac + 7, recorded.dc});
  const PowerPlanStatus compared = status_of(
      profile(R"({"operation":"compare","ids":[")" + balanced.id + R"(",")" + high.id + "\"]}"));
  ASSERT_TRUE(compared.profiles->comparison);
  const auto& rows = compared.profiles->comparison->rows;
  const auto& cores = *std::ranges::find(rows, std::string(kMinCores), &power_plan::ComparisonRow::setting_guid);
  // Balanced is the first id in the request, so its values are at index 0.
  EXPECT_EQ(cores.values[0].ac, recorded.ac + 7) << "the current value";
  EXPECT_EQ(cores.values[0].snapshot_ac, recorded.ac) << "the recorded value";
  // The comparison did not take the outside value into the record, so live and recorded values
  // still differ and the export is refused.
  EXPECT_EQ(profile(R"({"operation":"export","id":")" + balanced.id + "\"}").json,
            quoted(std::string("方案 ") + kBalanced + " 的 AC/DC 快照已变化或缺失；未覆盖外部修改"));
}

TEST_F(PowerPlanCommandTest, UltimatePerformanceIsMadeFromTheHiddenTemplateAndNeverTakenOver) {
  status_of(profile(R"({"operation":"list"})"));
  const PowerPlanStatus made = status_of(profile(R"({"operation":"enable_ultimate"})"));
  EXPECT_EQ(made.profiles->ultimate_source_guid, power_plan::kUltimateReservedGuid);
  EXPECT_EQ(power_plan::read_friendly_name(platform().power,
                                           *power_plan::validate_scheme_guid(power_plan::kUltimateReservedGuid)),
            power_plan::kUltimateOwnName);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_EQ(made.message, power_plan::kLibraryUpdated);

  // The GUID stays and the name changes, which is enough for the scheme to count as someone
  // else's. Enabling is then refused, while the status action still succeeds and carries the same
  // text in `ultimate_error`.
  sim_power().outside_rename(power_plan::kUltimateReservedGuid, "Someone else's");
  EXPECT_EQ(profile(R"({"operation":"enable_ultimate"})").json, quoted(power_plan::kUltimateIdentityTaken));
  EXPECT_EQ(status_of(call(R"({"action":"status"})")).profiles->ultimate_error, power_plan::kUltimateIdentityTaken);

  // Frees the reserved GUID, so that the next attempt makes the scheme again and does not stop at
  // the identity check.
  ASSERT_TRUE(power_plan::delete_power_scheme(platform().power,
                                              *power_plan::validate_scheme_guid(power_plan::kUltimateReservedGuid)));
  // Switches the active scheme in the middle of the work, when the copy exists but its name is not
  // written yet. The command then answers with a refusal that has a second part about the kept
  // copy, and the last check finds that copy still there.
  sim_power().before_call("PowerWriteFriendlyName", 0, [&] { sim_power().outside_set_active(kHighPerformance); });
  EXPECT_EQ(profile(R"({"operation":"enable_ultimate"})").json,
            quoted(std::string(power_plan::kUltimateActiveSwitched) + "；活动方案已变化，保留副本供人工核查"));
  EXPECT_TRUE(power_plan::library_scheme_exists(platform().power, power_plan::kUltimateReservedGuid).value());
}

}  // namespace
}  // namespace kova::testing
