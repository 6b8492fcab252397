#pragma once
// The account service test with "ann" signed in through the account command, and the
// helpers the session step, heartbeat and community tests share.
#include <string>
#include <thread>

#include "account/account_dispatcher.h"
#include "json/reader.h"
#include "json/writer.h"
#include "unit/account/account_service_test.h"

namespace kova::account {

class SignedInTest : public AccountServiceTest {
 protected:
  void SetUp() override {
    AccountServiceTest::SetUp();
    create_account("ann", "secret-1");
    auto status = handle_account_request(*app_, *state_, LoginRequest{"ann", SecretText("secret-1"), false, false});
    ASSERT_TRUE(status) << status.error().message;
    control(R"({"op":"log","clear":true})");
  }
  std::string access() const {
    auto session = state_->session();
    return session ? std::string(session->access_token.reveal()) : "";
  }
  // The Authorization headers sent to `path`, first first.
  std::vector<std::string> bearers(const std::string& path) {
    std::vector<std::string> out;
    for (const json::Value& r : requests(path)) out.push_back(bearer_of(r));
    return out;
  }
  // Arms the next request to `path` with `answer` held back, and runs `change` once the
  // service has logged that request, before its answer goes: the change lands while the
  // request is in flight however slow the machine is.
  std::thread while_in_flight(const std::string& path, const std::string& answer, std::function<void()> change) {
    json::Value held = *json::parse(answer);
    held.push("held_until", json::Value("in-flight"));
    arm(path, json::write_compact(held));
    return std::thread([this, path, change = std::move(change)] {
      while (requests(path).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      change();
      control(R"({"op":"release","name":"in-flight"})");
    });
  }
};

}  // namespace kova::account
