// Parses and writes generated documents of 10 KiB and 1 MiB with our module and with
// nlohmann::json, side by side in one run: each round times a batch of ours and then a
// batch of theirs, and each figure is ours over theirs, each its best batch in this
// thread's CPU time (what load on the machine adds to least).
// Budgets: writing at most 0.8x and reading at most 0.4x nlohmann's time on both sizes;
// exits 1 when one is missed, 2 when a document does not read back.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_figures.h"
#include "bench_timing.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using kova::json::Value;

// A settings-and-history style document: nested objects, arrays of numbers,
// Chinese and ASCII strings, some escapes.
std::string make_document(std::size_t target_bytes) {
  std::mt19937 rng(12345);
  const char* words[] = {"打开", "设置", "音量",   "窗口",   "提醒",     "会议",    "文件",
                         "助手", "open", "window", "volume", "reminder", "meeting", "file"};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto phrase = [&](int count) {
    std::string s;
    for (int k = 0; k < count; ++k) {
      if (k) s += pick(5) == 0 ? "，" : " ";
      s += words[pick(std::size(words))];
    }
    if (pick(8) == 0) s += "\n\"quoted\"\t\\path";
    return s;
  };
  Value root = Value::object();
  root.push("version", 3);
  root.push("generated", "2024-06-01T12:00:00Z");
  Value& items = root.push("items", Value::array());
  std::string text;
  for (std::uint64_t id = 0;; ++id) {
    Value item = Value::object();
    item.push("id", id);
    item.push("title", phrase(3 + static_cast<int>(pick(4))));
    item.push("enabled", pick(2) == 0);
    item.push("priority", static_cast<std::int64_t>(pick(200)) - 100);
    Value& scores = item.push("scores", Value::array());
    for (int k = 0; k < 8; ++k) scores.push_back(static_cast<double>(rng()) / 1e7);
    Value& counts = item.push("counts", Value::array());
    for (int k = 0; k < 6; ++k) counts.push_back(static_cast<std::uint64_t>(rng() % 100000));
    Value& meta = item.push("meta", Value::object());
    meta.push("owner", phrase(2));
    meta.push("ratio", static_cast<double>(pick(1000)) / 1000.0);
    meta.push("tags", Value::array({phrase(1), phrase(1), "kova"}));
    meta.push("parent", id ? Value(id - 1) : Value());
    Value& nested = meta.push("window", Value::object());
    nested.push("x", static_cast<std::int64_t>(pick(4000)) - 2000);
    nested.push("y", static_cast<std::int64_t>(pick(3000)));
    nested.push("scale", 1.25);
    item.push("notes", phrase(12));
    items.push_back(std::move(item));
    if (id % 8 == 0) {
      text = kova::json::write_compact(root);
      if (text.size() >= target_bytes) break;
    }
  }
  return text;
}

struct Pair {
  double ours_ms = 0;
  double theirs_ms = 0;
};

// Both calls in alternating batches of about 20 ms; the best time per call of each.
Pair side_by_side(const std::function<void()>& ours, const std::function<void()>& theirs) {
  using namespace kova::bench;
  const int calls = calls_in(0.02, cpu_ms_per_call(3, theirs) / 1e3);
  const Interleaved best = cpu_batches_in_turn(15, calls, ours, theirs);
  return {best.ours * 1e3, best.anchor * 1e3};
}

template <class T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace

int main() {
  constexpr double kParseBudget = 0.4, kWriteBudget = 0.8;
  kova::bench::Verdicts verdicts;
  for (std::size_t kib : {10u, 1024u}) {
    const std::string text = make_document(kib * 1024);
    auto ours_read = kova::json::parse(text);
    if (!ours_read) {
      verdicts.not_measured("JSON, " + std::to_string(kib) + " KiB", "the document does not read back");
      continue;
    }
    const Value ours_value = std::move(*ours_read);
    const nlohmann::json theirs_value = nlohmann::json::parse(text);
    struct Measurement {
      const char* what;
      double budget;  // 0: printed only
      std::function<void()> ours, theirs;
    };
    const Measurement measurements[] = {
        {"read", kParseBudget, [&] { keep(kova::json::parse(text)); }, [&] { keep(nlohmann::json::parse(text)); }},
        {"write", kWriteBudget, [&] { keep(kova::json::write_compact(ours_value)); },
         [&] { keep(theirs_value.dump()); }},
        {"read+write", 0, [&] { keep(kova::json::write_compact(*kova::json::parse(text))); },
         [&] { keep(nlohmann::json::parse(text).dump()); }},
    };
    std::printf("document of %zu KiB (%zu bytes)\n", kib, text.size());
    for (const Measurement& m : measurements) {
      const Pair pair = side_by_side(m.ours, m.theirs);
      const std::string figure = "JSON " + std::string(m.what) + ", " + std::to_string(kib) + " KiB";
      const std::string anchor = "nlohmann::json, " + kova::bench::figure_text(pair.theirs_ms, "ms") + "; ours " +
                                 kova::bench::figure_text(pair.ours_ms, "ms");
      if (m.budget > 0)
        verdicts.ratio_at_most(figure, pair.ours_ms, pair.theirs_ms, anchor, m.budget);
      else
        std::printf("%s: %.4g x (anchor: %s; printed only)\n", figure.c_str(), pair.ours_ms / pair.theirs_ms,
                    anchor.c_str());
    }
  }
  return verdicts.exit_code();
}
