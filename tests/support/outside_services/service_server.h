#pragma once
// The outside services' HTTPS server on 127.0.0.1: every request is logged, answered
// by the first armed fault that matches it or else with 404, over the certificate its
// host's TLS choice names (SNI).
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "support/outside_services/test_ca.h"

namespace kova::outside {

struct ServerSetup {
  std::string folder;  // ROOT/outside-services
  ServiceCertificates certificates;
  // Called once the server accepts on its port, before anyone has been told the port;
  // a failure ends the server with it.
  std::function<Result<void>(int port)> on_listening;
  // Polled every 20 ms once the server accepts: true ends the server.
  std::function<bool()> should_stop;
};

Result<void> serve(const ServerSetup& setup);

}  // namespace kova::outside
