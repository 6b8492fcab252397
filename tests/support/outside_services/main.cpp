// `kova-outside-services --root ROOT` plays the outside services of the machine at ROOT
// on loopback HTTPS: on its first start there it makes a test CA and the services'
// certificates, registers the hosts and the CA with the machine's network, prints
// "kova-outside-services: https 127.0.0.1:PORT" on stderr and serves until SIGTERM or
// until ROOT is gone. `--root ROOT REQUEST` ("-": from stdin) runs one control request
// (service_control.h) and prints its answer.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/machine/sim_control_socket.h"
#include "platform/sim/sim_host.h"
#include "storage/url.h"
#include "support/outside_services/service_control.h"
#include "support/outside_services/service_server.h"
#include "support/outside_services/test_ca.h"
#include "support/outside_services/update_site.h"
#include "update/webview2_installer.h"

namespace {

using kova::json::Value;

// The hosts the services play: the configured account service, its mirror, the
// WebView2 pages' host, Microsoft's download host and the component update site.
std::vector<std::string> service_hosts() {
  const auto record = kova::config::build_app_record();
  const auto url = kova::storage::parse_url(kova::config::setting_text(record, "account", "endpoint"));
  const auto installer = kova::storage::parse_url(std::string(kova::update::kWebView2InstallerUrl));
  std::vector<std::string> hosts{url ? url->host : "service.kova.example", "mirror.kova.example", "go.microsoft.com",
                                 installer->host};
  if (std::string site = kova::outside::update_site_origin().host; std::ranges::find(hosts, site) == hosts.end())
    hosts.push_back(std::move(site));
  return hosts;
}

int fail_with(const std::string& message) {
  std::cerr << "kova-outside-services: " << message << "\n";
  return 1;
}

kova::Result<void> register_with_machine(const std::string& root, const std::vector<std::string>& hosts, int port,
                                         const std::string& ca_pem) {
  Value routes = Value::object();
  for (const std::string& host : hosts) routes.push(host, Value("127.0.0.1:" + std::to_string(port)));
  Value request = Value::object({{"op", Value("network")}, {"hosts", std::move(routes)},
                                 {"trusted_roots", Value::array({Value(ca_pem)})}});
  const std::string text = kova::json::write_compact(request);
  std::string answer;
  // A desktop that runs on the machine answers its control; else the machine is opened
  // here (a root without a desktop has no control socket, not even its folder).
  auto forwarded = kova::platform::sim::forward_machine_control(root, text);
  if (forwarded && *forwarded) {
    answer = **forwarded;
  } else {
    kova::platform::sim::SimHostOptions options;
    options.root = root;
    auto host = kova::platform::sim::SimHost::open(std::move(options));
    if (!host) return kova::fail(host.error().message);
    answer = kova::platform::sim::SimControl((*host)->machine(), nullptr).handle(text);
  }
  if (kova::platform::sim::is_control_error(answer)) return kova::fail("the machine refused its network: " + answer);
  return {};
}

int serve(const std::string& root, const std::string& folder) {
  const std::vector<std::string> hosts = service_hosts();
  auto certificates = kova::outside::load_or_make_certificates(folder, hosts);
  if (!certificates) return fail_with(certificates.error().message);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  kova::outside::ServerSetup setup;
  setup.folder = folder;
  setup.certificates = *certificates;
  setup.on_listening = [&](int port) -> kova::Result<void> {
    if (auto registered = register_with_machine(root, hosts, port, certificates->ca_pem); !registered)
      return registered;
    std::cerr << "kova-outside-services: https 127.0.0.1:" << port << std::endl;
    return {};
  };
  setup.should_stop = [&] {
    timespec none{0, 0};
    if (sigtimedwait(&stop_signals, nullptr, &none) > 0) return true;
    return !std::filesystem::exists(root);
  };
  if (auto served = kova::outside::serve(setup); !served) return fail_with(served.error().message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 4) || std::string(argv[1]) != "--root") {
    std::cerr << "usage: kova-outside-services --root ROOT [REQUEST | -]\n";
    return 2;
  }
  const std::string root = argv[2];
  const std::string folder = root + "/outside-services";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail_with("cannot make " + folder);
  if (argc == 3) return serve(root, folder);

  std::string text = argv[3];
  if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  auto request = kova::json::parse(text);
  if (!request) return fail_with("bad request: " + request.error().message);
  auto answer = kova::outside::run_control_request(folder, *request);
  if (!answer) {
    std::cout << kova::json::write_compact(Value::object({{"error", Value(answer.error().message)}})) << "\n";
    return 1;
  }
  std::cout << kova::json::write_compact(*answer) << "\n";
  return 0;
}
