// Shared libraries mapped while the process runs: a function bound by its first call,
// and the loader's words when a library or a function is not there.
#include "platform/posix/first_use/first_use.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/shared_library.h"

namespace kova::platform::posix {
namespace {

TEST(SharedLibraries, OpenFindAndSayWhatIsMissing) {
  auto libm = open_shared_library("libm.so.6");
  ASSERT_TRUE(libm.has_value()) << libm.error().message;
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(resolve_symbol(*libm, "cos", cosine).has_value());
  EXPECT_EQ(cosine(0.0), 1.0);

  auto missing_function = shared_library_symbol(*libm, "kova_no_such_function");
  ASSERT_FALSE(missing_function.has_value());
  EXPECT_NE(missing_function.error().message.find("kova_no_such_function"), std::string::npos);

  auto missing_library = open_shared_library("libkova-no-such-library.so.1");
  ASSERT_FALSE(missing_library.has_value());
  EXPECT_NE(missing_library.error().message.find("libkova-no-such-library.so.1"), std::string::npos);
}

TEST(FirstUse, BindsTheFunctionItNames) {
  auto* cosine = first_use<double(double)>("libm.so.6", "cos");
  EXPECT_EQ(cosine(0.0), 1.0);
}

// A library the executable cannot do without ends the process as the loader would
// have at start, naming what is missing.
TEST(FirstUseDeathTest, EndsTheProcessWhenTheLibraryOrFunctionIsMissing) {
  EXPECT_DEATH(first_use_symbol("libkova-no-such-library.so.1", "f"), "kova: .*libkova-no-such-library.so.1");
  EXPECT_DEATH(first_use_symbol("libm.so.6", "kova_no_such_function"), "kova: .*kova_no_such_function");
}

}  // namespace
}  // namespace kova::platform::posix
