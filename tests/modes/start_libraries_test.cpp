// What every start of the executable maps: the libraries that serve a few commands
// (ZIP packages, MP3 decoding, the FFT, the digest library, HTTP) are not among the
// shared libraries the loader maps at start; their first calls map them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kova {
namespace {

// The NEEDED entries of `program`'s dynamic section.
std::vector<std::string> needed_libraries(const std::string& program) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("readelf -d '" + program + "'").c_str(), "r"), ::pclose);
  std::vector<std::string> needed;
  if (!pipe) return needed;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get())) {
    const std::string text = line;
    const auto open = text.find("(NEEDED)") == std::string::npos ? std::string::npos : text.find('[');
    if (open != std::string::npos) needed.push_back(text.substr(open + 1, text.find(']') - open - 1));
  }
  return needed;
}

TEST(StartLibraries, NoneThatOnlyAFewCommandsCall) {
  const std::vector<std::string> needed = needed_libraries(KOVA_EXECUTABLE);
  ASSERT_FALSE(needed.empty()) << "readelf found no NEEDED entries";
  for (const char* bound_by_first_call : {"libzip", "libmpg123", "libkissfft", "libcrypto", "libcurl", "libssl"})
    for (const std::string& library : needed)
      EXPECT_NE(library.rfind(bound_by_first_call, 0), 0u) << library << " is mapped by every start";
}

}  // namespace
}  // namespace kova
