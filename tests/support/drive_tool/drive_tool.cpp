#include "support/drive_tool/drive_tool.h"

#include <cstdio>

#include "json/json.h"

namespace kova::testing {

int run_drive_tool(const char* tool, int argc, char** argv, const DriveRun& run, bool scheduler_time) {
  namespace sim = platform::sim;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCRIPT OUT\n", tool);
    return 2;
  }
  auto host = sim::SimHost::open_from_process_environment(/*virtual_time=*/true, scheduler_time);
  if (!host) {
    std::fprintf(stderr, "%s: %s\n", tool, host.error().message.c_str());
    return 1;
  }
  platform::Platform& p = (*host)->platform();
  // Named after this process, as the desktop names its temporaries, so that a stand-in
  // killed inside a write leaves only what the next start sweeps.
  storage::AtomicWriter writer(p);

  auto finish = [&](const json::Value& out, int code) {
    auto written = writer.write_text(argv[2], json::write_pretty(out));
    (*host)->end_process();
    if (!written) {
      std::fprintf(stderr, "%s: %s\n", tool, written.error().message.c_str());
      return 1;
    }
    return code;
  };
  auto text = p.files.read_file(argv[1]);
  if (!text)
    return finish(json::Value::object({{"error", platform::os_error_text(text.error())}}), 1);
  auto script = json::parse(*text);
  if (!script) return finish(json::Value::object({{"error", script.error().message}}), 1);
  auto answers = run(**host, writer, *script);
  if (!answers) return finish(json::Value::object({{"error", answers.error().message}}), 1);
  return finish(*answers, 0);
}

}  // namespace kova::testing
