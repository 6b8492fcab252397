/*
 * Gives account tests a simulated machine, a running process of outside services and an
 * application state to call the account code with. A test prepares the services through control
 * messages, runs the account code, then reads the request log or the session list to see what
 * arrived. The services start before the application objects are built and stop before the machine
 * is torn down.
 */
#pragma once
// A test machine with the outside services running on it, the account application
// reaching them at the shipped address, and a fresh account state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/account_app.h"
#include "account/account_state.h"
#include "account/pending_release.h"
#include "account/protected_file.h"
#include "config/app_context.h"
#include "json/json.h"
#include "support/outside_services_process.h"
#include "support/sim_test.h"

namespace kova::account {

class AccountServiceTest : public kova::testing::SimTest {
 protected:
  // The base set-up comes first because root_ and platform() are used right after it. If the
  // services fail to start, the assertion ends the set-up and the test body is skipped.
  void SetUp() override {
    SimTest::SetUp();
    services_ = std::make_unique<kova::testing::OutsideServices>(root_);
    ASSERT_TRUE(services_->start()) << services_->first_output();
    app_ = std::make_unique<AccountApp>(AccountApp{platform(), config::build_app_record().component_settings, {}});
    state_ = new_account_state(platform().random);
  }
  void TearDown() override {
    services_.reset();
    SimTest::TearDown();
  }

  json::Value control(const std::string& request) {
    json::Value answer = services_->control(request);
    EXPECT_FALSE(answer.find("error")) << request << " → " << json::write_compact(answer);
    return answer;
  }
  // The next `times` requests of `path` (0: all of them) get `answer`.
  void arm(const std::string& path, const std::string& answer, int times = 1) {
    // A count of 0 leaves the field out altogether. The answer is inserted as it stands, so it
    // must already be JSON text.
    const std::string count = times > 0 ? R"(,"times":)" + std::to_string(times) : "";
    control(R"({"op":"fault","path":")" + path + "\"" + count + R"(,"answer":)" + answer + "}");
  }
  void create_account(const std::string& account, const std::string& password) {
    // Built as JSON values so that quotes or backslashes in a name or password are escaped.
    json::Value create = json::Value::object({{"account", json::Value(account)}, {"password", json::Value(password)}});
    control(json::write_compact(json::Value::object({{"op", json::Value("account")}, {"create", create}})));
  }
  // The logged requests to `path` ("/api/v1/auth/logout"), first first.
  std::vector<json::Value> requests(const std::string& path) {
    std::vector<json::Value> out;
    const json::Value log = control(R"({"op":"log"})");
    // The path is compared whole, and the query is a separate field of the log entry, so pass the
    // path without it.
    for (const json::Value& r : *log.find("requests")->as_array())
      if (*r.find("path")->as_string() == path) out.push_back(r);
    return out;
  }
  // Gives the whole header value, including the "Bearer " prefix, or an empty string when the
  // request had no such header.
  std::string bearer_of(const json::Value& request) {
    const json::Value* h = request.find("headers")->find("Authorization");
    return h ? *h->as_string() : "";
  }
  json::Array sessions() {
    const json::Value answer = control(R"({"op":"sessions"})");
    return *answer.find("sessions")->as_array();
  }
  bool record_on_disk() {
    // Asks the account code for the path, so the test follows the place where the application
    // keeps the record.
    return kova::testing::host_file_exists(*account_file(platform().environment, kPendingReleaseFileName));
  }

  std::unique_ptr<kova::testing::OutsideServices> services_;
  std::unique_ptr<AccountApp> app_;
  std::unique_ptr<AccountState> state_;
};

}  // namespace kova::account
