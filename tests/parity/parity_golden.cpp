/*
 * Keeps named outputs in a tab-separated text file and checks new ones against it. Each check
 * escapes its value and loads the whole file into a map, then either compares one entry or, in
 * update mode, replaces it and writes the map back.
 */
#include "parity/parity_golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace kova::parity {
namespace {

std::string golden_path() { return fixture_folder() + "/expected.txt"; }

// Splits at the first tab, so a value may contain tabs itself. A missing file gives an empty map,
// which lets an update start from nothing.
std::map<std::string, std::string> read_golden() {
  std::map<std::string, std::string> lines;
  std::ifstream in(golden_path(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) lines[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return lines;
}

// One line per output: backslashes and line ends written as escapes.
std::string escaped(std::string_view text) {
  // Escaping the backslash too keeps a real line end (\n) distinct from a backslash followed by
  // the letter n (\\n).
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string fixture_folder() { return KOVA_PARITY_FIXTURES; }

std::string read_fixture(std::string_view name) {
  std::ifstream in(fixture_folder() + "/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  // A missing file fails the test but still returns, as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool updating_golden() {
  const char* update = std::getenv("KOVA_UPDATE_GOLDEN");
  return update && std::string_view(update) == "1";
}

void expect_golden(const std::string& name, const std::string& actual) {
  // A tab or line end in the name would break the line format when read back.
  ASSERT_EQ(name.find_first_of("\t\n"), std::string::npos);
  const std::string line = escaped(actual);
  static std::mutex mutex;
  // Held from the read to the rewrite, so threads of this process cannot overwrite each other's
  // lines.
  std::lock_guard lock(mutex);
  auto lines = read_golden();
  if (updating_golden()) {
    lines[name] = line;
    std::ofstream out(golden_path(), std::ios::binary | std::ios::trunc);
    for (const auto& [key, value] : lines) out << key << '\t' << value << '\n';
    return;
  }
  const auto found = lines.find(name);
  ASSERT_NE(found, lines.end()) << "no line " << name << " in " << golden_path();
  EXPECT_EQ(found->second, line) << name << " (after an intended change, KOVA_UPDATE_GOLDEN=1 and the Linux "
                                          "build's cross_build_parity rewrite the expected lines)";
}

}  // namespace kova::parity
