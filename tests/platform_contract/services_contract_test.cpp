// The Service Control Manager on a service every machine has (the print spooler).
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class ServicesContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    auto manager = scm().open_manager(svc::kManagerConnect);
    ASSERT_TRUE(manager) << manager.error().code;
    manager_ = *manager;
  }
  void TearDown() override { EXPECT_TRUE(scm().close_handle(manager_)); }
  ServiceManager& scm() { return platform().services; }
  ScHandle spooler(std::uint32_t access) {
    auto service = scm().open_service(manager_, "Spooler", access);
    EXPECT_TRUE(service) << service.error().code;
    return service.value_or(ScHandle{});
  }

  ScHandle manager_;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(ServicesContract, AnUnknownServiceDoesNotExist) {
  EXPECT_EQ(scm().open_service(manager_, "KovaNoSuchService", svc::kQueryStatus).error().code,
            svc::kErrorServiceDoesNotExist);
}

TEST_F(ServicesContract, AServiceReportsItsStatusAndItsConfiguration) {
  const ScHandle service = spooler(svc::kQueryStatus | svc::kQueryConfig);
  auto status = scm().query_status(service);
  ASSERT_TRUE(status) << status.error().code;
  EXPECT_NE(status->service_type & (svc::kWin32OwnProcess | svc::kWin32ShareProcess), 0u);
  EXPECT_GE(status->current_state, svc::kStopped);
  EXPECT_LE(status->current_state, svc::kPaused);

  const ServiceConfigSize size = scm().query_config_size(service);
  EXPECT_EQ(size.result_code, win32::kInsufficientBuffer);
  ASSERT_GT(size.bytes_needed, 0u);
  EXPECT_EQ(scm().query_config(service, size.bytes_needed - 1).error().code, win32::kInsufficientBuffer);
  auto config = scm().query_config(service, size.bytes_needed);
  ASSERT_TRUE(config) << config.error().code;
  EXPECT_NE(lower(config->binary_path).find("spoolsv"), std::string::npos) << config->binary_path;
  EXPECT_FALSE(config->display_name.empty());
  EXPECT_LE(config->start_type, svc::kDisabled);
  if (proves("delayed_auto_start")) {
    EXPECT_TRUE(scm().query_delayed_auto_start(service));
  }
  EXPECT_TRUE(scm().close_handle(service));
}

TEST_F(ServicesContract, TheStartTypeChangesOnlyWithTheRightAndIsPutBack) {
  const ScHandle reader = spooler(svc::kQueryConfig);
  EXPECT_EQ(scm().change_start_type(reader, svc::kDemandStart).error().code, win32::kAccessDenied);
  EXPECT_TRUE(scm().close_handle(reader));

  const ScHandle service = spooler(svc::kQueryConfig | svc::kChangeConfig);
  const std::uint32_t needed = scm().query_config_size(service).bytes_needed;
  auto before = scm().query_config(service, needed);
  ASSERT_TRUE(before);
  const std::uint32_t other = before->start_type == svc::kDemandStart ? svc::kAutoStart : svc::kDemandStart;
  ASSERT_TRUE(scm().change_start_type(service, other));
  EXPECT_EQ(scm().query_config(service, 4096).value_or(ServiceConfig{}).start_type, other);
  EXPECT_TRUE(scm().change_start_type(service, before->start_type));
  EXPECT_EQ(scm().query_config(service, 4096).value_or(ServiceConfig{}).start_type, before->start_type);
  EXPECT_TRUE(scm().close_handle(service));
}

TEST_F(ServicesContract, ControlsAnswerTheStateTheServiceIsIn) {
  const ScHandle service = spooler(svc::kQueryStatus | svc::kStart | svc::kStop);
  auto status = scm().query_status(service);
  ASSERT_TRUE(status);
  if (status->current_state == svc::kRunning) {
    EXPECT_EQ(scm().start_service(service).error().code, svc::kErrorServiceAlreadyRunning);
  } else if (status->current_state == svc::kStopped) {
    EXPECT_EQ(scm().stop_service(service).error().code, svc::kErrorServiceNotActive);
  }
  EXPECT_TRUE(scm().close_handle(service));
}

}  // namespace
}  // namespace kova::contract
