#pragma once
// One run of kova-runtime-drive on the simulated machine under `root`, as another
// process of that machine: the script goes to root/script.json, the tool's answer is
// read back from root/out.json (null when it wrote none).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "json/json.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova::testing {

inline std::pair<int, json::Value> run_runtime_drive(const std::string& root, const std::string& script) {
  write_host_file(root + "/script.json", script);
  std::filesystem::remove(root + "/out.json");
  const auto r = ModeRunner(root, KOVA_RUNTIME_DRIVE_EXECUTABLE).run({root + "/script.json", root + "/out.json"});
  if (!host_file_exists(root + "/out.json")) return {r.exit_code, json::Value()};
  auto out = json::parse(read_host_file(root + "/out.json"));
  EXPECT_TRUE(out) << read_host_file(root + "/out.json");
  return {r.exit_code, out ? *out : json::Value()};
}

}  // namespace kova::testing
