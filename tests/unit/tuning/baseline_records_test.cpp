// The JSON forms of the sensor source, the baseline capture and the baseline report:
// what each reader takes, what it refuses (with the reader's words), and the exact
// layout the writers produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "unit/tuning/record_reading.h"
#include "json/json.h"
#include "support/sim_test.h"
#include "tuning/baseline/capture.h"
#include "tuning/baseline/report.h"
#include "tuning/sensor_source.h"

namespace kova::tuning::baseline {
namespace {

using tuning::record_reading::read_or_fail;
using tuning::record_reading::refusal_of;
using tuning::record_reading::with;

// Checks the JSON readers and writers of three record types with small edits of text that reads,
// and with files of the exact written layout. Tables of rows go through expect_cases, which hands
// each text to a function that returns an empty string when the text reads and the reader's
// message otherwise. golden_capture and golden_report build the values that the layout tests
// write, compare and read back. The report tables also edit the compact text of golden_report, so
// a change to its values touches both the golden file and the search strings in those tables. The
// golden files are looked up beside this source.
std::string golden_path(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / name).string();
}

// The text against its checked-in file (KOVA_UPDATE_GOLDEN=1 rewrites the file).
void expect_golden(const std::string& text, const char* name) {
  const std::string path = golden_path(name);
  // Only the presence of the variable counts, so a value of 0 rewrites the file too. The
  // comparison that follows then reads back the text just written, so a rewriting run says nothing
  // about whether the layout changed.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) kova::testing::write_host_file(path, text);
  EXPECT_EQ(text, kova::testing::read_host_file(path)) << name;
}

// One row of a reader table. The name is printed when the row fails, and the refusal is matched as
// a prefix, so a row may leave out the position or the list of names that ends a message.
struct Case {
  const char* name;
  std::string text;
  // "" when the text reads; otherwise the start of the reader's message.
  std::string refusal;
};

// The function passed in must return an empty string for text that reads. A reader that refuses
// with an empty message would therefore pass as a success here.
void expect_cases(const std::vector<Case>& cases, std::string (*refusal)(std::string_view)) {
  for (const Case& c : cases) {
    const std::string got = refusal(c.text);
    // Rows that should read need equality, because starts_with("") holds for whatever message came
    // back and would hide a refusal.
    if (c.refusal.empty())
      EXPECT_EQ(got, "") << c.name;
    else
      EXPECT_TRUE(got.starts_with(c.refusal)) << c.name << ": " << got;
  }
}

// ---- SensorSource -----------------------------------------------------------------

constexpr const char* kSource = R"({"adapter":"x","signature_checked":false,"read_only":true})";

// An object may leave out vendor and version, but an array has to fill all five places, with null
// for those two. The position in a message counts characters from one: the text without read_only
// is 41 characters long, and column 41 is its closing brace. When several members are absent the
// first in declaration order is named, so a lone read_only is refused for adapter and not for
// signature_checked.
TEST(SensorSourceTest, ReadsObjectsAndArraysAndRefusesWhatIsNotASource) {
  expect_cases(
      {
          {"minimal", kSource, ""},
          {"nulls and an unknown member",
           R"({"adapter":"x","vendor":null,"version":"2","signature_checked":true,"read_only":true,"note":1})",
           ""},
          {"missing read_only", R"({"adapter":"x","signature_checked":false})",
           "missing field `read_only` at line 1 column 41"},
          {"first missing in declaration order", R"({"read_only":true})",
           "missing field `adapter`"},
          {"repeated member", with(kSource, R"("adapter":"x")", R"("adapter":"x","adapter":"x")"),
           "duplicate field `adapter`"},
          {"flag as a string", with(kSource, R"("read_only":true)", R"("read_only":"true")"),
           R"(invalid type: string "true", expected a boolean)"},
          {"null adapter", with(kSource, R"("adapter":"x")", R"("adapter":null)"),
           "invalid type: null, expected a string"},
          {"array of five", R"(["x",null,null,true,true])", ""},
          {"array of four", R"(["x",null,null,true])",
           "invalid length 4, expected struct SensorSource with 5 elements"},
          {"array of six", R"(["x",null,null,true,true,1])", "trailing characters"},
          {"not a record", R"("x")", R"(invalid type: string "x", expected struct SensorSource)"},
      },
      refusal_of<SensorSource>);
}

// Absent optional members are still written, as null, so the output has the same five keys
// whatever the input left out.
TEST(SensorSourceTest, WritesEveryMemberInOrderWithNullForNone) {
  const auto minimal = read_or_fail<SensorSource>(kSource);
  EXPECT_FALSE(minimal.vendor);
  EXPECT_FALSE(minimal.version);
  EXPECT_EQ(
      json::to_compact(minimal),
      R"({"adapter":"x","vendor":null,"version":null,"signature_checked":false,"read_only":true})");
  // The input gives its members in another order and adds an unknown one. The output follows the
  // declaration order and has lost the note, so a read followed by a write does not preserve
  // foreign members.
  const auto noted = read_or_fail<SensorSource>(
      R"({"note":1,"read_only":true,"version":"2","adapter":"x","signature_checked":true})");
  EXPECT_EQ(
      json::to_compact(noted),
      R"({"adapter":"x","vendor":null,"version":"2","signature_checked":true,"read_only":true})");
}

// ---- BaselineCapture ----------------------------------------------------------------

constexpr const char* kConfig =
    R"({"require_thermal_data":false,"expected_interval_ms":500,"minimum_load_samples":10,)"
    R"("minimum_load_duration_ms":9000,"warmup_window_ms":3000,"steady_window_ms":4000,)"
    R"("maximum_missing_ratio":0.1,"maximum_background_median_pct":10,"maximum_background_p95_pct":20,)"
    R"("minimum_load_utilization_median_pct":60,"maximum_temperature_c":90,)"
    R"("clock_stretch_ratio_threshold":0.8,"clock_stretch_fraction_threshold":0.4,)"
    R"("clock_stretch_minimum_samples":5,"cooldown_margin_c":1.5})";

// The three members that a sample object has to give. The other members fall back to their
// defaults, which makes this the base text for rows that add one member at a time.
constexpr const char* kSample = R"({"elapsed_ms":0,"workload_active":true,"dropped":false})";

// The config text is pasted directly before the samples key, so it must bring its own trailing
// comma or be empty. Left empty, the capture has no config member and the reader fills in the
// default configuration.
std::string capture_text(std::string_view config_member = "", std::string_view samples = "[]") {
  return std::string(
             R"({"schema_version":1,"run_id":"r","started_at_unix_ms":5,"sensor_source":)") +
         kSource + "," + std::string(config_member) + R"("samples":)" + std::string(samples) + "}";
}
// Adds the key and the trailing comma that capture_text relies on.
std::string config_member(std::string_view config) {
  return "\"config\":" + std::string(config) + ",";
}
std::string one_sample(std::string_view sample) { return "[" + std::string(sample) + "]"; }
// The extra text lands after the dropped member and before the closing brace, so it must not end
// in a comma. Passing a second dropped member is how the table produces a duplicate field.
std::string sample_with(std::string_view extra) {
  return with(kSample, R"("dropped":false)", R"("dropped":false,)" + std::string(extra));
}

// Turns the read into the form expect_cases wants: empty on success, the message on refusal. The
// value that was read is thrown away, so accepted values are checked in the tests further down.
std::string capture_refusal(std::string_view text) {
  auto read = deserialize_baseline_capture(text);
  return read ? "" : read.error().message;
}

// Leaving a member out and giving it as null are different things here. A missing config or
// require_thermal_data takes its default, while null for either is refused; for an optional member
// such as started_at_unix_ms null is accepted. Integer members take no number written with a
// fraction or an exponent, so 1e3 is refused as 1000.0 even though its value is whole, while
// members that hold a double do take plain integers.
TEST(BaselineCaptureTest, ReaderTableOfMembersDefaultsAndRefusals) {
  const std::string config = config_member(kConfig);
  // Arrays may stop early only where the members left over have defaults. A sample has 15 places:
  // ten elements read because the last five are defaulted, but three are refused. In the capture
  // of four elements the config, fifth in order, is defaulted and passed over, so the failure
  // falls on the missing samples and the message gives length 5 rather than 4. A null in the
  // config's place is no omission and is refused by type.
  expect_cases(
      {
          {"no config", capture_text(), ""},
          {"config without require_thermal_data",
           capture_text(config_member(with(kConfig, R"("require_thermal_data":false,)", ""))), ""},
          {"config without another member",
           capture_text(config_member(with(kConfig, R"("steady_window_ms":4000,)", ""))),
           "missing field `steady_window_ms`"},
          {"config of null", capture_text(R"("config":null,)"),
           "invalid type: null, expected struct BaselineConfig"},
          {"null for a defaulted config member",
           capture_text(config_member(with(kConfig, "false", "null"))),
           "invalid type: null, expected a boolean"},
          {"interval written 1000.0", capture_text(config_member(with(kConfig, "500", "1000.0"))),
           "invalid type: floating point `1000.0`, expected u64"},
          {"interval written 1e3", capture_text(config_member(with(kConfig, "500", "1e3"))),
           "invalid type: floating point `1000.0`, expected u64"},
          {"negative interval", capture_text(config_member(with(kConfig, "500", "-1"))),
           "invalid value: integer `-1`, expected u64"},
          {"config note skipped",
           capture_text(config_member(with(kConfig, "{", R"({"note":{"deep":[1,{"x":null}]},)"))),
           ""},
          {"positional config",
           capture_text(R"("config":[true,1,2,3,4,5,0.1,1,2,3,4,0.5,0.5,6,1],)"), ""},
          {"sample of three members", capture_text("", one_sample(kSample)), ""},
          {"sample note skipped", capture_text("", one_sample(sample_with(R"("note":{"a":[1]})"))),
           ""},
          {"repeated sample member", capture_text("", one_sample(sample_with(R"("dropped":true)"))),
           "duplicate field `dropped`"},
          {"limit flags null", capture_text("", one_sample(sample_with(R"("limit_flags":null)"))),
           "invalid type: null, expected a sequence"},
          {"limit flag in other case",
           capture_text("", one_sample(sample_with(R"("limit_flags":["Thermal"])"))),
           "unknown variant `Thermal`, expected one of `thermal`, `power`, `current`, `voltage`, "
           "`reliability`, `other`"},
          {"whea delta at the u32 maximum",
           capture_text("", one_sample(sample_with(R"("whea_errors_delta":4294967295)"))), ""},
          {"whea delta beyond u32",
           capture_text("", one_sample(sample_with(R"("whea_errors_delta":4294967296)"))),
           "invalid value: integer `4294967296`, expected u32"},
          {"test delta 3.0",
           capture_text("", one_sample(sample_with(R"("test_errors_delta":3.0)"))),
           "invalid type: floating point `3.0`, expected u32"},
          {"flag as a number", capture_text("", one_sample(with(kSample, "false", "0"))),
           "invalid type: integer `0`, expected a boolean"},
          {"fault flag null",
           capture_text("", one_sample(sample_with(R"("reboot_observed":null)"))),
           "invalid type: null, expected a boolean"},
          {"logical cpu null element",
           capture_text("", one_sample(sample_with(R"("logical_cpu_percent":[1,null])"))),
           "invalid type: null, expected f64"},
          {"positional sample of three", capture_text("", R"([[0,true,false]])"),
           "invalid length 3, expected struct BaselineSample with 15 elements"},
          {"positional sample without its defaulted tail",
           capture_text("", R"([[0,true,false,70,null,null,null,null,null,null]])"), ""},
          {"schema 2", with(capture_text(), R"("schema_version":1)", R"("schema_version":2)"), ""},
          {"schema beyond u32",
           with(capture_text(), R"("schema_version":1)", R"("schema_version":4294967296)"),
           "invalid value: integer `4294967296`, expected u32"},
          {"started_at null",
           with(capture_text(), R"("started_at_unix_ms":5)", R"("started_at_unix_ms":null)"), ""},
          {"no run_id and no samples",
           R"({"schema_version":1,"sensor_source":{"adapter":"x","signature_checked":false,"read_only":true}})",
           "missing field `run_id`"},
          {"source not read whole", with(capture_text(), R"("read_only":true)", R"("read_only":1)"),
           "invalid type: integer `1`, expected a boolean"},
          {"positional capture of five", R"([1,"r",null,["x",null,null,true,true],null])",
           "invalid type: null, expected struct BaselineConfig"},
          {"positional capture of four", R"([1,"r",null,["x",null,null,true,true]])",
           "invalid length 5, expected struct BaselineCapture with 6 elements"},
          {"positional capture",
           R"([1,"r",null,["x",null,null,true,true],)" + std::string(kConfig) + ",[]]", ""},
          {"trailing text", capture_text() + " x", "trailing characters at line 1 column"},
          {"a second value", capture_text() + " {}", "trailing characters"},
          {"white space around", " \n" + capture_text() + "\r\n\t ", ""},
          {"byte-order mark", "\xEF\xBB\xBF" + capture_text(), "expected value at line 1 column 1"},
      },
      capture_refusal);
}

TEST(BaselineCaptureTest, DefaultsAndKeptValuesReadAsTheyShould) {
  // The text has no config member, so the values checked below come from the defaults and not from
  // kConfig, whose numbers differ from them.
  const auto defaulted = read_or_fail<BaselineCapture>(capture_text("", one_sample(kSample)));
  // The default configuration, member by member.
  const BaselineConfig& d = defaulted.config;
  // These numbers decide how a capture without a config is judged. Changing one changes the
  // verdict on such captures although their text stays the same.
  EXPECT_TRUE(d.require_thermal_data);
  EXPECT_EQ(d.expected_interval_ms, 1000u);
  EXPECT_EQ(d.minimum_load_samples, 120u);
  EXPECT_EQ(d.minimum_load_duration_ms, 120000u);
  EXPECT_EQ(d.warmup_window_ms, 60000u);
  EXPECT_EQ(d.steady_window_ms, 60000u);
  // Exact comparison of doubles works here because a default and the literal beside it are the
  // same decimal, rounded to the same double.
  EXPECT_EQ(d.maximum_missing_ratio, 0.05);
  EXPECT_EQ(d.maximum_background_median_pct, 15.0);
  EXPECT_EQ(d.maximum_background_p95_pct, 30.0);
  EXPECT_EQ(d.minimum_load_utilization_median_pct, 70.0);
  EXPECT_EQ(d.maximum_temperature_c, 95.0);
  EXPECT_EQ(d.clock_stretch_ratio_threshold, 0.9);
  EXPECT_EQ(d.clock_stretch_fraction_threshold, 0.5);
  EXPECT_EQ(d.clock_stretch_minimum_samples, 30u);
  EXPECT_EQ(d.cooldown_margin_c, 2.0);
  // A sample of three members: no readings, no flags, zero deltas, no faults.
  BaselineSample bare;
  // kSample sets only this member to something other than a default: its elapsed time is 0 and its
  // dropped flag is false, as in a fresh sample. Whole-record equality then covers the members
  // that the text did not mention.
  bare.workload_active = true;
  EXPECT_EQ(defaulted.samples.at(0), bare);

  // Here the config is present but lacks require_thermal_data. The interval of 500 shows that the
  // rest was taken from the text, since a config replaced as a whole by the defaults would give
  // 1000.
  const auto thermal_default = read_or_fail<BaselineCapture>(
      capture_text(config_member(with(kConfig, R"("require_thermal_data":false,)", ""))));
  EXPECT_TRUE(thermal_default.config.require_thermal_data);
  EXPECT_EQ(thermal_default.config.expected_interval_ms, 500u);

  // A limit flag may be a plain name or an object with the name as its key and null as its value,
  // and both forms may stand in one list.
  const auto kept = read_or_fail<BaselineCapture>(capture_text(
      "",
      one_sample(sample_with(
          R"("limit_flags":["power",{"thermal":null},"power"],"cpu_temperature_c":70,"package_power_w":null)"))));
  const BaselineSample& s = kept.samples.at(0);
  // The flags are kept as a list and not as a set: the order stays and the second power is not
  // dropped.
  EXPECT_EQ(s.limit_flags, (std::vector{LimitFlag::power, LimitFlag::thermal, LimitFlag::power}));
  EXPECT_EQ(s.cpu_temperature_c, 70.0);
  EXPECT_FALSE(s.package_power_w);
  EXPECT_EQ(read_or_fail<BaselineCapture>(
                with(capture_text(), R"("started_at_unix_ms":5)", R"("started_at_unix_ms":null)"))
                .started_at_unix_ms,
            std::nullopt);
}

// The values are chosen for what is easily lost in writing: quotes and non-ASCII text, whole
// numbers held as doubles, an empty list beside absent readings, and the largest u32. The config,
// schema version and start time keep the values of a fresh capture, so a change to those defaults
// changes the golden text as well.
BaselineCapture golden_capture() {
  BaselineCapture capture;
  capture.run_id = "基线-1 \"quoted\"";
  capture.sensor_source = {"pawnio_intel_msr_primary+windows_native_fallback", "厂商", std::nullopt,
                           true, true};
  BaselineSample idle;
  idle.elapsed_ms = 0;
  idle.cpu_temperature_c = 1.0;
  // An empty list is not the same as no reading. The round trip compares whole captures, so
  // writing this as null would make it fail.
  idle.logical_cpu_percent = std::vector<double>{};
  BaselineSample load;
  load.elapsed_ms = 1000;
  load.workload_active = true;
  load.cpu_temperature_c = 71.25;
  load.reported_clock_mhz = 4000;
  load.effective_clock_mhz = 3912.5;
  load.cpu_utilization_pct = 99.9;
  load.logical_cpu_percent = std::vector<double>{100, 0.1};
  load.limit_flags = {LimitFlag::thermal, LimitFlag::reliability};
  // The largest value the member holds; one more is refused by the reader, as the table above
  // shows.
  load.whea_errors_delta = 4294967295u;
  load.unexpected_exit = true;
  capture.samples = {idle, load};
  return capture;
}

// Two checks that cover for each other: the golden text catches a layout that changes in the
// writer and the reader together, and the round trip catches a value that is written but not read
// back the same.
TEST(BaselineCaptureTest, WritesTheExactLayoutAndReadsItBack) {
  const BaselineCapture capture = golden_capture();
  const std::string text = json::to_pretty(capture);
  expect_golden(text, "baseline_capture.golden.json");
  EXPECT_EQ(read_or_fail<BaselineCapture>(text), capture);
}

// JSON has no form for NaN or infinity, so the writer puts null. What happens next depends on the
// member: an optional one reads as absent, while a plain double makes the whole capture
// unreadable.
TEST(BaselineCaptureTest, NumbersThatAreNotFiniteAreWrittenAsNull) {
  BaselineCapture capture = golden_capture();
  capture.samples[0].cpu_temperature_c = std::numeric_limits<double>::quiet_NaN();
  // An optional reading comes back unavailable.
  const auto back = read_or_fail<BaselineCapture>(json::to_pretty(capture));
  EXPECT_FALSE(back.samples[0].cpu_temperature_c);

  capture.config.cooldown_margin_c = std::numeric_limits<double>::infinity();
  // The expected text is 36 characters long, so the comparison ends just before the position,
  // which would shift with each change to the captured values.
  EXPECT_EQ(capture_refusal(json::to_compact(capture)).substr(0, 36),
            "invalid type: null, expected f64 at ");
  // The config comes before the samples in the text. Without this reset the infinite margin would
  // be refused first and the next check would pass without ever reaching the list element.
  capture.config = {};
  // The list as a whole is optional but its elements are plain doubles, so a null inside it is
  // refused. The dereference relies on the second sample of golden_capture having such a list.
  capture.samples[1].logical_cpu_percent->push_back(-std::numeric_limits<double>::infinity());
  EXPECT_TRUE(
      capture_refusal(json::to_compact(capture)).starts_with("invalid type: null, expected f64"));
}

// ---- BaselineReport -----------------------------------------------------------------

BaselineReport golden_report() {
  // The thermal signature stays unset, so the written text holds a null for it. The tests below
  // rely on that: one removes exactly this null member, and others fill the signature in
  // themselves.
  BaselineReport report;
  report.run_id = "基线-1";
  report.status = BaselineStatus::rejected;
  report.quality_score = 76;
  report.sensor_source = {"x", std::nullopt, "1", false, true};
  report.coverage = {1.0, 0.5, 1.0, 1.0, 0.98, 0.0};
  report.timing = {129000, 120000, 1000.0, std::nullopt, 0.02, 3, 0};
  report.clock_stretching = ClockStretchResult{130, 0.98, 0.0, false};
  report.load_utilization_median_pct = 95.5;
  // The fifth count is one above the largest u32 and so shows that this member is 64 bits wide,
  // unlike the first, which refuses the same number in the table below.
  report.faults = {1, 0, 2, 0, 4294967296ull, 7};
  report.issues = {
      {"whea_error", IssueSeverity::error, "测试期间出现 WHEA 错误"},
      {"thermal_limit_observed", IssueSeverity::warning, "测试期间观察到温度限制状态"}};
  return report;
}

TEST(BaselineReportTest, WritesTheExactLayoutAndReadsItBack) {
  const BaselineReport report = golden_report();
  const std::string text = json::to_pretty(report);
  expect_golden(text, "baseline_report.golden.json");
  EXPECT_EQ(read_or_fail<BaselineReport>(text), report);

  // The second half covers what the golden value leaves out: an empty issue list, which is written
  // as [] and not dropped, and a thermal signature that is present with some of its own members
  // absent.
  BaselineReport bare = report;
  bare.issues.clear();
  bare.thermal = ThermalSignature{std::nullopt, 1.5, 70, 72, 1, 75, std::nullopt};
  const std::string compact = json::to_compact(bare);
  EXPECT_NE(compact.find(R"("issues":[])"), std::string::npos);
  // The steady temperature is given as 70 but written as 70.0, so a double keeps a fraction in the
  // text even when its value is whole.
  EXPECT_NE(
      compact.find(
          R"("thermal":{"idle_temperature_c":null,"warmup_rise_c_per_minute":1.5,"steady_temperature_median_c":70.0,)"),
      std::string::npos);
  EXPECT_EQ(read_or_fail<BaselineReport>(compact), bare);
}

// The counterpart of capture_refusal for reports, with the same convention of an empty string for
// text that reads.
std::string report_refusal(std::string_view text) {
  auto read = deserialize_baseline_report(text);
  return read ? "" : read.error().message;
}

// Accepting a text is not the same as approving its content: schema 2 and an empty run_id both
// read here. The numeric rows probe the width and kind of each member: a score of 256 does not fit
// a u8, -1 fits no unsigned member, and 100.0 is refused although 100 reads. Names of a status or
// severity must match in case, and may also be given as an object with a null value.
TEST(BaselineReportTest, ReaderTableOfMembersAndRefusals) {
  // Rows replace pieces of this text, so the search strings must be spelled as the writer spells
  // them, for example 1000.0 for the median interval. Members are removed either by cutting them
  // out or by renaming the key, since an unknown key is skipped.
  const std::string r = json::to_compact(golden_report());
  expect_cases(
      {
          {"as written", r, ""},
          {"no thermal member", with(r, R"("thermal":null,)", ""), ""},
          {"no timing member",
           with(
               r,
               R"("timing":{"duration_ms":129000,"load_duration_ms":120000,"interval_median_ms":1000.0,"interval_p99_ms":null,"missing_ratio":0.02,"dropped_samples":3,"estimated_gap_samples":0},)",
               ""),
           "missing field `timing`"},
          {"no run_id and no status",
           with(with(r, R"("run_id":"基线-1",)", ""), R"("status":"rejected",)", ""),
           "missing field `run_id`"},
          {"no issues", with(r, R"(,"issues":[)", R"(,"other":[)"), "missing field `issues`"},
          {"unknown member holding an object", with(r, "{", R"({"comment":{"a":[{"b":1}]},)"), ""},
          {"two run_id", with(r, R"("run_id":"基线-1")", R"("run_id":"基线-1","run_id":"基线-1")"),
           "duplicate field `run_id`"},
          {"score 100", with(r, R"("quality_score":76)", R"("quality_score":100)"), ""},
          {"score 256", with(r, R"("quality_score":76)", R"("quality_score":256)"),
           "invalid value: integer `256`, expected u8"},
          {"score -1", with(r, R"("quality_score":76)", R"("quality_score":-1)"),
           "invalid value: integer `-1`, expected u8"},
          {"score 100.0", with(r, R"("quality_score":76)", R"("quality_score":100.0)"),
           "invalid type: floating point `100.0`, expected u8"},
          {"score null", with(r, R"("quality_score":76)", R"("quality_score":null)"),
           "invalid type: null, expected u8"},
          {"schema 2", with(r, R"("schema_version":1)", R"("schema_version":2)"), ""},
          {"schema -1", with(r, R"("schema_version":1)", R"("schema_version":-1)"),
           "invalid value: integer `-1`, expected u32"},
          {"schema 4294967296", with(r, R"("schema_version":1)", R"("schema_version":4294967296)"),
           "invalid value: integer `4294967296`, expected u32"},
          {"schema 1e3", with(r, R"("schema_version":1)", R"("schema_version":1e3)"),
           "invalid type: floating point `1000.0`, expected u32"},
          {"empty run_id", with(r, R"("run_id":"基线-1")", R"("run_id":"")"), ""},
          {"dropped 3.0", with(r, R"("dropped_samples":3)", R"("dropped_samples":3.0)"),
           "invalid type: floating point `3.0`, expected u64"},
          {"whea 4294967296", with(r, R"("whea_errors":1)", R"("whea_errors":4294967296)"),
           "invalid value: integer `4294967296`, expected u32"},
          {"missing ratio 0", with(r, R"("missing_ratio":0.02)", R"("missing_ratio":0)"), ""},
          {"missing ratio null", with(r, R"("missing_ratio":0.02)", R"("missing_ratio":null)"),
           "invalid type: null, expected f64"},
          {"severity Error", with(r, R"("severity":"error")", R"("severity":"Error")"),
           "unknown variant `Error`, expected `warning` or `error`"},
          {"status Valid", with(r, R"("status":"rejected")", R"("status":"Valid")"),
           "unknown variant `Valid`, expected one of `valid`, `rejected`, `insufficient_data`"},
          {"severity as an object",
           with(r, R"("severity":"error")", R"("severity":{"warning":null})"), ""},
          {"status as an object", with(r, R"("status":"rejected")", R"("status":{"valid":null})"),
           ""},
          {"detected as a string", with(r, R"("detected":false)", R"("detected":"false")"),
           R"(invalid type: string "false", expected a boolean)"},
          {"issue as an array",
           with(r, R"({"code":"whea_error","severity":"error","detail":"测试期间出现 WHEA 错误"})",
                R"(["whea_error","error","测试期间出现 WHEA 错误"])"),
           ""},
          {"issue array of two",
           with(r, R"({"code":"whea_error","severity":"error","detail":"测试期间出现 WHEA 错误"})",
                R"(["whea_error","error"])"),
           "invalid length 2, expected struct QualityIssue with 3 elements"},
          {"report array of one", "[1]",
           "invalid length 1, expected struct BaselineReport with 14 elements"},
          {"coverage of the wrong type", with(r, R"("coverage":{)", R"("coverage":1,"x":{)"),
           "invalid type: integer `1`, expected struct SensorCoverage"},
          {"trailing text", r + "x", "trailing characters"},
      },
      report_refusal);
}

TEST(BaselineReportTest, EveryMemberRecordNamesItselfWhenItsArrayIsShort) {
  const std::string r = json::to_compact(golden_report());
  // Each pair gives the key of a nested record and the start of the message for an empty array in
  // its place. The element count in the message has to follow when a member is added to that
  // record.
  const struct {
    const char* member;
    const char* message;
  } records[] = {
      {"coverage", "invalid length 0, expected struct SensorCoverage with 6 elements"},
      {"timing", "invalid length 0, expected struct TimingQuality with 7 elements"},
      {"thermal", "invalid length 0, expected struct ThermalSignature with 7 elements"},
      {"clock_stretching", "invalid length 0, expected struct ClockStretchResult with 4 elements"},
      {"faults", "invalid length 0, expected struct FaultSummary with 6 elements"},
      {"sensor_source", "invalid length 0, expected struct SensorSource with 5 elements"},
  };
  for (const auto& record : records) {
    // The short array is given first; the written member later repeats the key,
    // which the reader never reaches.
    const std::string text = with(r, "{", "{\"" + std::string(record.member) + "\":[],");
    // The message is reached only because the nested record fails at once; had the empty array
    // been accepted, the second key would be refused as a duplicate field instead.
    EXPECT_TRUE(report_refusal(text).starts_with(record.message)) << report_refusal(text);
  }
}

// A set is a JSON array of reports, possibly empty and with white space around it. One bad report
// refuses the set, even when the report before it is good, so a caller gets no partial list.
TEST(BaselineReportTest, ReportSetsReadWholeOrNotAtAll) {
  const std::string r = json::to_compact(golden_report());
  auto empty = deserialize_baseline_report_set(" [] ");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());
  auto two = deserialize_baseline_report_set("[" + r + "," + r + "]");
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(two->size(), 2u);
  // Renaming the key leaves the object behind as an unknown member, which is skipped, so the only
  // fault in the second report is the missing member.
  const std::string no_faults = with(r, R"("faults":{)", R"("x":{)");
  auto broken = deserialize_baseline_report_set("[" + r + "," + no_faults + "]");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("missing field `faults`"))
      << broken.error().message;
  // A single report is not taken as a set of one; the caller has to put it in an array.
  auto object = deserialize_baseline_report_set(r);
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().message.starts_with("invalid type: map, expected a sequence"));
}

TEST(BaselineReportTest, ANumberThatIsNotFiniteFailsARequiredMemberAndEmptiesAnOptionalOne) {
  BaselineReport report = golden_report();
  // The utilization is optional, so the null written for NaN reads back as no figure and the
  // report stays readable.
  report.load_utilization_median_pct = std::numeric_limits<double>::quiet_NaN();
  auto back = deserialize_baseline_report(json::to_pretty(report));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->load_utilization_median_pct);

  // The signature itself is optional, but once present its steady median is required. The null
  // written for that median therefore refuses the report, and the NaN still standing in the
  // utilization does not interfere, as the lines above show.
  report.thermal = ThermalSignature{};
  report.thermal->steady_temperature_median_c = std::numeric_limits<double>::quiet_NaN();
  const std::string text = json::to_pretty(report);
  // Pretty text has a space after the colon, unlike the compact text searched in the other tests.
  EXPECT_NE(text.find("\"steady_temperature_median_c\": null"), std::string::npos);
  EXPECT_TRUE(report_refusal(text).starts_with("invalid type: null, expected f64"))
      << report_refusal(text);
}

}  // namespace
}  // namespace kova::tuning::baseline
