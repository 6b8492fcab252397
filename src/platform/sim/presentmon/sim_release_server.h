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
#include "platform/posix/http_client.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

// HTTP on the simulated machine: requests for the release site go to its loopback
// server through the real client; a host the machine's network routes (op "network")
// is reached at its loopback address with the URL, TLS and its checks unchanged,
// trusting only the machine's roots; any other host cannot be resolved.
class SimHttpClient final : public HttpClient {
 public:
  SimHttpClient(SimMachine& machine, posix::CurlHttpClient& real);
  ~SimHttpClient() override;
  Result<std::unique_ptr<HttpResponse>> get(const HttpGet& request) override;
  Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request) override;

 private:
  // The loopback port of the release site, started on first use.
  Result<int> site_port();
  SimMachine& machine_;
  posix::CurlHttpClient& real_;
  std::mutex mutex_;
  class Site;
  std::unique_ptr<Site> site_;
};

}  // namespace kova::platform::sim
