// Frame statistics of a console's CSV: which columns and values count, and how an
// unreadable or empty file fails.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measure/capture_frame_stats.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// CSV text goes straight into capture_frame_stats_of_text for the rules on columns and values, and
// compute_capture_frame_stats is used with real files for reading and its failures. The outcome
// has two levels: an error, or an optional that is empty when the text holds no valid frame, so
// the tests check the outer level before the inner one. The layout test compares whole statistics
// between column layouts, and the number test covers the field parser alone.
struct CsvCase {
  const char* name;
  std::string csv;
  // nullopt: the no-frames outcome.
  std::optional<std::uint64_t> frames;
  std::string application = "game.exe";
  double mean = 0;  // checked when frames are expected
  // Whether GPU statistics are expected at all; they are absent when no positive value was found.
  bool gpu_busy = false;
};

class CaptureCsv : public ::testing::TestWithParam<CsvCase> {};

// Columns are judged separately. In the nan case three rows lose their frame time but still supply
// GPU values of 5, while the one valid frame has a GPU value of 0. Likewise rows without an
// application name count as frames, and the name comes from the first row that has one. A blank
// first line is still taken as the header, so the real header becomes data and no frame column is
// found.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureCsv,
    ::testing::Values(
        CsvCase{"two_rows", "Application,ProcessID,MsBetweenPresents\ngame.exe,1,16.6\ngame.exe,1,16.8\n", 2,
                "game.exe", (16.6 + 16.8) / 2},
        CsvCase{"case_blind_padded_header", " application , processid ,  msbetweenpresents \ngame.exe,1, 10 \n", 1,
                "game.exe", 10},
        CsvCase{"crlf_and_no_final_line_end", "Application,MsBetweenPresents\r\ngame.exe,10\r\ngame.exe,20", 2,
                "game.exe", 15},
        CsvCase{"range_is_open_at_both_ends",
                "Application,MsBetweenPresents\ngame.exe,0\ngame.exe,1000\ngame.exe,-3\ngame.exe,999.9\ngame.exe,0.001\n",
                2, "game.exe", (999.9 + 0.001) / 2},
        CsvCase{"sign_and_exponent_forms", "Application,MsBetweenPresents\ngame.exe,+5\ngame.exe,1e1\n", 2, "game.exe",
                7.5},
        CsvCase{"nan_inf_and_letters_dropped_row_kept",
                "Application,MsBetweenPresents,MsGPUBusy\ngame.exe,nan,5\ngame.exe,INF,5\ngame.exe,abc,5\ngame.exe,10,0\n",
                1, "game.exe", 10, true},
        CsvCase{"short_rows_lack_columns", "Application,ProcessID,MsBetweenPresents\ngame.exe\ngame.exe,1,12\n", 1,
                "game.exe", 12},
        CsvCase{"blank_lines_skipped", "Application,MsBetweenPresents\n\n  \ngame.exe,10\n\n", 1, "game.exe", 10},
        CsvCase{"application_from_first_named_row", "Application,MsBetweenPresents\n,10\n  ,10\nlate.exe,10\n", 3,
                "late.exe", 10},
        CsvCase{"no_application_column", "MsBetweenPresents\n10\n", 1, "unknown", 10},
        CsvCase{"blank_first_line_is_the_header", "\nApplication,MsBetweenPresents\ngame.exe,10\n", std::nullopt},
        CsvCase{"header_only", "Application,ProcessID,MsBetweenPresents\n", std::nullopt},
        CsvCase{"no_frame_column", "Application,MsGPUBusy\ngame.exe,10\n", std::nullopt},
        CsvCase{"no_value_in_range", "Application,MsBetweenPresents\ngame.exe,0\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CaptureCsv, CountsOnlyValidValues) {
  const CsvCase& c = GetParam();
  auto outcome = capture_frame_stats_of_text(c.csv);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // Text without a valid frame is a success with nothing in it, not an error.
  if (!c.frames) {
    EXPECT_FALSE(outcome->has_value());
    return;
  }
  ASSERT_TRUE(outcome->has_value());
  const CaptureFrameStats& s = **outcome;
  EXPECT_EQ(s.frame_count, *c.frames);
  EXPECT_EQ(s.frame_time.count, *c.frames);
  EXPECT_EQ(s.application, c.application);
  EXPECT_DOUBLE_EQ(s.frame_time.mean, c.mean);
  // The rate is taken from the mean frame time and is not a mean of per-frame rates: 16.6 and 16.8
  // ms give 1000 / 16.7, about 59.9.
  EXPECT_DOUBLE_EQ(s.mean_fps, 1000.0 / c.mean);
  EXPECT_EQ(s.frame_time.threshold, 33.33);
  EXPECT_EQ(s.gpu_busy.has_value(), c.gpu_busy);
  EXPECT_FALSE(s.render_present_latency.has_value());
}

TEST(CaptureCsvColumns, GpuBusyAndLatencyKeepOnlyPositiveValues) {
  // The last row's values read as infinity. That is outside the frame time's range, but GPU busy
  // and latency have no upper limit and keep it.
  auto outcome = capture_frame_stats_of_text(
      "Application,MsBetweenPresents,MsGPUBusy,MsRenderPresentLatency\n"
      "game.exe,10,0,0\ngame.exe,10,0.01,20\ngame.exe,10,40,-1\ngame.exe,10,20,0\ngame.exe,1e400,1e400,1e400\n");
  ASSERT_TRUE(outcome && *outcome);
  const CaptureFrameStats& s = **outcome;
  EXPECT_EQ(s.frame_count, 4u) << "an infinite frame time lies outside the range";
  ASSERT_TRUE(s.gpu_busy);
  // These are not the four counted frames: the first row's 0 is dropped, and 0.01, 40, 20 and
  // infinity remain.
  EXPECT_EQ(s.gpu_busy->count, 4u);
  EXPECT_EQ(s.gpu_busy->min, 0.01);
  EXPECT_EQ(s.gpu_busy->threshold, 33.33);
  EXPECT_EQ(s.gpu_busy->over_threshold, 2u) << "40 and the infinite value; 20 lies below";
  ASSERT_TRUE(s.render_present_latency);
  // 20 and infinity are left after 0, -1 and 0 are dropped, and both lie above 16.67.
  EXPECT_EQ(s.render_present_latency->count, 2u);
  EXPECT_EQ(s.render_present_latency->threshold, 16.67);
  EXPECT_EQ(s.render_present_latency->over_threshold, 2u);
}

// The same presents as each console writes them: the 2.x columns in a file that
// starts with a byte-order mark, and the 1.x columns of "--v1_metrics".
struct CsvLayout {
  const char* name;
  std::string header;
  // A plain function pointer is enough because the row lambdas capture nothing.
  std::string (*row)(double frame_ms);
};

// The frame column differs in position and, in the 1.x layout, in letter case. The byte-order mark
// sits directly before Application, so if it were kept, that column would not be recognised. Its
// literal is closed before the name because a hex escape takes in every hex digit that follows,
// and the A would become part of it.
const std::vector<CsvLayout> kConsoleLayouts = {
    {"v2_plain",
     "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,"
     "TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsRenderPresentLatency\n",
     [](double ms) { return "game.exe,42,0x1,DXGI,0,0,1,Hardware: Independent Flip,1.5," + std::to_string(ms) + ",0.05,4\n"; }},
    {"v2_byte_order_mark",
     "\xEF\xBB\xBF"
     "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,"
     "TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsRenderPresentLatency\n",
     [](double ms) { return "game.exe,42,0x1,DXGI,0,0,1,Hardware: Independent Flip,1.5," + std::to_string(ms) + ",0.05,4\n"; }},
    {"v1_metrics_byte_order_mark",
     "\xEF\xBB\xBF"
     "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,TimeInSeconds,msInPresentAPI,"
     "msBetweenPresents\n",
     [](double ms) { return "game.exe,42,0x1,DXGI,0,0,0,1.5,0.05," + std::to_string(ms) + "\n"; }},
};

TEST(CaptureCsvLayouts, EveryConsoleLayoutGivesTheSameFramesAndApplication) {
  // All values lie between 0 and 1000, so each one counts in every layout. They are printed with
  // six decimals, which holds them in full.
  const std::vector<double> frames = {16.6, 16.8, 41.5, 8.25, 16.7, 999.5, 16.65};
  std::optional<Stats> reference;
  for (const CsvLayout& layout : kConsoleLayouts) {
    std::string csv = layout.header;
    for (double ms : frames) csv += layout.row(ms);
    auto outcome = capture_frame_stats_of_text(csv);
    ASSERT_TRUE(outcome && *outcome) << layout.name;
    const CaptureFrameStats& s = **outcome;
    EXPECT_EQ(s.application, "game.exe") << layout.name;
    EXPECT_EQ(s.frame_count, frames.size()) << layout.name;
    // The first layout sets the reference and the later ones must match it exactly. That works
    // without a tolerance because each layout prints the same numbers in the same order.
    if (!reference) reference = s.frame_time;
    EXPECT_EQ(s.frame_time, *reference) << layout.name;
  }
}

TEST(CaptureCsvNumbers, WholeFieldMustBeANumber) {
  EXPECT_EQ(parse_csv_number("-2.5"), -2.5);
  EXPECT_EQ(parse_csv_number("+2.5"), 2.5);
  // Infinity and NaN are valid numbers to the parser; it is the range check on frame times that
  // drops them.
  EXPECT_TRUE(std::isinf(*parse_csv_number("Infinity")));
  EXPECT_TRUE(std::isnan(*parse_csv_number("NaN")));
  // Beyond a double's range a number still reads: too large as infinity, too small as zero.
  const std::string hundreds_of_digits = "1" + std::string(400, '0');
  const std::string hundreds_of_places = "0." + std::string(400, '0') + "1";
  // The exponent is positive, but the value is about 1e-391 and still too small for a double. The
  // sign of the exponent alone therefore cannot tell infinity from zero.
  const std::string far_places_big_exponent = "0." + std::string(400, '0') + "1e10";
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::string, double>> beyond{
      {"1e400", kInf},         {"+1E+400", kInf},           {"-1e400", -kInf},
      {"1e-400", 0},           {hundreds_of_digits, kInf},  {hundreds_of_places, 0},
      {far_places_big_exponent, 0}, {"1e99999999999999999999", kInf}, {"1e-99999999999999999999", 0}};
  for (const auto& [text, expected] : beyond) EXPECT_EQ(parse_csv_number(text), expected) << text;
  // A bad field gives no value at all, not zero and not the part that could be read, as 1.5 would
  // be for 1.5ms.
  for (const char* bad : {"", "+", "+-1", "1.5ms", "0x10", "1,5"}) EXPECT_FALSE(parse_csv_number(bad)) << bad;
}

class CaptureCsvFile : public testing::SimTest {};

TEST_F(CaptureCsvFile, UnreadableAndEmptyFilesFail) {
  const std::string missing = root_ + "/missing.csv";
  auto none = compute_capture_frame_stats(platform().files, missing);
  ASSERT_FALSE(none);
  // Only the start of the message is fixed, the path included, so the rest may be whatever the
  // read reported.
  EXPECT_EQ(none.error().message.rfind("Failed to read " + missing + ": ", 0), 0u) << none.error().message;

  const std::string empty = root_ + "/empty.csv";
  testing::write_host_file(empty, "");
  auto nothing = compute_capture_frame_stats(platform().files, empty);
  ASSERT_FALSE(nothing);
  // A file without a single byte is an error, unlike text with only a header, which succeeds
  // without frames.
  EXPECT_EQ(nothing.error().message, "Empty CSV");

  const std::string binary = root_ + "/binary.csv";
  // The bytes ff and fe cannot occur in UTF-8. The whole file then fails as unreadable; the row is
  // not just skipped like one with letters in it.
  testing::write_host_file(binary, "MsBetweenPresents\n\xff\xfe\n");
  auto not_text = compute_capture_frame_stats(platform().files, binary);
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().message.rfind("Failed to read " + binary + ": ", 0), 0u);

  const std::string good = root_ + "/good.csv";
  // The frame column alone is enough for a result.
  testing::write_host_file(good, "MsBetweenPresents\n10\n");
  auto read = compute_capture_frame_stats(platform().files, good);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->frame_count, 1u);
}

}  // namespace
}  // namespace kova::measure
