// The contract's backend in the Linux suite: a fresh simulated machine per case.
#include <set>

#include "platform/posix/http_client.h"
#include "platform/sim/sim_host.h"
#include "platform_contract/contract_machine.h"
#include "support/sim_test.h"

namespace kova::contract {
namespace {

class SimContractMachine final : public ContractMachine {
 public:
  explicit SimContractMachine(const std::string& test_name)
      : root_(testing::make_scratch_folder("contract." + test_name)) {
    platform::sim::SimHostOptions options;
    options.root = root_;
    // The real date, time that moves by what the program sleeps.
    options.virtual_time = true;
    options.persist_state = false;
    auto host = platform::sim::SimHost::open(std::move(options));
    EXPECT_TRUE(host.has_value());
    if (host) host_ = std::move(*host);
    auto temp = host_->platform().environment.temp_folder();
    scratch_ = (temp ? *temp : std::string("C:\\")) + "contract";
    (void)host_->platform().files.create_directory(scratch_);
  }
  ~SimContractMachine() override {
    host_.reset();
    testing::remove_tree(root_);
  }
  platform::Platform& platform() override { return host_->platform(); }
  const std::string& scratch_folder() override { return scratch_; }
  bool proves(std::string_view behaviour) const override {
    static const std::set<std::string, std::less<>> unproven = {
        // The simulated machine's system files are stand-ins without version resources.
        "system_file_versions",
        // The machine keeps the test program as a process without threads or memory
        // of its own, and the children it starts run outside the machine's process table.
        "calling_process_threads",
        "calling_process_memory",
        "started_child_processes",
        // Its files carry icons only where a case gives them one.
        "shell_file_icons",
        // The contract starts no TLS server; the certificate and host-name checks of
        // this client are met by the account tests over the outside test services.
        "tls_certificate_checks",
    };
    return !unproven.contains(behaviour);
  }
  platform::HttpClient& outside_http() override { return curl_; }

 private:
  std::string root_;
  std::unique_ptr<platform::sim::SimHost> host_;
  std::string scratch_;
  platform::posix::CurlHttpClient curl_;
};

}  // namespace

std::unique_ptr<ContractMachine> open_contract_machine(const std::string& test_name) {
  return std::make_unique<SimContractMachine>(test_name);
}

namespace {

// A child of a case joins the machine its variables name.
class SimContractChildMachine final : public ContractChildMachine {
 public:
  explicit SimContractChildMachine(std::unique_ptr<platform::sim::SimHost> host) : host_(std::move(host)) {}
  platform::Platform& platform() override { return host_->platform(); }

 private:
  std::unique_ptr<platform::sim::SimHost> host_;
};

}  // namespace

std::unique_ptr<ContractChildMachine> open_contract_child_machine() {
  auto host = platform::sim::SimHost::open_from_process_environment();
  if (!host) return nullptr;
  return std::make_unique<SimContractChildMachine>(std::move(*host));
}

}  // namespace kova::contract
