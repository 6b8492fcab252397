#pragma once
// The child a children case starts ("--contract-child MODE"): it echoes its standard
// input to standard output after "out:", writes "err" to standard error and ends with
// MODE as its exit code ("sleep": it waits to be killed).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace kova::contract {

inline int play_contract_child(std::string_view mode) {
  std::string input;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, n);
  const std::string out = "out:" + input;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite("err", 1, 3, stderr);
  std::fflush(nullptr);
  if (mode == "sleep") std::this_thread::sleep_for(std::chrono::minutes(2));
  return std::stoi(std::string(mode == "sleep" ? "0" : mode));
}

}  // namespace kova::contract
