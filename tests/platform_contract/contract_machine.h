#pragma once
// The platform contract: cases written once against the platform's interfaces and
// run on each backend (the simulated machine in the Linux suite, the Win32 backend
// under Wine). A backend provides the machine and a scratch folder on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kova::contract {

class ContractMachine {
 public:
  virtual ~ContractMachine() = default;
  virtual platform::Platform& platform() = 0;
  // A new empty folder on the machine (a machine path, no trailing separator).
  virtual const std::string& scratch_folder() = 0;
  // What only a real Windows proves: the case is skipped where the backend cannot
  // stand for it (named in the README).
  virtual bool proves(std::string_view behaviour) const = 0;
  // The HTTP client that reaches real hosts (the loopback server a case starts):
  // the simulated machine's own client knows only its simulated sites.
  virtual platform::HttpClient& outside_http() = 0;
};

// The backend of this test binary.
std::unique_ptr<ContractMachine> open_contract_machine(const std::string& test_name);

// The machine as a child that a case started finds it: the one its starter runs on.
class ContractChildMachine {
 public:
  virtual ~ContractChildMachine() = default;
  virtual platform::Platform& platform() = 0;
};
std::unique_ptr<ContractChildMachine> open_contract_child_machine();

class ContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    machine_ = open_contract_machine(std::string(info->test_suite_name()) + "." + info->name());
  }
  platform::Platform& platform() { return machine_->platform(); }
  const std::string& scratch() { return machine_->scratch_folder(); }
  std::string in_scratch(const std::string& name) { return scratch() + "\\" + name; }
  // A behaviour the backend cannot prove is noted on the case (its "unproven"
  // property), so a report can tell a case that proved less from one that passed.
  bool proves(std::string_view behaviour) {
    if (machine_->proves(behaviour)) return true;
    if (!unproven_.empty()) unproven_ += ",";
    unproven_ += behaviour;
    RecordProperty("unproven", unproven_);
    return false;
  }
  ContractMachine& machine() { return *machine_; }

 private:
  std::unique_ptr<ContractMachine> machine_;
  std::string unproven_;
};

}  // namespace kova::contract
