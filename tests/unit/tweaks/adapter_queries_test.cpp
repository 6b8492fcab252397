#include "tweaks/network/adapter_queries.h"

#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "core/text.h"

namespace kova::testing {
namespace {

constexpr const char* kUtf8 =
    "$utf8 = New-Object System.Text.UTF8Encoding($false); [Console]::OutputEncoding = $utf8; "
    "$OutputEncoding = $utf8; ";
constexpr const char* kQuiet = "$ProgressPreference = 'SilentlyContinue'; ";

class AdapterQueryTest : public AdapterTest {
 protected:
  platform::SystemPrograms& programs() { return platform().system_programs; }
};

TEST_F(AdapterQueryTest, QueriesRunTheirExactScriptsOnTheirRunners) {
  ASSERT_TRUE(tweaks::read_netbios_adapter_states(programs()));
  ASSERT_TRUE(tweaks::read_rss_adapter_states(programs()));
  ASSERT_TRUE(tweaks::read_nic_moderation_states(programs()));
  const auto runs = host().system_programs().runs();
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) EXPECT_EQ(run.program, kPowerShellPath);

  const std::string netbios =
      "\n$items = @(\n"
      "  Get-CimInstance Win32_NetworkAdapterConfiguration -Filter 'IPEnabled=True' |\n"
      "    ForEach-Object {\n"
      "      [pscustomobject]@{\n"
      "        SettingID = $_.SettingID\n"
      "        Description = $_.Description\n"
      "        Option = [int]$_.TcpipNetbiosOptions\n"
      "      }\n"
      "    }\n"
      ")\n"
      "$items | ConvertTo-Json -Compress\n";
  EXPECT_EQ(runs[0].args,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", kUtf8 + netbios}));
  EXPECT_EQ(netbios.size(), 303u);

  const std::string rss =
      "\n$items = @(\n"
      "  Get-NetAdapter -Physical -ErrorAction SilentlyContinue |\n"
      "    ForEach-Object {\n"
      "      $adapter = $_\n"
      "      $property = Get-NetAdapterAdvancedProperty -Name ($adapter.Name -replace '([*?\\[\\]`])', '`$1') "
      "-RegistryKeyword '*NumRssQueues' "
      "-AllProperties -ErrorAction SilentlyContinue\n"
      "      if ($null -ne $property) {\n"
      "        [pscustomobject]@{\n"
      "          Name = $adapter.Name\n"
      "          InterfaceGuid = $adapter.InterfaceGuid.ToString()\n"
      "          InterfaceDescription = $adapter.InterfaceDescription\n"
      "          Queues = [int]$property.RegistryValue[0]\n"
      "        }\n"
      "      }\n"
      "    }\n"
      ")\n"
      "$items | ConvertTo-Json -Compress\n";
  EXPECT_EQ(rss.size(), 617u);
  EXPECT_EQ(std::string(kUtf8).size(), 113u);
  EXPECT_EQ(runs[1].args,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", kUtf8 + rss}));

  const std::string moderation =
      "\n$items = @(\n"
      "  Get-NetAdapter -Physical -ErrorAction SilentlyContinue |\n"
      "    ForEach-Object {\n"
      "      $adapter = $_\n"
      "      Get-NetAdapterAdvancedProperty -Name ($adapter.Name -replace '([*?\\[\\]`])', '`$1') "
      "-RegistryKeyword '*InterruptModeration' "
      "-AllProperties -ErrorAction SilentlyContinue |\n"
      "        ForEach-Object {\n"
      "          [pscustomobject]@{\n"
      "            Name = $adapter.Name\n"
      "            Value = [string]$_.RegistryValue[0]\n"
      "            ValidValues = @($_.ValidRegistryValues | Where-Object { $_ -ne $null } | "
      "ForEach-Object { "
      "[string]$_ })\n"
      "          }\n"
      "        }\n"
      "    }\n"
      ")\n"
      "$items | ConvertTo-Json -Compress\n";
  EXPECT_EQ(moderation.size(), 604u);
  EXPECT_EQ((std::string(kQuiet) + kUtf8).size(), 155u);
  EXPECT_EQ(runs[2].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                    kQuiet + std::string(kUtf8) + moderation}));
}

TEST_F(AdapterQueryTest, ChangeCommandsQuoteTextsAndStillAddressTheirAdapter) {
  // An apostrophe and the typographic quotes U+2018 / U+2019 in the adapter's name.
  const std::string name = "Bob's \xE2\x80\x98LAN\xE2\x80\x99";
  set_adapters({{name, "{AAAA0000-0000-0000-0000-000000000001}", "4", "1"}});
  ASSERT_TRUE(tweaks::set_rss_queue_count(programs(), name, 2));
  ASSERT_TRUE(tweaks::set_nic_moderation_value(programs(), name, "it's"));
  ASSERT_TRUE(tweaks::set_netbios_option(programs(), "{aaaa0000-0000-0000-0000-000000000001}", 2));
  EXPECT_EQ(property(name, "*NumRssQueues"), "2");
  EXPECT_EQ(property(name, "*InterruptModeration"), "it's");
  EXPECT_EQ(adapter(name).netbios_option, 2u);

  const std::string quoted = "Bob''s \xE2\x80\x98\xE2\x80\x98LAN\xE2\x80\x99\xE2\x80\x99";
  const auto sent = scripts();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      sent[0],
      kUtf8 + ("Set-NetAdapterAdvancedProperty -Name '" + quoted +
               "' -RegistryKeyword '*NumRssQueues' -RegistryValue 2 -AllProperties -NoRestart "
               "-ErrorAction Stop"));
  EXPECT_EQ(sent[1], kQuiet + std::string(kUtf8) +
                         ("Set-NetAdapterAdvancedProperty -Name '" + quoted +
                          "' -RegistryKeyword '*InterruptModeration' -RegistryValue 'it''s' "
                          "-AllProperties -NoRestart "
                          "-ErrorAction Stop"));
  EXPECT_EQ(
      sent[2],
      kUtf8 + std::string("$adapter = Get-CimInstance Win32_NetworkAdapterConfiguration -Filter 'IPEnabled=True' |\n"
      "  Where-Object { $_.SettingID -eq '{aaaa0000-0000-0000-0000-000000000001}' } |\n"
      "  Select-Object -First 1\n"
      "if ($null -eq $adapter) { throw '找不到目标网络适配器' }\n"
      "$result = Invoke-CimMethod -InputObject $adapter -MethodName SetTcpipNetbios -Arguments @{ "
      "TcpipNetbiosOptions = 2 }\n"
      "if ($result.ReturnValue -notin @(0, 1)) { throw ('SetTcpipNetbios 返回码: ' + "
      "$result.ReturnValue) }"));

  // A name that closes its literal early would make the command mean something else.
  EXPECT_EQ(tweaks::powershell_quoted("x' ; Remove-Item C:\\ ; '"), "x'' ; Remove-Item C:\\ ; ''");
}

TEST_F(AdapterQueryTest, FailedChangesAreErrorsWithPowerShellsText) {
  set_adapters({{"Ethernet", "{AAAA0000-0000-0000-0000-000000000001}", "4", std::nullopt}});
  auto unknown = tweaks::set_rss_queue_count(programs(), "Gone", 2);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(
      unknown.error().message.starts_with("Set-NetAdapterAdvancedProperty : No MSFT_NetAdapter "
                                          "objects found with property 'Name' equal to 'Gone'"))
      << unknown.error().message;
  EXPECT_FALSE(tweaks::set_nic_moderation_value(programs(), "Ethernet", "2"));  // no such property

  auto netbios =
      tweaks::set_netbios_option(programs(), "{BBBB0000-0000-0000-0000-000000000002}", 2);
  ASSERT_FALSE(netbios);
  EXPECT_FALSE(netbios.error().message.empty());

  answer_with(1, "", "");
  auto silent = tweaks::set_rss_queue_count(programs(), "Ethernet", 2);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "");

  host().system_programs().uninstall(kPowerShellPath);
  auto missing = tweaks::read_rss_adapter_states(programs());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "PowerShell 启动失败: 系统找不到指定的文件。 (os error 2)");
}

struct ReadCase {
  const char* name;
  const char* output;
  std::size_t rows;           // when read
  const char* message_start;  // when refused
};

class AdapterReadTest : public AdapterQueryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AdapterReadTest, ReadsNothingOneObjectOrAnArrayAndRefusesTheRest) {
  const auto& c = GetParam();
  answer_with(0, c.output);
  auto rows = tweaks::read_rss_adapter_states(programs());
  if (!c.message_start) {
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->size(), c.rows);
  } else {
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().message.starts_with(c.message_start)) << rows.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, AdapterReadTest,
    ::testing::Values(
        ReadCase{"nothing", "\r\n  \r\n", 0, nullptr},
        ReadCase{"one_object", "\r\n{\"Name\":\"A\",\"InterfaceGuid\":null,\"Queues\":4}  \r\n", 1,
                 nullptr},
        ReadCase{"array",
                 R"([{"Name":"A","Queues":4},{"Name":"B","InterfaceGuid":"{X}","Queues":2}])", 2,
                 nullptr},
        ReadCase{"queues_too_big", R"({"Name":"A","Queues":4294967296})", 0,
                 "RSS 状态解析失败: invalid value"},
        ReadCase{"negative_queues", R"([{"Name":"A","Queues":-1}])", 0,
                 "RSS 状态解析失败: invalid value"},
        ReadCase{"name_null", R"({"Name":null,"Queues":1})", 0,
                 "RSS 状态解析失败: invalid type: null"},
        ReadCase{"garbled", "{\"Name\":\"A\",\"Que", 0, "RSS 状态解析失败: "},
        ReadCase{"not_a_record", "\"warning text\"", 0, "RSS 状态解析失败: invalid type: string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterQueryTest, RowsTakeTheirOptionalFieldsAsAbsent) {
  answer_with(0, R"({"Name":"A","Value":"1"})");
  auto moderation = tweaks::read_nic_moderation_states(programs());
  ASSERT_TRUE(moderation);
  EXPECT_TRUE((*moderation)[0].ValidValues.empty());
  answer_with(0, R"({"SettingID":"{X}","Description":"d","Option":-1})");
  auto netbios = tweaks::read_netbios_adapter_states(programs());
  ASSERT_FALSE(netbios);
  EXPECT_TRUE(netbios.error().message.starts_with("NetBIOS 状态解析失败: "))
      << netbios.error().message;
  answer_with(0, R"([{"Name":"A","Value":2}])");
  EXPECT_TRUE(tweaks::read_nic_moderation_states(programs())
                  .error()
                  .message.starts_with("网卡中断节流状态解析失败: "));
}

TEST_F(AdapterQueryTest, TheSimulatedMachinesAdaptersReadBackAsTheirRecords) {
  // The default gaming PC: Ethernet and Wi-Fi physical, a virtual switch adapter.
  auto netbios = tweaks::read_netbios_adapter_states(programs());
  ASSERT_TRUE(netbios);
  EXPECT_EQ(netbios->size(), 3u);
  auto rss = tweaks::read_rss_adapter_states(programs());
  ASSERT_TRUE(rss);
  ASSERT_EQ(rss->size(), 1u);  // a lone row arrives as an object
  EXPECT_EQ((*rss)[0].Name, "以太网");
  EXPECT_EQ((*rss)[0].Queues, 4u);
  auto moderation = tweaks::read_nic_moderation_states(programs());
  ASSERT_TRUE(moderation);
  EXPECT_EQ(moderation->size(), 2u);

  // Every run switches the console to UTF-8, the NetBIOS query and change too: a
  // description, and PowerShell's own localized errors, arrive as written.
  set_adapters({{"以太网", "{AAAA0000-0000-0000-0000-000000000001}"}});
  auto local = tweaks::read_netbios_adapter_states(programs());
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ((*local)[0].Description, "以太网 Controller");
  auto unknown = tweaks::set_netbios_option(programs(), "{BBBB0000-0000-0000-0000-000000000002}", 2);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("找不到目标网络适配器")) << unknown.error().message;
  EXPECT_EQ((*local)[0].SettingID, "{AAAA0000-0000-0000-0000-000000000001}");
}

TEST_F(AdapterQueryTest, AdapterNamesWithWildcardCharactersAddressOnlyThemselves) {
  // -Name takes a wildcard pattern: unescaped, "以太网 [主板]" matches no adapter (a set
  // of one character) and "LAN *2" also matches "LAN 12".
  set_adapters({{"以太网 [主板]", "{AAAA0000-0000-0000-0000-000000000001}", "4", "1"},
                {"LAN *2", "{AAAA0000-0000-0000-0000-000000000002}", "4", "1"},
                {"LAN 12", "{AAAA0000-0000-0000-0000-000000000003}", "4", "1"},
                {"Tick`1", "{AAAA0000-0000-0000-0000-000000000004}", "4", "1"}});
  auto rss = tweaks::read_rss_adapter_states(programs());
  ASSERT_TRUE(rss) << rss.error().message;
  EXPECT_EQ(rss->size(), 4u);
  auto moderation = tweaks::read_nic_moderation_states(programs());
  ASSERT_TRUE(moderation) << moderation.error().message;
  EXPECT_EQ(moderation->size(), 4u);

  for (const char* name : {"以太网 [主板]", "LAN *2", "Tick`1"}) {
    auto queues = tweaks::set_rss_queue_count(programs(), name, 2);
    EXPECT_TRUE(queues) << name << ": " << queues.error().message;
    auto value = tweaks::set_nic_moderation_value(programs(), name, "0");
    EXPECT_TRUE(value) << name << ": " << value.error().message;
    EXPECT_EQ(property(name, "*NumRssQueues"), "2") << name;
    EXPECT_EQ(property(name, "*InterruptModeration"), "0") << name;
  }
  EXPECT_EQ(property("LAN 12", "*NumRssQueues"), "4");
  EXPECT_EQ(property("LAN 12", "*InterruptModeration"), "1");
  EXPECT_EQ(text::powershell_wildcard_literal("a*b?c[d]e`f"), "a`*b`?c`[d`]e``f");
}

}  // namespace
}  // namespace kova::testing
