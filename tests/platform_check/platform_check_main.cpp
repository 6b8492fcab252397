// kova-platform-check OUT: the platform contract on the Win32 backend of the machine
// it runs on, and a report of it in OUT (UTF-8, LF):
//
//   kova-platform-check 1
//   system: <Windows major.minor.build | Wine version>
//   screen: <width>x<height>   (the primary screen, as this process sees it)
//   area <Area> <passed | failed | not provable here>
//   case <Suite.Case> <passed | failed | not provable here>[ <behaviour,...>]
//   ...
//   summary <n> passed, <n> failed, <n> not provable here
//
// One "area" line per contract suite, its "case" lines after it; a run filtered by
// GTEST_FILTER reports only the cases it ran and their areas. A case that is
// skipped, or that met a behaviour this system cannot stand for (the behaviours are
// named), is not provable here; an area fails when one of its cases fails and is
// not provable here when none of its cases passed. The exit code is 0 when nothing
// failed, 1 when something did, 2 for a wrong command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/dll_search.h"
#include "platform/win32/win32_command_line.h"
#include "platform/win32/win32_host.h"
#include "platform_contract/contract_child.h"

namespace {

using WineVersionCall = const char*(CDECL*)();
using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);

std::string system_line() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (auto wine = reinterpret_cast<WineVersionCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))))
    return std::string("Wine ") + wine();
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (auto get = reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))))
    get(&version);
  return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
         std::to_string(version.dwBuildNumber);
}

enum class Outcome { passed, failed, unproven };

const char* outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::passed:
      return "passed";
    case Outcome::failed:
      return "failed";
    case Outcome::unproven:
      return "not provable here";
  }
  return "?";
}

std::string unproven_of(const testing::TestResult& result) {
  for (int i = 0; i < result.test_property_count(); ++i)
    if (std::string_view(result.GetTestProperty(i).key()) == "unproven") return result.GetTestProperty(i).value();
  return {};
}

// "FilesContract" and "HttpContractTest" name the areas "Files" and "Http".
std::string area_name(std::string suite) {
  for (std::string_view suffix : {"ContractTest", "Contract"})
    if (suite.size() > suffix.size() && suite.ends_with(suffix)) return suite.substr(0, suite.size() - suffix.size());
  return suite;
}

struct Report {
  std::string text;
  int counts[3] = {};
};

Report build_report() {
  Report report;
  report.text = "kova-platform-check 1\nsystem: " + system_line() + "\nscreen: " +
                std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN)) +
                "\n";
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    std::string cases;
    bool any_failed = false, any_passed = false;
    bool any_ran = false;
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      // A case a filter left out was not run: it is not reported, nor counted.
      if (!info.should_run()) continue;
      any_ran = true;
      const testing::TestResult& result = *info.result();
      const std::string unproven = unproven_of(result);
      const Outcome outcome = result.Failed()                         ? Outcome::failed
                              : result.Skipped() || !unproven.empty() ? Outcome::unproven
                                                                      : Outcome::passed;
      any_failed = any_failed || outcome == Outcome::failed;
      any_passed = any_passed || outcome == Outcome::passed;
      ++report.counts[static_cast<int>(outcome)];
      cases += std::string("case ") + suite.name() + "." + info.name() + " " + outcome_text(outcome);
      if (!unproven.empty()) cases += " " + unproven;
      cases += "\n";
    }
    if (!any_ran) continue;
    const Outcome area = any_failed ? Outcome::failed : any_passed ? Outcome::passed : Outcome::unproven;
    report.text += "area " + area_name(suite.name()) + " " + outcome_text(area) + "\n" + cases;
  }
  report.text += "summary " + std::to_string(report.counts[0]) + " passed, " + std::to_string(report.counts[1]) +
                 " failed, " + std::to_string(report.counts[2]) + " not provable here\n";
  return report;
}

}  // namespace

int main(int, char** argv) {
  kova::platform::win32::search_dlls_in_system32_only();
  // Read wide: a path in the ANSI code page loses every letter outside it ("张伟").
  const std::vector<std::string> args = kova::platform::win32::process_arguments();
  if (args.size() == 3 && args[1] == "--contract-child") return kova::contract::play_contract_child(args[2]);
  if (args.size() != 2) {
    std::fputs("usage: kova-platform-check OUT\n", stderr);
    return 2;
  }
  const std::string& out = args[1];
  int test_argc = 1;
  testing::InitGoogleTest(&test_argc, argv);
  // The report, not the run's own answer, decides the exit code.
  [[maybe_unused]] const int run = RUN_ALL_TESTS();
  const Report report = build_report();
  kova::platform::win32::Win32Host host;
  auto written = host.platform().files.write_whole(out, {report.text.data(), report.text.size()});
  if (!written) {
    std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(), written.error().message.c_str());
    return 1;
  }
  return report.counts[1] == 0 ? 0 : 1;
}
