#include "platform/sim/processes/program_images.h"

#include <cctype>
#include <optional>

#include "platform/sim/files/host_folders.h"
#include "platform/sim/files/sim_files.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {
namespace {

// The host file behind the image path, when the path names a file on the machine's
// drive ("C:\..."); a program the host runs under its own name has no such file.
std::optional<std::string> image_file(std::string_view root, const SimProcess& process) {
  const std::string_view image = process.image_path;
  if (image.size() < 3 || std::toupper(static_cast<unsigned char>(image[0])) != kSystemDrive[0] ||
      image[1] != ':' || image[2] != '\\')
    return std::nullopt;
  auto host = host_path_of(root, image);
  if (!host) return std::nullopt;
  return *std::move(host);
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
