// kova-sim REQUEST_JSON: changes the simulated machine from outside, as another
// program or a person would, and prints the machine's answer. The request goes to the
// machine's running desktop when one runs; else kova-sim opens the machine itself.
// Exit codes: 0 done (and for --help), 1 refused (the answer holds the reason), 2
// usage.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/sim/machine/sim_control.h"
#include "platform/sim/machine/sim_control_socket.h"
#include "platform/sim/sim_host.h"

namespace {

int print_answer(const std::string& answer) {
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fputc('\n', stdout);
  return kova::platform::sim::is_control_error(answer) ? 1 : 0;
}

constexpr std::string_view kUsage =
    "usage: kova-sim REQUEST_JSON   (machine root: KOVA_SIM_ROOT)\n"
    "  for example: kova-sim '{\"op\":\"show\"}'; src/platform/sim/machine/sim_control.h describes every op\n";

int print_usage(std::FILE* to, int exit_code) {
  std::fwrite(kUsage.data(), 1, kUsage.size(), to);
  return exit_code;
}

// A request is a JSON object; a word such as "--help" is no request.
bool looks_like_request(std::string_view argument) {
  const std::size_t first = argument.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && argument[first] == '{';
}

int fail_with(const std::string& message) {
  const std::string line = "kova-sim: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::platform::sim;
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h"))
    return print_usage(stdout, 0);
  if (argc != 2 || !looks_like_request(argv[1])) return print_usage(stderr, 2);
  const std::string request = argv[1];
  const std::string root = SimHost::root_from_process_environment();
  auto forwarded = forward_machine_control(root, request);
  if (!forwarded) return fail_with(forwarded.error().message);
  if (*forwarded) return print_answer(**forwarded);
  auto host = SimHost::open_from_process_environment();
  if (!host) return fail_with(host.error().message);
  SimControl control((*host)->machine(), nullptr);
  control.attach_files(&(*host)->platform().files, (*host)->program_files_folder());
  control.attach_drive((*host)->root());
  return print_answer(control.handle(request));
}
