#pragma once
// The version resources and signatures of the machine's program files, and the
// PresentMon API library's calls as the installed library answers them.
#include "platform/files.h"
#include "platform/presentmon_api.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/processes/sim_libraries.h"
#include "platform/sim/sim_machine.h"
#include "platform/trust.h"
#include "platform/version_info.h"

namespace kova::platform::sim {

// The version is the image's "version" resource (four numbers); a file without one
// has no version resource.
class SimFileVersions final : public FileVersions {
 public:
  SimFileVersions(FileSystem& files, FaultPlan& faults) : files_(files), faults_(faults) {}
  std::uint32_t version_info_size(const std::string& path) override;
  SysResult<std::vector<std::uint8_t>> version_info(const std::string& path, std::uint32_t size) override;
  std::optional<std::vector<std::uint8_t>> query_value(const std::vector<std::uint8_t>& data,
                                                       const std::string& sub_block) override;

 private:
  std::optional<std::vector<std::uint8_t>> block_of(const std::string& path);
  FileSystem& files_;
  FaultPlan& faults_;
};

class SimTrust final : public Trust {
 public:
  SimTrust(FileSystem& files, FaultPlan& faults) : files_(files), faults_(faults) {}
  std::int32_t verify_file(const std::string& path) override;

 private:
  FileSystem& files_;
  FaultPlan& faults_;
};

// The library's "api" resource scripts its answers: "open_status", "session" (the
// handle an open hands out), "version_status", "close_status", "version"
// ([major, minor, patch]), "start_status" and "finish_status" of the ETL logging, and
// "finish_without_file" (the service names a file it did not leave). Unscripted, the
// ETL logging is the service's own (sim_presentmon_service.h), its files in
// `service_folder`.
class SimPresentMonApi final : public PresentMonApi {
 public:
  SimPresentMonApi(SimLibraries& libraries, SimMachine& machine, FileSystem& files, std::string service_folder)
      : libraries_(libraries), machine_(machine), files_(files), service_folder_(std::move(service_folder)) {}
  std::int32_t open_session(EntryPoint entry, std::uint64_t& session) override;
  std::int32_t get_api_version(EntryPoint entry, PresentMonVersionRecord& version) override;
  std::int32_t close_session(EntryPoint entry, std::uint64_t session) override;
  std::int32_t start_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t& etl_handle,
                                 std::uint64_t reserved1, std::uint64_t reserved2) override;
  std::int32_t finish_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t etl_handle,
                                  std::span<char> path_buffer) override;

 private:
  SimLibraries& libraries_;
  SimMachine& machine_;
  FileSystem& files_;
  std::string service_folder_;
};

}  // namespace kova::platform::sim
