#pragma once
// The outside services of a test's machine, as a real process: started on the
// machine's root, ready once it printed its address, ended with SIGTERM. A process
// that does not end in time is killed, and the test fails with what it printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "json/reader.h"
#include "json/value.h"
#include "platform/posix/children.h"
#include "support/child_end.h"

namespace kova::testing {

class OutsideServices {
 public:
  explicit OutsideServices(std::string root) : root_(std::move(root)) {}
  ~OutsideServices() { stop(); }
  OutsideServices(const OutsideServices&) = delete;
  OutsideServices& operator=(const OutsideServices&) = delete;

  // Starts the server and waits (30 s at most) for its address line; false when it
  // never came. What the server prints goes to a file in its folder, which never holds
  // the server up as an unread pipe would.
  bool start() {
    std::error_code ignored;
    std::filesystem::create_directories(root_ + "/outside-services", ignored);
    output_path_ = root_ + "/outside-services/server.err";
    const int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 2);
      ::execl(KOVA_OUTSIDE_SERVICES, KOVA_OUTSIDE_SERVICES, "--root", root_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out);
    if (pid_ < 0) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::string seen = output();
      const auto at = seen.find("https 127.0.0.1:");
      if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
        port_ = std::stoi(seen.substr(at + 16));
        return true;
      }
      // A first line that is not the address is the server's failure.
      const bool ended = wait_for_child(pid_, std::chrono::milliseconds(0)).has_value();
      if (ended) pid_ = -1;
      if (ended || seen.find('\n') != std::string::npos || std::chrono::steady_clock::now() >= give_up) {
        first_output_ = seen;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Ends the server with SIGTERM; one that has not ended 30 s later is killed, and the
  // test fails with what it printed.
  void stop() {
    if (pid_ <= 0) return;
    const ChildEnd end = end_child(pid_, SIGTERM, std::chrono::seconds(30));
    pid_ = -1;
    if (!end.in_time)
      ADD_FAILURE() << "the outside services did not end within 30 s of SIGTERM and were killed; they printed:\n"
                    << output();
  }

  int port() const { return port_; }
  // What the server printed when it did not come up.
  const std::string& first_output() const { return first_output_; }

  // One control request; its answer ({"error"} also when it did not end within 60 s).
  json::Value control(const std::string& request) {
    platform::ChildRequest run;
    run.program = KOVA_OUTSIDE_SERVICES;
    run.args = {"--root", root_, "-"};
    run.stdin_data = request + "\n";
    run.time_limit = std::chrono::seconds(60);
    auto outcome = platform::posix::PosixChildPrograms().run(run);
    const auto failed = [](std::string why) { return json::Value::object({{"error", json::Value(std::move(why))}}); };
    if (!outcome) return failed("the control request did not start");
    if (outcome->killed_at_time_limit) return failed("the control request did not end within 60 s: " + outcome->stderr_data);
    auto parsed = json::parse(outcome->stdout_data);
    return parsed ? *parsed : failed("unreadable answer: " + outcome->stdout_data + outcome->stderr_data);
  }

 private:
  std::string output() const {
    std::ifstream in(output_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_;
  pid_t pid_ = -1;
  std::string output_path_;
  int port_ = 0;
  std::string first_output_;
};

}  // namespace kova::testing
