#pragma once
// A throwaway simulated machine for a benchmark: the default profile, a clock the
// benchmark owns, nothing persisted unless asked, its folder removed at the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/sim/timing/manual_clock.h"
#include "platform/sim/sim_host.h"

namespace kova::bench {

class BenchMachine {
 public:
  // Null (after saying why on standard error) when the machine cannot be opened.
  // `real_clock` runs the machine on the real clock instead of the benchmark's own;
  // `persist_state` keeps its state in the shared store, as every program on a
  // machine has it, instead of in this process's memory alone.
  static std::unique_ptr<BenchMachine> open(const char* name, bool real_clock = false, bool persist_state = false) {
    auto machine = std::unique_ptr<BenchMachine>(new BenchMachine);
    machine->root_ = std::filesystem::temp_directory_path() /
                     (std::string("kova-") + name + "-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    platform::sim::SimHostOptions options;
    options.root = machine->root_.string();
    options.clock = real_clock ? nullptr : &machine->clock_;
    options.persist_state = persist_state;
    auto host = platform::sim::SimHost::open(std::move(options));
    if (!host) {
      std::fprintf(stderr, "%s: %s\n", name, host.error().message.c_str());
      return nullptr;
    }
    machine->host_ = std::move(*host);
    return machine;
  }
  ~BenchMachine() {
    host_.reset();
    std::filesystem::remove_all(root_);
  }
  platform::sim::SimHost& host() { return *host_; }

 private:
  BenchMachine() = default;
  std::filesystem::path root_;
  platform::sim::ManualClock clock_;
  std::unique_ptr<platform::sim::SimHost> host_;
};

}  // namespace kova::bench
