#pragma once
// The verdict of a benchmark program, one line per judged figure and the same in every
// program (bench/bench_figures.py and bench/bench_figures.mjs print the same lines):
//
//   <figure>: <measured> <unit> (anchor: <what, with its own measured figure>; budget <= <b> <unit>)  ok|MISSED
//   <figure>: not measured (<why>)  NOT MEASURED
//
// and the exit code the program ends with: 0 when every judged figure was within its
// budget, 1 when one missed, 2 when none missed but one could not be measured (a tool
// missing, a call that failed, an anchor that timed nothing). A figure is judged only
// on what was produced: the caller says so with `not_measured` otherwise.
#include <cstdio>
#include <string>

namespace kova::bench {

inline constexpr int kExitWithin = 0;
inline constexpr int kExitMissed = 1;
inline constexpr int kExitNotMeasured = 2;

class Verdicts {
 public:
  // `value` within `budget` (at most); a negative or non-finite value, or an anchor
  // figure of zero or less, counts as not measured.
  bool at_most(const std::string& figure, double value, const char* unit, const std::string& anchor,
               double budget) {
    return judge(figure, value, unit, anchor, budget, "<=", value <= budget);
  }
  // `value` at least `budget` (a throughput, a rate).
  bool at_least(const std::string& figure, double value, const char* unit, const std::string& anchor,
                double budget) {
    return judge(figure, value, unit, anchor, budget, ">=", value >= budget);
  }
  // A ratio of ours over an anchor both measured here: not measured when either is not.
  bool ratio_at_most(const std::string& figure, double ours, double anchor_value, const std::string& anchor,
                     double budget) {
    if (!(ours > 0) || !(anchor_value > 0)) {
      not_measured(figure, !(anchor_value > 0) ? "the anchor measured nothing" : "ours measured nothing");
      return false;
    }
    return at_most(figure, ours / anchor_value, "x", anchor, budget);
  }
  void not_measured(const std::string& figure, const std::string& why) {
    unmeasured_ = true;
    std::printf("%s: not measured (%s)  NOT MEASURED\n", figure.c_str(), why.c_str());
    std::fflush(stdout);
  }
  // Says why the run cannot go on, and answers the exit code it ends with.
  int stop(const std::string& figure, const std::string& why) {
    not_measured(figure, why);
    return exit_code();
  }
  bool missed() const { return missed_; }
  int exit_code() const { return missed_ ? kExitMissed : unmeasured_ ? kExitNotMeasured : kExitWithin; }

 private:
  bool judge(const std::string& figure, double value, const char* unit, const std::string& anchor, double budget,
             const char* relation, bool within) {
    if (!(value >= 0) || value > 1e300) {
      not_measured(figure, "no figure came out");
      return false;
    }
    missed_ = missed_ || !within;
    std::printf("%s: %.4g %s (anchor: %s; budget %s %.4g %s)  %s\n", figure.c_str(), value, unit, anchor.c_str(),
                relation, budget, unit, within ? "ok" : "MISSED");
    std::fflush(stdout);
    return within;
  }

  bool missed_ = false;
  bool unmeasured_ = false;
};

// "<value> <unit>" for an anchor's own figure in a verdict line.
inline std::string figure_text(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4g %s", value, unit);
  return text;
}

}  // namespace kova::bench
