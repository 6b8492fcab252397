#pragma once
// The vendor's release site as the simulated machine reaches it: a server on the
// loopback interface that this process starts at its first download, serving the
// simulated vendor's package the way the machine's release-server conditions say
// (status, redirects, missing length, a short or long body, a flipped byte, a slow
// body, a dropped connection). Nothing leaves the machine.
#include <memory>
#include <mutex>
#include <string>

#include "platform/http.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

// HTTP on the simulated machine: requests for the release site go to its loopback
// server through the real client; any other host cannot be resolved.
class SimHttpClient final : public HttpClient {
 public:
  SimHttpClient(SimMachine& machine, HttpClient& real);
  ~SimHttpClient() override;
  Result<std::unique_ptr<HttpResponse>> get(const HttpGet& request) override;

 private:
  // The loopback port of the release site, started on first use.
  Result<int> site_port();
  SimMachine& machine_;
  HttpClient& real_;
  std::mutex mutex_;
  class Site;
  std::unique_ptr<Site> site_;
};

}  // namespace kova::platform::sim
