#pragma once
// A simulated machine with PresentMon installed as a request describes it, a game
// presenting frames, and the diagnostic's temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/presentmon/sim_presentmon.h"
#include "support/sim_test.h"

namespace kova::measure {

class PresentMonDiagnosticTest : public testing::SimTest {
 protected:
  // The members of a "presentmon" request besides "op".
  void install(const std::string& members) {
    const std::string answer = control("{\"op\": \"presentmon\", " + members + "}");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  std::string control(const std::string& request) {
    platform::sim::SimControl control(machine(), &faults());
    control.attach_files(&platform().files, host().program_files_folder());
    return control.handle(request);
  }
  // 120 fps with a 60 ms frame every 2 s.
  std::uint32_t start_game(const std::string& exe = "game.exe") {
    platform::sim::SimProcess game;
    game.exe_name = exe;
    game.image_path = "C:\\Games\\" + exe;
    game.frames = platform::sim::SimFrameModel{1000.0 / 120, 0.4, {{2.0, 60.0}}, 7};
    return machine().start_process(game);
  }
  // The machine path of the diagnostic's folder, made if missing.
  std::string folder() {
    const std::string path = platform::paths::join(*platform().environment.temp_folder(), "Brumel\\presentmon-diagnostic");
    std::filesystem::create_directories(host().host_file(path));
    return path;
  }
  std::string service_folder() {
    return host().program_files_folder() + "/" + platform::sim::kSimPresentMonServiceFolder;
  }
  // The names in a folder the machine names (or its host folder).
  std::vector<std::string> files_in(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(host().host_file(path), ec))
      names.push_back(entry.path().filename());
    return names;
  }
  // The service's own ETL files left in its folder.
  std::vector<std::string> service_logs() {
    std::vector<std::string> logs;
    for (const auto& name : files_in(service_folder()))
      if (name.ends_with(".etl")) logs.push_back(name);
    return logs;
  }
  std::vector<std::string> running_sessions() {
    return machine().with_state([](const platform::sim::MachineState& s) {
      std::vector<std::string> names;
      for (const auto& session : s.traces.sessions) names.push_back(session.name);
      return names;
    });
  }
};

}  // namespace kova::measure
