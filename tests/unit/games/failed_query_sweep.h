#pragma once
// An operation run again and again, each time with one more of its existence queries
// (a file's attributes, a folder's listing) failing: once refused (access denied) and
// once held by another program (a sharing violation). A query that fails is never
// "nothing there", so each run either answers the error and leaves the machine as it
// stood, or does exactly what the run without a fault did (the query was one whose
// answer it could do without).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/sim/sim_host.h"
#include "platform/sys_error.h"
#include "support/sim_test.h"

namespace kova::testing {

// The files under `machine_folder`, each as its path below the folder and its content,
// in name order; "" when the folder is not there.
inline std::string describe_tree(platform::sim::SimHost& host, const std::string& machine_folder) {
  namespace fs = std::filesystem;
  const fs::path root = host.host_file(machine_folder);
  std::error_code ec;
  if (!fs::exists(root, ec)) return {};
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    lines.push_back(entry.is_directory()
                        ? relative + "/"
                        : relative + " = " + read_host_file(entry.path().string()));
  }
  std::ranges::sort(lines);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

struct FailedQueryCase {
  const char* name;
  std::function<void()> arrange;  // the case's machine, from whatever the last run left
  std::function<Result<void>()> act;
  std::function<std::string()> observe;  // what the machine holds that the case is about
  // The document taken away after `arrange`, and the answer then: nullptr for success.
  std::function<void()> remove_document;
  const char* absent_answer = nullptr;
  // A recovery that gives a value back and then removes its journal: a failure of the
  // removal comes after the value went back, and is answered with the journal kept.
  bool removes_last = false;
};

inline constexpr const char* kExistenceQueries[] = {"GetFileAttributesExW", "FindFirstFileW"};

// Fails the query the operation makes after `skip` that pass. The writer's look at a
// folder it found already there (the query right after CreateDirectoryW) is neither
// counted nor failed: a failure there is the write's, not a reading of existence.
class OneFailedQuery {
 public:
  OneFailedQuery(platform::sim::FaultPlan& faults, std::string query, std::uint32_t code, int skip)
      : faults_(faults), query_(std::move(query)), code_(code), skip_(skip) {
    watch_query();
    if (query_ == "GetFileAttributesExW") watch_create();
  }
  bool reached() const { return reached_; }

 private:
  void watch_query() {
    faults_.act_before(query_, [this] { on_query(); });
  }
  void watch_create() {
    faults_.act_before("CreateDirectoryW", [this] {
      watch_create();
      after_create_ = true;
    });
  }
  void on_query() {
    watch_query();
    if (std::exchange(after_create_, false)) return;
    if (skip_-- != 0) return;
    reached_ = true;
    faults_.fail_next(query_, code_);
  }

  platform::sim::FaultPlan& faults_;
  const std::string query_;
  const std::uint32_t code_;
  int skip_;
  bool after_create_ = false;
  bool reached_ = false;
};

inline void expect_failed_queries_change_nothing(platform::sim::FaultPlan& faults,
                                                 const FailedQueryCase& c) {
  SCOPED_TRACE(c.name);
  faults.clear();
  c.arrange();
  const std::string before = c.observe();
  const Result<void> unfaulted = c.act();
  const std::string done = c.observe();
  int failed_queries = 0;
  for (const char* query : kExistenceQueries) {
    for (const std::uint32_t code :
         {platform::win32::kAccessDenied, platform::win32::kSharingViolation}) {
      for (int skip = 0; skip < 200; ++skip) {
        c.arrange();
        ASSERT_EQ(c.observe(), before) << "the case could not be set up again";
        const OneFailedQuery failing(faults, query, code, skip);
        const Result<void> answer = c.act();
        faults.clear();
        if (!failing.reached()) break;
        ++failed_queries;
        SCOPED_TRACE(std::string(query) + " failing with " + std::to_string(code) + " after " +
                     std::to_string(skip) + " that passed");
        if (answer) {
          EXPECT_TRUE(unfaulted)
              << "a run the fault let through succeeded where the unfaulted one failed";
          EXPECT_EQ(c.observe(), done) << "a failed query was read as nothing there";
        } else {
          if (!c.removes_last) {
            EXPECT_EQ(c.observe(), before) << answer.error().message;
          }
          EXPECT_NE(answer.error().message.find(platform::win32_message(code)), std::string::npos)
              << "the answer does not say the query failed: " << answer.error().message;
        }
      }
    }
  }
  EXPECT_GT(failed_queries, 0) << "the operation made no existence query";

  // Absent is only what is not there.
  c.arrange();
  c.remove_document();
  const Result<void> absent = c.act();
  if (c.absent_answer) {
    ASSERT_FALSE(absent) << "without the document";
    EXPECT_EQ(absent.error().message, c.absent_answer);
  } else {
    EXPECT_TRUE(absent) << "without the document: " << absent.error().message;
  }
}

}  // namespace kova::testing
