#include "platform/sim/processes/program_images.h"

#include <optional>

#include "platform/sim/files/host_folders.h"
#include "platform/sim/files/sim_files.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {
namespace {

// The host file behind the image path, when the path is on the machine's drive (a
// path elsewhere comes back from host_path_of as the host names it).
std::optional<std::string> image_file(std::string_view root, const SimProcess& process) {
  if (process.image_path.empty()) return std::nullopt;
  std::string host = host_path_of(root, process.image_path);
  if (host == process.image_path) return std::nullopt;
  return host;
}

}  // namespace

void place_program_image(FileSystem& host_files, std::string_view root, const SimProcess& process) {
  const auto file = image_file(root, process);
  if (!file || host_files.metadata(*file)) return;
  const auto slash = file->rfind('/');
  if (slash != std::string::npos) make_host_folders(host_files, file->substr(0, slash));
  const std::string image = write_sim_image(json::Value::object(), std::nullopt);
  (void)host_files.write_whole(*file, image);
}

void remove_program_image(FileSystem& host_files, std::string_view root, const SimProcess& process) {
  if (const auto file = image_file(root, process)) (void)host_files.delete_file(*file);
}

void place_program_images(FileSystem& host_files, std::string_view root, const MachineState& state) {
  for (const SimProcess& p : state.processes)
    if (p.exit_filetime == 0) place_program_image(host_files, root, p);
}

}  // namespace kova::platform::sim
