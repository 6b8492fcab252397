/*
 * Runs each test against a context built from the simulated platform and a file writer. Tests
 * reach the machine from two sides: through the context, as the program does, and through the
 * host's registry, devices and files, as something outside it would. A restart or reboot replaces
 * the writer and context, while the fixture object itself lives on.
 */
#pragma once
// A simulated machine (the default gaming PC) with the journal context an application
// run would build, and helpers to plant journal records and reboot the machine.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "msi/msi_journal.h"
#include "msi/msi_registry.h"
#include "platform/sim/devices/sim_devices.h"
#include "support/sim_test.h"

namespace kova::testing {

inline constexpr const char* kGpu =
    "PCI\\VEN_10DE&DEV_2684&SUBSYS_889D1043&REV_A1\\4&2d78ab8f&0&0008";
inline constexpr const char* kNic =
    "PCI\\VEN_8086&DEV_15F3&SUBSYS_87D21043&REV_03\\6&1c2a9b2e&0&000800E2";
inline constexpr const char* kUsbAsmedia =
    "PCI\\VEN_1B21&DEV_3242&SUBSYS_87561043&REV_00\\4&3a1c2b50&0&00E4";
inline constexpr const char* kUsbIntel =
    "PCI\\VEN_8086&DEV_7AE0&SUBSYS_86941043&REV_11\\3&11583659&0&A0";
inline constexpr const char* kGpuDriverKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000";

class MsiTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    open_context();
  }
  // The context goes first because it was built from the writer, and both go before the platform
  // restarts. A reference kept from context() dangles after this call, so fetch it again.
  void restart_process() {
    context_.reset();
    writer_.reset();
    restart();
    open_context();
  }

  msi::MsiContext& context() { return *context_; }
  platform::sim::SimRegistry& registry() { return host().registry(); }
  platform::sim::SimDevices& devices() { return host().devices(); }

  std::string journal_folder() { return host().appdata_folder() + "/Brumel/msi-transactions"; }
  std::string journal_file(const std::string& name) { return journal_folder() + "/" + name; }
  // The text is passed on as given, without going through the context, so a test can plant
  // malformed records too. For example, "a.json" lands in Brumel/msi-transactions/a.json under the
  // appdata folder.
  void plant(const std::string& file_name, const std::string& text) {
    write_host_file(journal_file(file_name), text);
  }

  // The registry's MSISupported of a device as raw data (nullopt when absent).
  std::optional<platform::RegistryData> msi_value(const std::string& instance_id) {
    return registry().value(platform::RegistryRoot::LocalMachine,
                            msi::msi_settings_path(instance_id), "MSISupported");
  }
  void set_msi_value(const std::string& instance_id, const platform::RegistryData& data) {
    registry().outside_set_value(platform::RegistryRoot::LocalMachine,
                                 msi::msi_settings_path(instance_id), "MSISupported", data);
  }
  void clear_msi_value(const std::string& instance_id) {
    registry().outside_delete_value(platform::RegistryRoot::LocalMachine,
                                    msi::msi_settings_path(instance_id), "MSISupported");
  }

  // Some minutes pass, then the machine restarts (and this program with it).
  void reboot(std::chrono::minutes later = std::chrono::minutes(5)) {
    // Time moves before the reboot, so the machine comes up at the later time; the new context is
    // opened last, on the rebooted machine.
    clock_.advance(later);
    machine().reboot();
    restart_process();
  }
  // Computed anew on each call, so a value taken before reboot() can be compared with one taken
  // after.
  std::uint64_t boot_marker() { return msi::current_boot_marker(platform().boot); }

 private:
  void open_context() {
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories, platform().random);
    context_ = std::make_unique<msi::MsiContext>(msi::MsiContext{platform(), *writer_});
  }
  // Declared before the context so that it is destroyed after it.
  std::unique_ptr<storage::AtomicWriter> writer_;
  std::unique_ptr<msi::MsiContext> context_;
};

}  // namespace kova::testing
