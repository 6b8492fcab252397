#pragma once
// The project's small research components installed on a test machine, and a scripted
// worker in place of the written worker program: the component's interpreter runs a
// test script (a common head, then what the case wants its worker to do).
#include <filesystem>
#include <optional>
#include <string>

#include "json/value.h"
#include "support/sim_test.h"

namespace kova::testing {

inline constexpr const char* kClapSepComponent = "C:\\Users\\Player\\Components\\clapsep";
inline constexpr const char* kAudioSepComponent = "C:\\Users\\Player\\Components\\audiosep";
// Both kinds run under the CLAPSep folder's interpreter.
inline constexpr const char* kComponentInterpreter = "C:\\Users\\Player\\Components\\clapsep\\.venv\\Scripts\\python.exe";

// What every scripted worker starts with: its job folder, progress documents, and
// stems built from "input.wav" (footsteps half of it, gunfire a quarter, the rest in
// the residual).
inline constexpr const char* kScriptedWorkerHead = R"(import json, os, sys, time
import numpy as np
import soundfile
job = sys.argv[sys.argv.index("--job") + 1]
def publish(stage, done=0, total=0, error=None):
    with open(os.path.join(job, "progress.partial"), "w") as f:
        json.dump({"stage": stage, "completed_chunks": done, "total_chunks": total, "error": error}, f)
    os.replace(os.path.join(job, "progress.partial"), os.path.join(job, "progress.json"))
def source():
    return soundfile.read(os.path.join(job, "input.wav"), dtype="float32", always_2d=True)
def stems(offset=0.0, subtype="FLOAT", short=False):
    x, rate = source()
    f = (0.5 * x).astype(np.float32)
    g = (0.25 * x).astype(np.float32)
    a = np.zeros_like(x)
    r = (x.astype(np.float64) - f - g - a).astype(np.float32)
    r[0, 0] += np.float32(offset)
    for name, s in (("footsteps", f), ("gunfire", g[:-1] if short else g), ("ambient", a), ("residual", r)):
        soundfile.write(os.path.join(job, name + ".wav"), s, rate, subtype=subtype)
def wait_for(name):
    while not os.path.exists(os.path.join(job, name)):
        time.sleep(0.01)
)";

// Copies the fixture components to both component folders of the machine under `root`
// (a link's target as a file). What a Python run on the host compiled beside the
// fixture's modules stays behind: it is no part of a component.
inline void install_semantic_components(const std::string& root) {
  namespace fs = std::filesystem;
  for (const char* kind : {"clapsep", "audiosep"}) {
    const fs::path source = fixture_file(std::string("semantic/") + kind);
    const fs::path target = host_file_under(root, std::string("C:\\Users\\Player\\Components\\") + kind);
    fs::create_directories(target);
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path to = target / fs::relative(it->path(), source);
      if (it->is_directory() && it->path().filename() == "__pycache__") {
        it.disable_recursion_pending();
      } else if (it->is_directory()) {
        fs::create_directories(to);
      } else {
        fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing);
      }
    }
  }
}

// The machine-control request that makes the components' interpreter run `body`
// (after the common head, written beside the machine under `root`) in place of the
// worker program; without a body it runs the written program itself.
inline json::Value scripted_worker_request(const std::string& root, const std::optional<std::string>& body) {
  json::Value request = json::Value::object({{"op", "python_interpreter"}, {"path", kComponentInterpreter}});
  if (body) {
    write_host_file(root + "/scripted-worker.py", std::string(kScriptedWorkerHead) + *body);
    request.push("run_instead", root + "/scripted-worker.py");
  }
  return request;
}

}  // namespace kova::testing
