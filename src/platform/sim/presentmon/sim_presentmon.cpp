/*
 * Sets up or removes PresentMon on the simulated machine from a JSON request. Services are records
 * in the machine state, while the libraries and the console are image files written through
 * FileSystem. Every accepted state first clears the known services and files, and an install then
 * adds services, libraries and console in that order, stopping at the first failure. One version
 * is used for all the images, and one signature kind too unless the console is given its own.
 */
#include "platform/sim/presentmon/sim_presentmon.h"

#include <algorithm>

#include "platform/services.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {
namespace {

constexpr const char* kConsolePath = "Intel/PresentMon/PresentMonConsoleApplication/PresentMon-2.4.1-x64.exe";

// Where each library the installer may leave lives, by the key a request names it.
struct LibraryPlace {
  const char* key;
  const char* path;
};
// The keys are what "libraries" and "directories" in a request are matched against. Removal walks
// the whole table, so a place added here is also cleared by the next request.
constexpr LibraryPlace kLibraries[] = {
    {"sdk", "Intel/PresentMon/SDK/PresentMonAPI2Loader.dll"},
    {"application", "Intel/PresentMon/PresentMonApplication/PresentMonAPI2Loader.dll"},
    {"service", "Intel/PresentMonSharedService/PresentMonAPI2.dll"},
};
// These are the names remove_services looks for, and also the services installed when the request
// lists none.
constexpr const char* kServiceNames[] = {"PresentMonSharedService", "PresentMonService"};

std::string join(const std::string& base, const std::string& rest) { return base + "/" + rest; }

// Creates each folder above the path from the top down, but not the last part: "a/b/c.dll" makes
// "a" and "a/b". Results are ignored because most of these folders usually exist already.
void make_parents(FileSystem& files, const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') (void)files.create_directory(path.substr(0, i));
}

// Removes a file or an empty-of-files folder left from an earlier install.
void remove_entry(FileSystem& files, const std::string& path) {
  // A path may hold a file or, after a "directories" request, a folder, so the second call is
  // tried when the first fails. Nothing being there is normal and is not reported.
  if (!files.delete_file(path)) (void)files.remove_directory(path);
}

const json::Value* member(const json::Value& request, const char* key) { return request.find(key); }

// A member of the wrong type counts as absent and gives the fallback.
std::string text_or(const json::Value& request, const char* key, std::string fallback) {
  const json::Value* v = member(request, key);
  return v && v->as_string() ? *v->as_string() : fallback;
}

// An empty array is not the same as an absent one: it gives an empty list, which is how a request
// asks for no services or no libraries. Items that are not strings are dropped.
std::vector<std::string> list_or(const json::Value& request, const char* key, std::vector<std::string> fallback) {
  const json::Value* v = member(request, key);
  if (!v || !v->as_array()) return fallback;
  std::vector<std::string> out;
  for (const json::Value& item : *v->as_array())
    if (item.as_string()) out.push_back(*item.as_string());
  return out;
}

// The version text "a.b.c.d" as the resource's four numbers; nullopt without one.
Result<std::optional<json::Value>> version_resource(const json::Value& request) {
  const json::Value* v = member(request, "version");
  // An explicit null asks for an image without a version resource, which is a success holding an
  // empty optional. An absent version takes the default text below.
  if (v && v->is_null()) return std::optional<json::Value>();
  const std::string text = v && v->as_string() ? *v->as_string() : "2.4.1.0";
  json::Value parts = json::Value::array();
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const auto dot = text.find('.', start);
    const std::string piece = text.substr(start, dot == std::string::npos ? dot : dot - start);
    // This comes before stoul, which throws on text without digits. It also refuses empty pieces,
    // as in "2..1.0".
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos)
      return fail("\"version\" must be four numbers joined by dots");
    parts.push_back(json::Value(static_cast<std::uint64_t>(std::stoul(piece))));
    if (dot == std::string::npos) {
      if (i != 3) return fail("\"version\" must be four numbers joined by dots");
      break;
    }
    start = dot + 1;
  }
  return std::optional<json::Value>(std::move(parts));
}

// The vendor's signature of the kind asked for: "vendor" (valid), "unsigned",
// "altered" (a byte changed after signing) or "untrusted_root".
Result<std::string> built_image(json::Value resources, const std::string& signature) {
  // An unsigned image needs no root, so it is finished before the signed kinds are told apart.
  if (signature == "unsigned") return write_sim_image(resources, std::nullopt);
  const std::string root = signature == "untrusted_root" ? "Unknown Test Root" : kSimTrustedRoot;
  if (signature != "vendor" && signature != "altered" && signature != "untrusted_root")
    return fail("\"signature\" must be \"vendor\", \"unsigned\", \"altered\" or \"untrusted_root\"");
  std::string image = write_sim_image(resources, SimImageSignature{kSimPresentMonVendor, root, ""});
  // The space goes in after the signed image has been built, so its content no longer equals what
  // was signed.
  if (signature == "altered") image.insert(image.find('{'), " ");
  return image;
}

Result<void> write_file(FileSystem& files, const std::string& path, const std::string& bytes) {
  // The folders must exist before the write, and whatever an earlier request left at the path,
  // possibly a folder of the same name, has to go first.
  make_parents(files, path);
  remove_entry(files, path);
  if (auto written = files.write_whole(path, bytes); !written) return fail("writing " + path + " failed");
  return {};
}

void remove_services(SimMachine& machine) {
  machine.mutate(MachineArea::services, [](MachineState& s) {
    std::erase_if(s.services, [](const SimService& service) {
      return std::ranges::find(kServiceNames, service.name) != std::end(kServiceNames);
    });
  });
}

}  // namespace

Result<json::Value> apply_presentmon_request(SimMachine& machine, FileSystem& files, const std::string& program_files,
                                             const json::Value& request) {
  const std::string state = text_or(request, "state", "");
  if (state != "installed" && state != "absent") return fail("\"state\" must be \"installed\" or \"absent\"");
  // Clearing first means that repeating an install does not add a second set of services, and that
  // libraries not asked for this time do not linger.
  remove_services(machine);
  for (const auto& place : kLibraries) remove_entry(files, join(program_files, place.path));
  remove_entry(files, join(program_files, kConsolePath));
  // For "absent" the remaining members are not read.
  if (state == "absent") return json::Value::object({{"presentmon", "absent"}});

  auto version = version_resource(request);
  if (!version) return std::unexpected(version.error());
  const std::string signature = text_or(request, "signature", "vendor");
  const std::string service_state = text_or(request, "service", "running");
  if (service_state != "running" && service_state != "stopped")
    return fail("\"service\" must be \"running\" or \"stopped\"");

  const auto services = list_or(request, "services", {kServiceNames[0], kServiceNames[1]});
  machine.mutate(MachineArea::services, [&](MachineState& s) {
    for (const auto& name : services) {
      SimService service;
      service.name = name;
      service.display_name = name;
      service.service_type = svc::kWin32OwnProcess;
      service.start_type = svc::kAutoStart;
      service.state = service_state == "running" ? svc::kRunning : svc::kStopped;
      // The path is quoted because a folder name such as "Program Files" contains a space, which
      // would otherwise make the command line ambiguous. It is only text in the record; no
      // executable is written there.
      service.binary_path = "\"" + join(program_files, std::string(kSimPresentMonServiceFolder) + "/" + name + ".exe") + "\"";
      s.services.push_back(std::move(service));
    }
  });

  // "exports" leaves entry points out of a library built without them.
  const json::Value* exports = member(request, "exports");
  json::Value library = json::Value::object(
      {{"exports", exports ? *exports
                           : json::Value::array({json::Value("pmOpenSession"), json::Value("pmCloseSession"),
                                                 json::Value("pmGetApiVersion"), json::Value("pmStartEtlLogging"),
                                                 json::Value("pmFinishEtlLogging")})}});
  // The first star opens the Result and the second the optional, so the resource is added only
  // when the version was not null.
  if (*version) library.insert("version", **version);
  library.insert("api", member(request, "api") ? *member(request, "api") : json::Value::object());
  // The "application" library is installed only when the request names it.
  const auto libraries = list_or(request, "libraries", {"sdk", "service"});
  const auto directories = list_or(request, "directories", {});
  for (const auto& place : kLibraries) {
    const std::string path = join(program_files, place.path);
    // A key listed under "directories" gets a folder at the library's own path, and this wins when
    // the key is also under "libraries".
    if (std::ranges::find(directories, place.key) != directories.end()) {
      make_parents(files, path);
      (void)files.create_directory(path);
      continue;
    }
    if (std::ranges::find(libraries, place.key) == libraries.end()) continue;
    auto image = built_image(library, signature);
    if (!image) return std::unexpected(image.error());
    if (auto written = write_file(files, path, *image); !written) return std::unexpected(written.error());
  }

  const json::Value* console = member(request, "console");
  // Only an explicit false leaves the console out; an absent member or one that is not a boolean
  // installs it.
  if (!console || console->as_bool().value_or(true)) {
    json::Value resources = json::Value::object({{"program", kPresentMonConsoleProgram}});
    if (*version) resources.insert("version", **version);
    if (const json::Value* faults = member(request, "console_faults")) resources.insert("faults", *faults);
    // The console can be signed differently from the libraries, for example unsigned beside
    // vendor-signed libraries; otherwise it follows "signature".
    auto image = built_image(resources, text_or(request, "console_signature", signature));
    if (!image) return std::unexpected(image.error());
    if (auto written = write_file(files, join(program_files, kConsolePath), *image); !written)
      return std::unexpected(written.error());
  }
  return json::Value::object({{"presentmon", "installed"}});
}

}  // namespace kova::platform::sim
