#pragma once
// A simulated machine whose processes stand for the writers of temporaries: each one
// started runs until the test ends it, and a temporary is named after its writer as
// every writer names its own.
#include <string>

#include "storage/process_identity.h"
#include "storage/temporary_sweep.h"
#include "support/sim_test.h"

namespace kova::storage {

class WriterProcessTest : public testing::SimTest {
 public:
  static constexpr const char* kTemporaryUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

 protected:
  WriterIdentity started() {
    const std::uint32_t pid = machine().start_process({0, 0, "kova.exe", "C:\\Kova\\kova.exe"});
    auto creation = process_creation_time(platform().processes, pid);
    EXPECT_TRUE(creation);
    return {pid, creation.value_or(0)};
  }
  static std::string temporary(const std::string& document, const WriterIdentity& writer) {
    return "." + document + "." + writer_identity_text(writer) + "." + kTemporaryUuid + ".tmp";
  }
};

}  // namespace kova::storage
