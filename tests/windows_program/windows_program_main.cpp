#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "windows_program/leaving_child.h"
#include "windows_program/program_paths.h"

namespace kova::testing {
namespace {
std::map<std::string, std::string>& paths() {
  static std::map<std::string, std::string> given;
  return given;
}
}  // namespace

std::string program_path(const std::string& program) {
  auto it = paths().find(program);
  return it == paths().end() ? std::string() : it->second;
}

}  // namespace kova::testing

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--leave-grandchild")
    return kova::testing::leave_grandchild(argv[2], argv[3]);
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag.rfind("--", 0) != 0) break;
    kova::testing::paths()[flag.substr(2)] = argv[i + 1];
  }
  if (kova::testing::program_path("kova").empty() || kova::testing::program_path("platform-check").empty()) {
    std::fputs("usage: windows_program_tests --kova PATH --platform-check PATH\n", stderr);
    return 2;
  }
  return RUN_ALL_TESTS();
}
