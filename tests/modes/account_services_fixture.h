#pragma once
// Desktop tests against the account service played by the outside services: a
// scratch machine, the services with the account "ann", and what the service and the
// user's folder show of the sessions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/outside_services_process.h"
#include "support/sim_test.h"

namespace kova::testing {

inline constexpr const char* kAccountPassword = "pass word 1";

class AccountServicesTest : public ::testing::Test {
 protected:
  // `hint` names the scratch folder (short: the run folder's sockets live under it).
  explicit AccountServicesTest(std::string hint) : hint_(std::move(hint)) {}
  void SetUp() override {
    root_ = make_scratch_folder(hint_);
    services_ = std::make_unique<OutsideServices>(root_);
    ASSERT_TRUE(services_->start()) << services_->first_output();
    services_->control(R"({"op":"account","create":{"account":"ann","password":"pass word 1"}})");
  }
  void TearDown() override {
    services_.reset();
    if (!HasFailure()) remove_tree(root_);
  }

  json::Array sessions() {
    const json::Value answer = services_->control(R"({"op":"sessions"})");
    return *answer.find("sessions")->as_array();
  }
  // The Authorization header of every logout the service received.
  std::vector<std::string> logout_bearers() {
    std::vector<std::string> out;
    const json::Value log = services_->control(R"({"op":"log"})");
    for (const json::Value& r : *log.find("requests")->as_array())
      if (*r.find("path")->as_string() == "/api/v1/auth/logout")
        if (const json::Value* h = r.find("headers")->find("Authorization"))
          out.push_back(*h->as_string());
    return out;
  }
  std::string record_file() const {
    return root_ + "/Users/Player/AppData/Roaming/com.vendrel.brumel/account-pending-release.bin";
  }

  std::string root_;
  std::unique_ptr<OutsideServices> services_;

 private:
  std::string hint_;
};

}  // namespace kova::testing
