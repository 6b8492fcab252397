/*
 * Checks how an MSI device gets its shown name and its group, through two tables of inputs with
 * exact expected results. Neither test needs a simulated machine, because the functions take plain
 * values and return their answer. The rows that satisfy several rules at once pin the order in
 * which the rules apply.
 */
#include "msi/msi_classify.h"

#include <gtest/gtest.h>

namespace kova::msi {
namespace {

// The name is the last part after a semicolon, trimmed: "@a.inf,%x%; First ; Second  " gives
// "Second". Where that is no usable name, the raw text serves, then the service with 设备 added,
// then a hardware ID, then a fixed text. In the parenthesised rows a comma makes the difference:
// with it the lone text counts as a reference and "svc 设备" results, without it the text is the
// name.
TEST(MsiDeviceName, DerivedFromRawNameServiceAndHardwareIds) {
  struct Case {
    const char* raw;
    const char* service;
    std::vector<std::string> hardware_ids;
    const char* name;
  };
  const Case cases[] = {
      {"@oem42.inf,%nvidia_dev.2684%;NVIDIA GeForce RTX 4090",
       "nvlddmkm",
       {},
       "NVIDIA GeForce RTX 4090"},
      {"@a.inf,%x%; First ; Second  ", "", {}, "Second"},
      {"Plain Controller", "svc", {}, "Plain Controller"},
      {"@machine.inf,%pci\\cc_0780.devicedesc%", "pci", {}, "pci 设备"},
      {"@machine.inf,%desc%", "", {"PCI\\VEN_1&DEV_2"}, "PCI\\VEN_1&DEV_2"},
      {"@machine.inf,%desc%", "", {}, "未命名 PCI 设备"},
      {"", "", {}, "未命名 PCI 设备"},
      // A plain part that still references a string is not a name; the raw text is,
      // unless it is an INF reference itself.
      {"Vendor;%unresolved%", "svc", {}, "Vendor;%unresolved%"},
      {"@oem.inf;%unresolved%", "svc", {}, "svc 设备"},
      {"x;(Standard, system devices)", "svc", {}, "x;(Standard, system devices)"},
      {"(Standard, system devices)", "svc", {}, "svc 设备"},
      {"(Standard system devices)", "svc", {}, "(Standard system devices)"},
      {"@oem.inf;   ", "", {"HW"}, "HW"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(derive_device_name(c.raw, c.service, c.hardware_ids), c.name) << c.raw;
}

// A device that is not started, or has a problem code, is unavailable whatever its class, so
// stopped storage is not reported as protected. A missing capability does the same to display and
// network devices, but a USB controller without it stays in caution and merely loses writable.
TEST(MsiClassification, FirstMatchingRowDecides) {
  constexpr const char* display = "{4d36e968-e325-11ce-bfc1-08002be10318}";
  constexpr const char* network = "{4d36e972-e325-11ce-bfc1-08002be10318}";
  constexpr const char* media = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
  constexpr const char* usb = "{36fc9e60-c465-11cf-8056-444553540000}";
  constexpr const char* storage = "{4d36e97b-e325-11ce-bfc1-08002be10318}";
  struct Case {
    bool started;
    std::uint32_t problem;
    const char* class_guid;
    bool capability;
    std::optional<std::uint32_t> msi;
    MsiDeviceGroup group;
    bool writable;
    const char* reason;
  };
  // An absent registry value and 0 both leave a display or network device suggested, while 5
  // counts as enabled just as 1 does.
  const std::optional<std::uint32_t> none;
  const Case cases[] = {
      {false, 0, display, true, 1, MsiDeviceGroup::unavailable, false, "设备未正常启动，禁止修改"},
      {true, 10, display, true, 1, MsiDeviceGroup::unavailable, false, "设备未正常启动，禁止修改"},
      {false, 0, storage, true, none, MsiDeviceGroup::unavailable, false,
       "设备未正常启动，禁止修改"},
      {true, 0, display, false, 1, MsiDeviceGroup::unavailable, false,
       "驱动未暴露可确认的 MSI 能力"},
      {true, 0, network, false, none, MsiDeviceGroup::unavailable, false,
       "驱动未暴露可确认的 MSI 能力"},
      {true, 0, display, true, 1, MsiDeviceGroup::already_active, true,
       "注册表已显式启用 MSI；实际中断资源需系统级诊断确认"},
      {true, 0, network, true, 5, MsiDeviceGroup::already_active, true,
       "注册表已显式启用 MSI；实际中断资源需系统级诊断确认"},
      {true, 0, display, true, 0, MsiDeviceGroup::suggested, true,
       "显示或物理网络设备，可逐项评估"},
      {true, 0, network, true, none, MsiDeviceGroup::suggested, true,
       "显示或物理网络设备，可逐项评估"},
      {true, 0, media, true, 1, MsiDeviceGroup::caution, true,
       "音频或 USB 控制器仅供高级用户逐项验证"},
      {true, 0, usb, false, none, MsiDeviceGroup::caution, false,
       "音频或 USB 控制器仅供高级用户逐项验证"},
      {true, 0, storage, true, 1, MsiDeviceGroup::protected_, false,
       "存储、桥接、系统、安全及其他设备默认永久保护"},
      {true, 0, "", true, none, MsiDeviceGroup::protected_, false,
       "存储、桥接、系统、安全及其他设备默认永久保护"},
      // The table compares lower-cased text: an upper-case GUID here is another class.
      {true, 0, "{4D36E968-E325-11CE-BFC1-08002BE10318}", true, 1, MsiDeviceGroup::protected_,
       false, "存储、桥接、系统、安全及其他设备默认永久保护"},
  };
  for (const auto& c : cases) {
    const auto verdict =
        classify_msi_device(c.started, c.problem, c.class_guid, c.capability, c.msi);
    EXPECT_EQ(verdict.group, c.group)
        << c.class_guid << " started=" << c.started << " cap=" << c.capability;
    EXPECT_EQ(verdict.writable, c.writable) << c.class_guid;
    EXPECT_EQ(verdict.reason, c.reason) << c.class_guid;
  }
}

}  // namespace
}  // namespace kova::msi
