#include "support/sim_test.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kova::testing {

std::string make_scratch_folder(const std::string& hint) {
  const char* base = std::getenv("KOVA_TEST_SCRATCH");
  std::string root = base && *base ? base : (std::filesystem::current_path() / "test-scratch").string();
  std::filesystem::create_directories(root);
  std::string pattern = root + "/" + hint + "-XXXXXX";
  for (char& c : pattern)
    if (c == '/' && &c > pattern.data() + root.size()) c = '_';
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  return pattern;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_host_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool host_file_exists(const std::string& path) { return std::filesystem::exists(path); }

platform::sim::MachineState read_machine(const std::string& root) {
  auto host = platform::sim::SimHost::open({.root = root});
  if (!host) {
    ADD_FAILURE() << host.error().message;
    return {};
  }
  return (*host)->machine().state();
}

void SimTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  root_ = make_scratch_folder(std::string(info->test_suite_name()) + "." + info->name());
  restart();
}

void SimTest::restart() {
  host_.reset();
  platform::sim::SimHostOptions options;
  options.root = root_;
  options.clock = &clock_;
  // A child of "the executable" on the test's machine is the built kova.
  options.executable = KOVA_EXECUTABLE;
  auto host = platform::sim::SimHost::open(std::move(options));
  ASSERT_TRUE(host) << host.error().message;
  host_ = std::move(*host);
  // The test is the program running on the machine, started before the test acts.
  (void)host_->machine().self_pid();
}

void SimTest::TearDown() {
  host_.reset();
  if (!HasFailure()) remove_tree(root_);
}

}  // namespace kova::testing
