// Parses and writes generated documents of 10 KiB and 1 MiB with our module and
// with nlohmann::json, then prints ours/nlohmann for parse+write on each size,
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

void kova_parse_write(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = kova::json::parse(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    std::string out = kova::json::write_compact(*v);
    benchmark::DoNotOptimize(out.data());
  }
}

void nlohmann_parse_write(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    std::string out = v.dump();
    benchmark::DoNotOptimize(out.data());
  }
}

void kova_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = kova::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
}

void nlohmann_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
}

void kova_write(benchmark::State& state, const std::string& text) {
  const Value v = *kova::json::parse(text);
  for (auto _ : state) {
    std::string out = kova::json::write_compact(v);
    benchmark::DoNotOptimize(out.data());
  }
}

void nlohmann_write(benchmark::State& state, const std::string& text) {
  const auto v = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out.data());
  }
}

using BenchBody = void (*)(benchmark::State&, const std::string&);

struct Measurement {
  const char* what;
  BenchBody ours;
  BenchBody theirs;
};

constexpr Measurement kMeasurements[] = {
    {"ParseWrite", kova_parse_write, nlohmann_parse_write},
    {"Parse", kova_parse, nlohmann_parse},
    {"Write", kova_write, nlohmann_write},
};

std::string bench_name(const char* library, const char* what, std::size_t kib) {
  std::string n = "BM_";
  n.append(library).append("_").append(what).append("/").append(std::to_string(kib));
  return n;
}

// Prints every run as usual and keeps each one's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // ours/nlohmann for one measurement and size; negative when either is missing.
  double ratio(const char* what, std::size_t kib) const {
    auto ours = times_.find(bench_name("Kova", what, kib));
    auto theirs = times_.find(bench_name("Nlohmann", what, kib));
    if (ours == times_.end() || theirs == times_.end() || theirs->second <= 0) return -1;
    return ours->second / theirs->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::size_t sizes_kib[] = {10, 1024};
  std::map<std::size_t, std::string> documents;
  for (std::size_t kib : sizes_kib) {
    documents[kib] = make_document(kib * 1024);
    std::printf("document %zu KiB: %zu bytes\n", kib, documents[kib].size());
  }
  for (const Measurement& m : kMeasurements) {
    for (std::size_t kib : sizes_kib) {
      const std::string& text = documents[kib];
      for (auto [library, body] : {std::pair{"Kova", m.ours}, std::pair{"Nlohmann", m.theirs}}) {
        benchmark::RegisterBenchmark(
            bench_name(library, m.what, kib).c_str(),
            [body, &text](benchmark::State& state) {
              body(state, text);
              state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
            })
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nours/nlohmann (time per document, lower is faster; target <= 1.0)\n");
  for (const Measurement& m : kMeasurements) {
    for (std::size_t kib : sizes_kib) {
      const double r = reporter.ratio(m.what, kib);
      if (r >= 0) std::printf("  %-10s %5zu KiB  %.3f\n", m.what, kib, r);
    }
  }
  return 0;
}
