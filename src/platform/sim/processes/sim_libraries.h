#pragma once
// System libraries of the simulated machine, with their exported entry points, and
// the libraries vendors installed as files (loaded by full path from their images).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <optional>

#include "json/value.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova::platform::sim {

class SimLibraries final : public Libraries {
 public:
  explicit SimLibraries(FaultPlan& faults, FileSystem* files = nullptr);
  SysResult<LibraryHandle> load_library(const std::string& name) override;
  SysResult<LibraryHandle> load_library_path(const std::string& full_path) override;
  // Files are found by their full path, whatever the flags.
  SysResult<LibraryHandle> load_library_ex(const std::string& path, std::uint32_t flags) override;
  SysResult<EntryPoint> get_proc_address(LibraryHandle library, const std::string& name) override;
  SysResult<void> free_library(LibraryHandle library) override;

  // Test API: how often a library is loaded right now (by name or full path).
  int load_count(const std::string& name);

  // A resolved entry point of a loaded library file: its name and the resources of
  // the image it came from.
  struct ResolvedEntry {
    std::string name;
    json::Value resources;
  };
  std::optional<ResolvedEntry> entry_of(EntryPoint entry);

 private:
  struct Module {
    std::uintptr_t base;
    std::vector<std::string> exports;
    int loads = 0;
    json::Value resources;
  };
  Module* find_by_handle(LibraryHandle library);
  SysResult<LibraryHandle> load_file(const std::string& full_path);
  FaultPlan& faults_;
  FileSystem* files_;
  std::mutex mutex_;
  std::uintptr_t next_file_base_ = 0x7FFB00000000;
  std::map<std::string, Module> modules_;
};

}  // namespace kova::platform::sim
